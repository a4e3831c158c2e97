/**
 * @file cli_commands_common.h
 * The general commands of the main command line. Each prints to the shell through standard
 * output; the long-running ones (top, log) end on Ctrl+C or when the connection closes.
 */
#pragma once

#include <stdint.h>

#include "cli_registry.h"
#include "pipe.h"

#include "tovu/core/tovu_string.h"

/** "Uptime: DDd HHh MMm SSs", no line end. */
void cli_command_uptime(PipeSide* pipe, TovuString* args, void* context);
/** The heap's and the pool's figures. */
void cli_command_free(PipeSide* pipe, TovuString* args, void* context);
/** The heap's list of free blocks. */
void cli_command_free_blocks(PipeSide* pipe, TovuString* args, void* context);
/** Prints its argument string. */
void cli_command_echo(PipeSide* pipe, TovuString* args, void* context);
/** top [interval ms]: the thread table, refreshed every interval (1000 by default); 0 or less
 * prints it once. */
void cli_command_top(PipeSide* pipe, TovuString* args, void* context);
/** log [level]: the log on the shell until Ctrl+C, at the given level while it runs; a word
 * that names no level prints the list of levels. */
void cli_command_log(PipeSide* pipe, TovuString* args, void* context);

/** The longest wait between two checks of Ctrl+C and of the connection, in milliseconds. */
#define CLI_COMMAND_POLL_MS 100U
