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

/** The device commands. */
void cli_command_display(PipeSide* pipe, TovuString* args, void* context);
void cli_command_status_lights(PipeSide* pipe, TovuString* args, void* context);
void cli_command_light_sensor(PipeSide* pipe, TovuString* args, void* context);
void cli_command_audio(PipeSide* pipe, TovuString* args, void* context);
void cli_command_sl_cli(PipeSide* pipe, TovuString* args, void* context);
void cli_command_date(PipeSide* pipe, TovuString* args, void* context);

/** Runs one command on the co-processor's own command line and copies its answer (without the
 *  prompt that follows it) to `pipe`. Each step (the prompt, the echo, the answer) must come
 *  within 2 s; Ctrl+C or a broken `pipe` also ends it. True when the answer ended with the
 *  prompt; false when the bridge could not start or a step failed. */
bool cli_command_sl_cli_send_command_get_response(PipeSide* pipe, const char* command);

/** The debug commands. */
void cli_command_gpio(PipeSide* pipe, TovuString* args, void* context);
void cli_command_factory_reset(PipeSide* pipe, TovuString* args, void* context);
void cli_command_otp(PipeSide* pipe, TovuString* args, void* context);
