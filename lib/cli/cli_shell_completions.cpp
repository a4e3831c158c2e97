/*
 * Draws a grid of matching command names under the edited line and steers a highlight through it
 * with relative cursor moves. The key handlers look at is_displaying and pass an action to
 * cli_shell_completions_render; a handler that returns false leaves the key to the line editor.
 * Opening copies the matching names from the registries into a list, which the highlight indexes
 * row by row. Selecting puts the highlighted name into the editor's text in place of the typed
 * word. Since moves are relative, the drawing steps rely on the cursor standing on the edited
 * line's row when an action begins, and they bring it back there.
 */
#include "cli_shell_completions.h"

#include "tovu/core/check.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Has to match the number of entries in the array given to cli_shell_completions_alloc.
constexpr size_t kRegistries = 2;

CliShellCompletions* completions_of(void* context) {
    tovu_check(context != NULL);
    return static_cast<CliShellCompletions*>(context);
}

// Without a buffer the formatter serves only to give the length.
size_t prompt_length(CliShellCompletions* c) {
    return cli_shell_line_format_prompt(c->line, NULL, 0);
}

// Terminal columns (1-based) of a cursor index, and of a grid column's first cell.
size_t line_column(CliShellCompletions* c, size_t index) {
    // With the prompt shown as ">: ", which is 3 characters, index 0 is at column 4.
    return prompt_length(c) + index + 1U;
}

// The three grid columns begin at terminal columns 1, 31 and 61.
size_t cell_column(size_t x) {
    return CLI_SHELL_COMPLETIONS_CELL_WIDTH * x + 1U;
}

// Leading spaces are skipped, and only the text before the cursor counts. "  he" with the cursor
// at 4 gives a command word with start 2 and length 2; "log de" with the cursor at 6 has a space
// after the first word and so gives arguments. An empty line gives a command word of length 0,
// which as a prefix matches every name.
CliShellCompletionSegment segment_of(CliShellCompletions* c) {
    const char* text = tovu_string_get_cstr(cli_shell_line_get_selected(c->line));
    const size_t cursor = cli_shell_line_get_line_position(c->line);
    size_t start = 0;
    while (start < cursor && text[start] == ' ') {
        ++start;
    }
    const void* space = memchr(text + start, ' ', cursor - start);
    CliShellCompletionSegment segment = {CliShellCompletionSegmentTypeCommand, start,
                                         cursor - start};
    if (space != NULL) {
        segment.type = CliShellCompletionSegmentTypeArguments;
    }
    return segment;
}

// Frees the names but keeps the array, so the next opening can reuse its capacity.
void clear_variants(CliShellCompletions* c) {
    for (size_t i = 0; i < c->variants_count; ++i) {
        tovu_string_free(c->variants[i]);
    }
    c->variants_count = 0;
}

void add_variant(CliShellCompletions* c, const TovuString* name) {
    if (c->variants_count == c->variants_capacity) {
        // Capacity goes 8, 16, 32 and so on; the first realloc gets a null pointer and acts as
        // malloc.
        const size_t capacity = c->variants_capacity ? c->variants_capacity * 2U : 8U;
        TovuString** grown =
            static_cast<TovuString**>(realloc(c->variants, capacity * sizeof(TovuString*)));
        tovu_check(grown != NULL);
        c->variants = grown;
        c->variants_capacity = capacity;
    }
    // A copy is stored because the names are used after the registry has been unlocked.
    c->variants[c->variants_count++] = tovu_string_alloc_set(name);
}

// Rows of grid column x.
size_t column_rows(size_t count, size_t x) {
    // With 7 names the columns have 3, 2 and 2 rows: 7 / 3 = 2 full rows, and the remainder 1 adds
    // a cell to column 0 only.
    return count / CLI_SHELL_COMPLETIONS_COLUMNS +
           (x < count % CLI_SHELL_COMPLETIONS_COLUMNS ? 1U : 0U);
}

// The padding to 30 must equal CLI_SHELL_COMPLETIONS_CELL_WIDTH, or redrawn cells would not land
// where the full grid put them.
void print_cell(CliShellCompletions* c, size_t index, bool highlighted) {
    const char* name = tovu_string_get_cstr(c->variants[index]);
    if (highlighted) {
        printf("\033[7m%-30s\033[0m", name);
    } else {
        printf("%-30s", name);
    }
}

