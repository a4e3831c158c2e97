/**
 * @file system_cli.h
 * Command-table rows that drive the system's services from the shell (C++ linkage, as the
 * generated table names them):
 * - "power <cmd> [args]": power information, charging, USB Power Delivery, reboots, power-off;
 * - "loader <cmd>": open an application by name (through the desktop) or stop the running one;
 * - "input <cmd>": print the key events as they come, or inject one;
 * - "matter": a nested shell for the two Matter virtual switches.
 */
#pragma once

#include "cli.h"

#include "tovu/core/tovu_string.h"

/** Events `input dump` holds for its printing; more that come meanwhile are dropped. */
#define INPUT_CLI_DUMP_QUEUE_SIZE 8U

void cli_command_power(PipeSide* pipe, TovuString* args, void* context);
void cli_command_loader(PipeSide* pipe, TovuString* args, void* context);
void cli_command_input(PipeSide* pipe, TovuString* args, void* context);
void cli_command_matter(PipeSide* pipe, TovuString* args, void* context);
