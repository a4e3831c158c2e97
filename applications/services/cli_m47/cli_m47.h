/**
 * @file cli_m47.h
 * The main command registry, published as the record "cli" for every shell of the device: the
 * board's own commands, the rows of the generated command table and, while the persistent
 * record's debug flag is set, the debug commands. Also the banner of the main shell. The
 * functions have C++ linkage, as the generated tables name them.
 */
#pragma once

#include "cli_registry.h"
#include "pipe.h"

#include "tovu/core/tovu_string.h"

#define RECORD_CLI "cli"

/** Start hook: builds the registry and publishes it as "cli". */
void cli_on_system_start(void);

/** Fills an empty registry: the board's own commands, then the generated table's rows. */
void cli_commands_init(CliRegistry* registry);

/** With the debug flag set adds gpio, factory_reset and otp, without it removes them. */
void cli_command_update_debug_mode(CliRegistry* registry);

/** The banner of the main shell (no context). */
void cli_main_motd(void* context);

void cli_command_device_info(PipeSide* pipe, TovuString* args, void* context);
void cli_command_sysctl(PipeSide* pipe, TovuString* args, void* context);

/** The debug commands. */
void cli_command_gpio(PipeSide* pipe, TovuString* args, void* context);
void cli_command_factory_reset(PipeSide* pipe, TovuString* args, void* context);
void cli_command_otp(PipeSide* pipe, TovuString* args, void* context);
