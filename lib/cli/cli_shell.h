/**
 * @file cli_shell.h
 * An interactive command line on one side of a pipe. The shell runs in its own thread
 * "CliShell": it reads the pipe, turns escape sequences into key combinations, hands them to the
 * completions display and then to the line editor through fixed key tables, and runs the lines
 * the editor submits. Commands come from the main registry given at creation and from the
 * shell's built-in registry ("help", "?", "exit").
 */
#pragma once

#include <stdbool.h>

#include "cli_registry.h"
#include "pipe.h"

#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CliShell CliShell;

/** Posted notifications kept while the shell is busy. */
#define CLI_SHELL_NOTIFICATION_KEEP 4U

/** The banner, called in the shell's thread when it starts. */
typedef void (*CliShellMotd)(void* context);

/** Configuration of external commands (none is supplied on this device). */
typedef struct CliCommandExternalConfig CliCommandExternalConfig;

/** A stopped shell on `pipe` with `main_registry`; null motd, pipe or registry halts. */
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe,
                          CliRegistry* main_registry, const CliCommandExternalConfig* ext_config);

/** Waits for nothing: the shell must be stopped (joined or never started). */
void cli_shell_free(CliShell* shell);

void cli_shell_start(CliShell* shell);
/** Waits until the shell's thread ends (after "exit", Ctrl+D or a broken pipe). */
void cli_shell_join(CliShell* shell);

/** The prompt shows as "<prompt>>: " (">: " without one); the text is copied. Only while the
 * shell is stopped. */
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
/** The prompt, or null when none is set. */
const char* cli_shell_get_prompt(CliShell* shell);

/** The shell frees its pipe side when it ends. Only while the shell is stopped. */
void cli_shell_free_pipe_on_exit(CliShell* shell);

/** Runs one command line in the shell's thread: the name up to the first space, the arguments
 * after it. */
void cli_shell_execute_command(CliShell* shell, TovuString* command);

/** From any thread but the shell's: prints the text (lines separated by "\r\n") above the line
 * being edited and redraws it; returns once printed. At most four wait at a time. */
void cli_shell_notification_print(CliShell* shell, const char* text);

/** From any thread, without waiting: the text is kept for the shell, which prints it as
 * cli_shell_notification_print does once it is idle (between commands). Of the texts not yet
 * printed the newest CLI_SHELL_NOTIFICATION_KEEP are kept; older ones are dropped, and how many
 * is printed with the next. */
void cli_shell_notification_post(CliShell* shell, const char* text);

#ifdef __cplusplus
}
#endif