void flush() {
    fflush(stdout);
}

// Replaces the word up to the cursor and keeps what follows it. "he" with the cursor at 2 becomes
// "help" with the cursor at 4. Does nothing when there are no names.
void do_select_no_close(CliShellCompletions* c) {
    if (c->variants_count == 0) {
        return;
    }
    const CliShellCompletionSegment segment = segment_of(c);
    const TovuString* name = c->variants[c->selected];
    cli_shell_line_ensure_not_overwriting_history(c->line);
    TovuString* text = cli_shell_line_get_editing(c->line);
    // The size after the replacement, worked out before anything is changed: for "he" and "help"
    // it is 2 - 2 + 4 = 4.
    const size_t grown = tovu_string_size(text) - segment.length + tovu_string_size(name);
    if (grown > CLI_SHELL_LINE_MAX_LENGTH) {
        putchar(CliKeyBell); // the line's bound holds for completed names too
        flush();
        return;
    }
    tovu_string_replace_at(text, segment.start, segment.length, tovu_string_get_cstr(name));
    const size_t cursor = segment.start + tovu_string_size(name);
    cli_shell_line_set_line_position(c->line, cursor);
    // Rewrites the text from the first column after the prompt and erases what an older, longer
    // text left behind.
    printf("\033[%zuG%s\033[0K", prompt_length(c) + 1U, tovu_string_get_cstr(text));
    if (cursor < tovu_string_size(text)) {
        // The line went on after the cursor: the terminal's cursor is at its end now
        printf("\033[%zuG", line_column(c, cursor));
    }
    flush();
}

void do_full_rerender(CliShellCompletions* c) {
    printf("\n\r");
    for (size_t i = 0; i < c->variants_count; ++i) {
        print_cell(c, i, i == c->selected);
        if ((i + 1U) % CLI_SHELL_COMPLETIONS_COLUMNS == 0) {
            printf("\r\n");
        }
    }
    if (c->variants_count == 0) {
        printf("\033[31mno completions\033[0m");
    }
    // Clears old rows below the grid, then returns to the edited line. With 7 names the cursor is
    // on the third row and goes up 7 / 3 + 1 = 3; with 6 it stands on the empty row after the
    // second, which is 3 as well. With none it goes up 1 from the message.
    printf("\033[0J\033[%zuA\033[%zuG", c->variants_count / CLI_SHELL_COMPLETIONS_COLUMNS + 1U,
           line_column(c, cli_shell_line_get_line_position(c->line)));
    flush();
    c->is_displaying = true;
}

void do_open(CliShellCompletions* c) {
    tovu_check(!c->is_displaying);
    clear_variants(c);
    const CliShellCompletionSegment segment = segment_of(c);
    // For arguments the list stays empty, so the grid shows only the message that there are no
    // completions.
    if (segment.type == CliShellCompletionSegmentTypeCommand) {
        TovuString* prefix = tovu_string_alloc();
        tovu_string_set_n(prefix, cli_shell_line_get_selected(c->line), segment.start,
                          segment.length);
        for (size_t r = 0; r < kRegistries; ++r) {
            CliRegistry* registry = c->registries[r];
            // A slot may still be empty, as the array is read at each opening and not when it is
            // handed over.
            if (registry == NULL) {
                continue;
            }
            cli_registry_lock(registry);
            CliCommandDictIt it;
            for (cli_command_dict_it(&it, cli_registry_get_commands(registry));
                 !cli_command_dict_end_p(&it); cli_command_dict_next(&it)) {
                const TovuString* name = cli_command_dict_it_name(&it);
                if (tovu_string_start_with(name, prefix)) {
                    add_variant(c, name);
                }
            }
            cli_registry_unlock(registry);
        }
        tovu_string_free(prefix);
    }
    // Must be set before the selection below, which takes the name at this index.
    c->selected = 0;
    // A single match goes straight into the line and no grid is shown, so is_displaying stays
    // false.
    if (c->variants_count == 1) {
        do_select_no_close(c);
    } else {
        do_full_rerender(c);
    }
}

