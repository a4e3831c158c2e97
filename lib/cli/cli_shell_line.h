/**
 * @file cli_shell_line.h
 * The line editor of a shell: the line being edited and the history of submitted lines. It
 * reacts to the keys the shell's line table routes to it, echoes every change with ANSI control
 * sequences to the shell thread's standard output, and hands submitted lines to the shell.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "cli_ansi.h"
#include "cli_shell.h"

#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Entry 0 is the line being edited, entries 1 and on the submitted lines, newest first. */
#define CLI_SHELL_LINE_HISTORY_SIZE 10U
/** The longest line: every further character rings the bell instead. */
#define CLI_SHELL_LINE_MAX_LENGTH 4096U

typedef enum {
    CliCharClassWord = 0,  /**< letters, digits and "_" */
    CliCharClassSpace = 1, /**< " " */
    CliCharClassOther = 2,
} CliCharClass;

typedef enum {
    CliSkipDirectionLeft = 0,
    CliSkipDirectionRight = 1,
} CliSkipDirection;

typedef struct {
    size_t history_position; /**< the entry shown: 0 is the line being edited */
    size_t line_position;    /**< the cursor's index in the shown entry */
    TovuString* history[CLI_SHELL_LINE_HISTORY_SIZE];
    size_t history_entries; /**< entries in use, at least 1 */
    CliShell* shell;
    bool about_to_exit;
} CliShellLine;

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);

/** Entry 0, and the entry shown. */
TovuString* cli_shell_line_get_editing(CliShellLine* line);
TovuString* cli_shell_line_get_selected(CliShellLine* line);

size_t cli_shell_line_get_line_position(CliShellLine* line);
void cli_shell_line_set_line_position(CliShellLine* line, size_t position);

/** Before a change of the text: a shown history entry is copied into entry 0, which is shown
 * from then on (the cursor stays); the submitted line itself never changes. */
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line);

/** After this no prompt follows the command that runs next (the shell is ending). */
void cli_shell_line_set_about_to_exit(CliShellLine* line);

/** "<prompt>>: " into the buffer (truncated to its size); returns the prompt's full length. */
size_t cli_shell_line_format_prompt(CliShellLine* line, char* buffer, size_t size);
/** Prints "\r\n" and the prompt. */
void cli_shell_line_prompt(CliShellLine* line);
/** Redraws the prompt and the shown entry over the current terminal line, cursor in place. */
void cli_shell_line_full_rerender(CliShellLine* line);

/** The key actions of the shell's line table; each consumes its key (returns true). */
bool cli_shell_line_input_ctrl_c(CliKeyCombo combo, void* context);
bool cli_shell_line_input_ctrl_d(CliKeyCombo combo, void* context);
bool cli_shell_line_input_cr(CliKeyCombo combo, void* context);
bool cli_shell_line_input_up_down(CliKeyCombo combo, void* context);
bool cli_shell_line_input_left_right(CliKeyCombo combo, void* context);
bool cli_shell_line_input_home(CliKeyCombo combo, void* context);
bool cli_shell_line_input_end(CliKeyCombo combo, void* context);
bool cli_shell_line_input_bksp(CliKeyCombo combo, void* context);
bool cli_shell_line_input_ctrl_l(CliKeyCombo combo, void* context);
bool cli_shell_line_input_ctrl_left_right(CliKeyCombo combo, void* context);
bool cli_shell_line_input_ctrl_w(CliKeyCombo combo, void* context);
/** The fallback: a printable character without modifiers (0x20 to 0x7E) is inserted; anything
 * else is not consumed. */
bool cli_shell_line_input_fallback(CliKeyCombo combo, void* context);

#ifdef __cplusplus
}
#endif
