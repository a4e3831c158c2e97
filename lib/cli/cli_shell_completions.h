/**
 * @file cli_shell_completions.h
 * The completions display of a shell: Tab offers the command names that begin with the word
 * being typed, as a grid of three 30-character columns below the line; the arrow keys move a
 * highlight (wrapping around), Enter takes the highlighted name into the line, Esc or any other
 * key closes the grid. Only the command name (the first word) is completed.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "cli_ansi.h"
#include "cli_registry.h"
#include "cli_shell.h"
#include "cli_shell_line.h"

#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Width of a cell of the grid, and cells per row. */
#define CLI_SHELL_COMPLETIONS_CELL_WIDTH 30U
#define CLI_SHELL_COMPLETIONS_COLUMNS 3U

typedef enum {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
} CliShellCompletionSegmentType;

/** The part of the line up to the cursor that is completed. */
typedef struct {
    CliShellCompletionSegmentType type;
    size_t start;  /**< index of the word's first character */
    size_t length; /**< characters from there to the cursor */
} CliShellCompletionSegment;

typedef enum {
    CliShellCompletionsActionOpen = 0,
    CliShellCompletionsActionClose = 1,
    CliShellCompletionsActionUp = 2,
    CliShellCompletionsActionDown = 3,
    CliShellCompletionsActionLeft = 4,
    CliShellCompletionsActionRight = 5,
    CliShellCompletionsActionSelect = 6,
    CliShellCompletionsActionSelectNoClose = 7,
    CliShellCompletionsActionFullRerender = 8,
} CliShellCompletionsAction;

typedef struct {
    CliRegistry* const* registries; /**< the shell's two: main, then built-in */
    CliShell* shell;
    CliShellLine* line;
    TovuString** variants; /**< the offered names, in dictionary order */
    size_t variants_count;
    size_t variants_capacity;
    size_t selected; /**< index of the highlight */
    bool is_displaying;
} CliShellCompletions;

/** `registries` points at the shell's two registries, read at every Open. */
CliShellCompletions* cli_shell_completions_alloc(CliRegistry* const* registries, CliShell* shell,
                                                 CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);

/** Redraws the grid when it is shown (after something was printed over it). */
void cli_shell_completions_full_rerender(CliShellCompletions* completions);

/** Acts and echoes. Open while the grid is shown and Close while it is hidden halt. */
void cli_shell_completions_render(CliShellCompletions* completions,
                                  CliShellCompletionsAction action);

/** The key actions of the shell's completions table. */
bool cli_shell_completions_input_cr(CliKeyCombo combo, void* context);
bool cli_shell_completions_input_up_down(CliKeyCombo combo, void* context);
bool cli_shell_completions_input_left_right(CliKeyCombo combo, void* context);
bool cli_shell_completions_input_tab(CliKeyCombo combo, void* context);
bool cli_shell_completions_input_esc(CliKeyCombo combo, void* context);
/** Closes a shown grid; never consumes the key. */
bool cli_shell_completions_input_fallback(CliKeyCombo combo, void* context);

#ifdef __cplusplus
}
#endif