void do_close(CliShellCompletions* c) {
    tovu_check(c->is_displaying);
    const size_t end = tovu_string_size(cli_shell_line_get_selected(c->line));
    // Erasing starts just behind the line's last character and runs to the end of the screen,
    // which removes the grid but keeps the text. The cursor then returns to its place in the line.
    printf("\033[%zuG\033[0J\033[%zuG", line_column(c, end),
           line_column(c, cli_shell_line_get_line_position(c->line)));
    flush();
    c->is_displaying = false;
}

// Returns the new index, wrapping at the edges. With 7 names the rows are 0 1 2, 3 4 5 and 6: Left
// from 0 gives 6, and Right from 6 gives 0. There must be at least one name, which do_move
// ensures, because n - 1 would wrap around for 0.
size_t moved(CliShellCompletions* c, CliShellCompletionsAction action) {
    const size_t n = c->variants_count;
    // With fewer names than columns, only the filled columns take part in the wrapping.
    const size_t columns = n < CLI_SHELL_COMPLETIONS_COLUMNS ? n : CLI_SHELL_COMPLETIONS_COLUMNS;
    const size_t old = c->selected;
    const size_t x = old % CLI_SHELL_COMPLETIONS_COLUMNS;
    const size_t y = old / CLI_SHELL_COMPLETIONS_COLUMNS;
    switch (action) {
    case CliShellCompletionsActionLeft:
        return old == 0 ? n - 1U : old - 1U;
    case CliShellCompletionsActionRight:
        return old + 1U >= n ? 0 : old + 1U;
    case CliShellCompletionsActionUp: {
        if (y > 0) {
            return old - CLI_SHELL_COMPLETIONS_COLUMNS;
        }
        // Up from the first row goes to the bottom of the column to the left. With 7 names, 0
        // leads to column 2, which has 2 rows, so the result is (2 - 1) * 3 + 2 = 5.
        const size_t px = x == 0 ? columns - 1U : x - 1U;
        return (column_rows(n, px) - 1U) * CLI_SHELL_COMPLETIONS_COLUMNS + px;
    }
    case CliShellCompletionsActionDown: {
        if (y + 1U < column_rows(n, x)) {
            return old + CLI_SHELL_COMPLETIONS_COLUMNS;
        }
        // Down from a column's last cell goes to the top of the next column: with 7 names 6 leads
        // to 1, and 5 leads back to 0.
        return x + 1U >= columns ? 0 : x + 1U;
    }
    default:
        return old;
    }
}

// Goes down from the grid's first row to the cell's, prints it and goes back up.
void redraw_cell(CliShellCompletions* c, size_t index, bool highlighted) {
    const size_t row = index / CLI_SHELL_COMPLETIONS_COLUMNS;
    if (row > 0) {
        printf("\033[%zuB", row);
    }
    printf("\033[%zuG", cell_column(index % CLI_SHELL_COMPLETIONS_COLUMNS));
    print_cell(c, index, highlighted);
}

// Repaints just the two cells whose highlight changes instead of the whole grid. Nothing is drawn
// when the list is empty or the highlight stays where it is, as with a single name.
void do_move(CliShellCompletions* c, CliShellCompletionsAction action) {
    if (c->variants_count == 0) {
        return;
    }
    const size_t old = c->selected;
    const size_t now = moved(c, action);
    if (now == old) {
        return;
    }
    c->selected = now;
    // Steps from the edited line to the grid's first row, where redraw_cell expects to begin.
    printf("\n\r");
    redraw_cell(c, old, false);
    const size_t old_row = old / CLI_SHELL_COMPLETIONS_COLUMNS;
    // The cursor is still on the old cell's row and has to return to the first row for the second
    // redraw. The check matters because terminals take a count of 0 as 1.
    if (old_row > 0) {
        printf("\033[%zuA", old_row);
    }
    printf("\033[1G");
    redraw_cell(c, now, true);
    const size_t end = tovu_string_size(cli_shell_line_get_selected(c->line));
    printf("\033[%zuA\033[%zuG", now / CLI_SHELL_COMPLETIONS_COLUMNS + 1U, line_column(c, end));
    flush();
}

} // namespace

CliShellCompletions* cli_shell_completions_alloc(CliRegistry* const* registries, CliShell* shell,
                                                 CliShellLine* line) {
    tovu_check(registries != NULL);
    tovu_check(shell != NULL);
    tovu_check(line != NULL);
    CliShellCompletions* c =
        static_cast<CliShellCompletions*>(calloc(1, sizeof(CliShellCompletions)));
    tovu_check(c != NULL);
    // Only the pointer to the array is kept, so the array must outlive this object; entries set
    // later are seen at the next opening.
    c->registries = registries;
    c->shell = shell;
    c->line = line;
    return c;
}

// The registries, the shell and the line are borrowed and stay untouched.
void cli_shell_completions_free(CliShellCompletions* completions) {
    tovu_check(completions != NULL);
    clear_variants(completions);
    free(completions->variants);
    free(completions);
}

void cli_shell_completions_full_rerender(CliShellCompletions* completions) {
    tovu_check(completions != NULL);
    if (completions->is_displaying) {
        do_full_rerender(completions);
    }
}

void cli_shell_completions_render(CliShellCompletions* completions,
                                  CliShellCompletionsAction action) {
    tovu_check(completions != NULL);
    switch (action) {
    case CliShellCompletionsActionOpen:
        do_open(completions);
        break;
    case CliShellCompletionsActionClose:
        do_close(completions);
        break;
    case CliShellCompletionsActionUp:
    case CliShellCompletionsActionDown:
    case CliShellCompletionsActionLeft:
    case CliShellCompletionsActionRight:
        do_move(completions, action);
        break;
    case CliShellCompletionsActionSelect:
        // The name goes in first, because do_close works out its columns from the finished line.
        // The grid closes even when there was no name to insert.
        do_select_no_close(completions);
        do_close(completions);
        break;
    case CliShellCompletionsActionSelectNoClose:
        do_select_no_close(completions);
        break;
    case CliShellCompletionsActionFullRerender:
        do_full_rerender(completions);
        break;
    default:
        tovu_crash("unknown completions action");
    }
}

// While the grid is shown, Enter is used up here and does not submit the line; the next Enter
// reaches the line editor.
bool cli_shell_completions_input_cr(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellCompletions* c = completions_of(context);
    if (!c->is_displaying) {
        return false;
    }
    cli_shell_completions_render(c, CliShellCompletionsActionSelect);
    return true;
}

// Returning false while the grid is hidden lets the line editor have the same arrow keys.
bool cli_shell_completions_input_up_down(CliKeyCombo combo, void* context) {
    CliShellCompletions* c = completions_of(context);
    if (!c->is_displaying) {
        return false;
    }
    cli_shell_completions_render(c, combo.key == CliKeyUp ? CliShellCompletionsActionUp
                                                          : CliShellCompletionsActionDown);
    return true;
}

bool cli_shell_completions_input_left_right(CliKeyCombo combo, void* context) {
    CliShellCompletions* c = completions_of(context);
    if (!c->is_displaying) {
        return false;
    }
    cli_shell_completions_render(c, combo.key == CliKeyLeft ? CliShellCompletionsActionLeft
                                                            : CliShellCompletionsActionRight);
    return true;
}

// Takes the key in both states, so the line editor does not see a plain Tab. Repeated presses walk
// through the names and wrap to the first.
bool cli_shell_completions_input_tab(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellCompletions* c = completions_of(context);
    cli_shell_completions_render(c, c->is_displaying ? CliShellCompletionsActionRight
                                                     : CliShellCompletionsActionOpen);
    return true;
}

bool cli_shell_completions_input_esc(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellCompletions* c = completions_of(context);
    if (!c->is_displaying) {
        return false;
    }
    cli_shell_completions_render(c, CliShellCompletionsActionClose);
    return true;
}

// The grid is closed before the key is passed on, so the line editor draws without a grid below
// it. It also runs, without effect, when another handler declined a key because the grid was
// hidden.
bool cli_shell_completions_input_fallback(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellCompletions* c = completions_of(context);
    if (c->is_displaying) {
        cli_shell_completions_render(c, CliShellCompletionsActionClose);
    }
    return false;
}
