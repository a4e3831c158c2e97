/*
 * Turns routed key presses into edits of a small history array, and echoes the smallest ANSI
 * sequence that brings the terminal line into step. Slot 0 holds the editable text. Browsing only
 * moves an index, and the first edit of a recalled entry copies it into slot 0. Cursor moves and
 * redraws compute terminal columns from the prompt's length, so the prompt text and its measured
 * length must agree. Enter files the text in the history first, then runs a separate copy of it
 * through the shell and prompts again unless the shell is ending.
 */
#include "cli_shell_line.h"

#include "cli_shell_i.h"

#include "tovu/core/check.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

// Removed when a line is submitted, so a line made only of these characters counts as empty.
constexpr const char* kTrimmed = " \n\r\t";

CliShellLine* line_of(void* context) {
    tovu_check(context != NULL);
    return static_cast<CliShellLine*>(context);
}

// With size 0, snprintf writes nothing and only reports the length, so the null buffer is fine.
// The prompt "t" gives "t>: ", which is 4.
size_t prompt_length(CliShellLine* line) {
    return cli_shell_line_format_prompt(line, NULL, 0);
}

// The terminal column (1-based) of a cursor index.
size_t column_of(CliShellLine* line, size_t index) {
    // With the prompt "t", index 2 is at column 4 + 2 + 1 = 7. This counts one column per
    // character.
    return prompt_length(line) + index + 1U;
}

// Must print exactly the format that cli_shell_line_format_prompt measures, or every column
// computed from it is off.
void print_prompt_text(CliShellLine* line) {
    const char* prompt = cli_shell_get_prompt(line->shell);
    printf("%s>: ", prompt ? prompt : "");
}

// Echoes mostly end without a newline, so buffered output could stay invisible until a later
// write.
void flush() {
    fflush(stdout);
}

CliCharClass char_class(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
        return CliCharClassWord;
    }
    return c == ' ' ? CliCharClassSpace : CliCharClassOther;
}

// The cursor index after the run of same-class characters in that direction.
size_t skip_run(TovuString* text, size_t position, CliSkipDirection direction) {
    const size_t length = tovu_string_size(text);
    // To the right, the character under the cursor sets the class. Blanks are a run of their own:
    // in "ab  cd", steps from 0 stop at 2, 4 and 6.
    if (direction == CliSkipDirectionRight) {
        if (position >= length) {
            return position;
        }
        const CliCharClass run = char_class(tovu_string_get_char(text, position));
        while (position < length && char_class(tovu_string_get_char(text, position)) == run) {
            ++position;
        }
        return position;
    }
    // To the left, the character before the cursor sets the class. At 0 there is none, and the
    // unsigned index minus one would wrap around.
    if (position == 0) {
        return position;
    }
    const CliCharClass run = char_class(tovu_string_get_char(text, position - 1U));
    while (position > 0 && char_class(tovu_string_get_char(text, position - 1U)) == run) {
        --position;
    }
    return position;
}

void bell() {
    putchar(CliKeyBell);
}

} // namespace

// The zeroed memory gives cursor 0, entry 0 shown and null in the unused slots. Entry 0 is
// allocated at once, so the getters have a string from the start. The shell is only referenced,
// and freeing the line leaves it alone.
CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    tovu_check(shell != NULL);
    CliShellLine* line = static_cast<CliShellLine*>(calloc(1, sizeof(CliShellLine)));
    tovu_check(line != NULL);
    line->shell = shell;
    line->history[0] = tovu_string_alloc();
    line->history_entries = 1;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    tovu_check(line != NULL);
    for (size_t i = 0; i < line->history_entries; ++i) {
        tovu_string_free(line->history[i]);
    }
    free(line);
}

TovuString* cli_shell_line_get_editing(CliShellLine* line) {
    tovu_check(line != NULL);
    return line->history[0];
}

// The string stays owned by the history: a later Enter can move it to another slot or free it.
TovuString* cli_shell_line_get_selected(CliShellLine* line) {
    tovu_check(line != NULL);
    return line->history[line->history_position];
}

size_t cli_shell_line_get_line_position(CliShellLine* line) {
    tovu_check(line != NULL);
    return line->line_position;
}

void cli_shell_line_set_line_position(CliShellLine* line, size_t position) {
    tovu_check(line != NULL);
    // The size itself is allowed and means after the last character. When shortening the text, set
    // the new position in a way that fits the shown entry at the time of the call.
    tovu_check(position <= tovu_string_size(cli_shell_line_get_selected(line)));
    line->line_position = position;
}

// The cursor stays valid because the copy has the same length. Text typed in entry 0 before
// browsing is replaced.
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line) {
    tovu_check(line != NULL);
    if (line->history_position > 0) {
        tovu_string_set(line->history[0], line->history[line->history_position]);
        line->history_position = 0;
    }
}

void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    tovu_check(line != NULL);
    line->about_to_exit = true;
}

size_t cli_shell_line_format_prompt(CliShellLine* line, char* buffer, size_t size) {
    tovu_check(line != NULL);
    const char* prompt = cli_shell_get_prompt(line->shell);
    const int length = snprintf(buffer, size, "%s>: ", prompt ? prompt : "");
    tovu_check(length >= 0);
    return static_cast<size_t>(length);
}

void cli_shell_line_prompt(CliShellLine* line) {
    tovu_check(line != NULL);
    printf("\r\n");
    print_prompt_text(line);
    flush();
}

void cli_shell_line_full_rerender(CliShellLine* line) {
    tovu_check(line != NULL);
    printf("\033[1G");
    print_prompt_text(line);
    // Erasing to the end of the line removes the tail of a longer earlier text, and the last
    // sequence puts the cursor back from the end of the text.
    printf("%s\033[0K\033[%zuG", tovu_string_get_cstr(cli_shell_line_get_selected(line)),
           column_of(line, line->line_position));
    flush();
}

// Drops the edited text without running or storing it; submitted entries stay. Both indexes return
// to 0 together, since the cursor must fit the entry shown.
bool cli_shell_line_input_ctrl_c(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = line_of(context);
    tovu_string_reset(line->history[0]);
    line->line_position = 0;
    line->history_position = 0;
    printf("^C");
    cli_shell_line_prompt(line);
    return true;
}

bool cli_shell_line_input_ctrl_d(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = line_of(context);
    // Set before the command runs and not cleared again here, so Enter prints no further prompt.
    line->about_to_exit = true;
    printf("^D");
    flush();
    TovuString* command = tovu_string_alloc_set_str("exit");
    cli_shell_execute_command(line->shell, command);
    tovu_string_free(command);
    return true;
}

bool cli_shell_line_input_cr(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = line_of(context);
    TovuString* shown = cli_shell_line_get_selected(line);
    tovu_string_trim(shown, kTrimmed);
    if (tovu_string_empty(shown)) {
        // Only blanks: nothing runs, nothing is stored, and the emptied line starts over
        line->line_position = 0;
        cli_shell_line_prompt(line);
        return true;
    }

    // A copy is needed because the shown string is about to become a history entry, and a recalled
    // one is freed by the move below.
    TovuString* command = tovu_string_alloc_set(shown);

    // A line typed again that is in the history counts as that entry, which moves to the front
    if (line->history_position == 0) {
        for (size_t i = 1; i < line->history_entries; ++i) {
            if (tovu_string_equal(line->history[i], shown)) {
                line->history_position = i;
                tovu_string_trim(line->history[i], kTrimmed);
                break;
            }
        }
    }
    if (line->history_position > 0) {
        // Example: entries "", c, b, a with b taken become b, c, a. The insertion below then makes
        // them "", b, c, a, so b is the newest and appears once.
        const size_t taken = line->history_position;
        tovu_string_move(line->history[0], line->history[taken]); // frees the taken entry
        for (size_t i = taken; i + 1U < line->history_entries; ++i) {
            line->history[i] = line->history[i + 1U];
        }
        line->history_entries--;
        line->history[line->history_entries] = NULL;
        line->history_position = 0;
    }
    // A full history gives up its oldest entry, so the shift below writes no slot past the last.
    // After a taken entry was removed there is already room, and nothing is dropped.
    if (line->history_entries == CLI_SHELL_LINE_HISTORY_SIZE) {
        tovu_string_free(line->history[line->history_entries - 1U]);
        line->history_entries--;
        line->history[line->history_entries] = NULL;
    }
    // Runs from the top down so that each pointer is copied before its slot is overwritten. Slot 0
    // then gets a fresh string, or two slots would own the same one.
    for (size_t i = line->history_entries; i > 0; --i) {
        line->history[i] = line->history[i - 1U];
    }
    line->history[0] = tovu_string_alloc();
    line->history_entries++;
    line->line_position = 0;
    line->history_position = 0;

    printf("\r\n");
    flush();
    cli_shell_execute_command(line->shell, command);
    tovu_string_free(command);
    // Read only after the command has returned, because the command itself may be what ends the
    // shell.
    if (!line->about_to_exit) {
        cli_shell_line_prompt(line);
    }
    return true;
}

// Up goes to older entries, Down back towards entry 0, whose text survives the browsing. At either
// end nothing is redrawn, but the key is still consumed.
bool cli_shell_line_input_up_down(CliKeyCombo combo, void* context) {
    CliShellLine* line = line_of(context);
    size_t position = line->history_position;
    if (combo.key == CliKeyUp && position + 1U < line->history_entries) {
        ++position;
    } else if (combo.key == CliKeyDown && position > 0) {
        --position;
    }
    if (position != line->history_position) {
        line->history_position = position;
        TovuString* shown = cli_shell_line_get_selected(line);
        line->line_position = tovu_string_size(shown);
        printf("\033[1G");
        print_prompt_text(line);
        // The cursor ends up behind the text, which matches the position set above, so no column
        // move is needed.
        printf("%s\033[0K", tovu_string_get_cstr(shown));
        flush();
    }
    return true;
}

bool cli_shell_line_input_left_right(CliKeyCombo combo, void* context) {
    CliShellLine* line = line_of(context);
    const size_t length = tovu_string_size(cli_shell_line_get_selected(line));
    if (combo.key == CliKeyLeft && line->line_position > 0) {
        line->line_position--;
        printf("\033[1D");
        flush();
    } else if (combo.key == CliKeyRight && line->line_position < length) {
        line->line_position++;
        printf("\033[1C");
        flush();
    }
    return true;
}

bool cli_shell_line_input_home(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = line_of(context);
    line->line_position = 0;
    printf("\033[%zuG", column_of(line, line->line_position));
    flush();
    return true;
}

bool cli_shell_line_input_end(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = line_of(context);
    line->line_position = tovu_string_size(cli_shell_line_get_selected(line));
    printf("\033[%zuG", column_of(line, line->line_position));
    flush();
    return true;
}

bool cli_shell_line_input_bksp(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = line_of(context);
    // Done before the position test, so even a backspace at the start of a recalled entry makes it
    // the edited line.
    cli_shell_line_ensure_not_overwriting_history(line);
    if (line->line_position == 0) {
        bell();
        flush();
        return true;
    }
    TovuString* text = line->history[0];
    line->line_position--;
    tovu_string_replace_at(text, line->line_position, 1, "");
    const size_t after = tovu_string_size(text) - line->line_position;
    // Example: "abc" with the cursor at 2 becomes "ac" at 1. The cursor steps left, "c" is printed
    // over "b", the old last character is erased, and the cursor goes back by 1.
    printf("\033[1D%s\033[0K", tovu_string_get_cstr(text) + line->line_position);
    // Terminals take a count of 0 as 1, so the move must be left out when nothing follows the
    // cursor.
    if (after > 0) {
        printf("\033[%zuD", after);
    }
    flush();
    return true;
}

bool cli_shell_line_input_ctrl_l(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = line_of(context);
    printf("\033[2J\033[3J\033[1;1H");
    print_prompt_text(line);
    printf("%s\033[%zuG", tovu_string_get_cstr(cli_shell_line_get_selected(line)),
           column_of(line, line->line_position));
    flush();
    return true;
}

// The text does not change, so a recalled entry stays shown and is not copied into entry 0.
bool cli_shell_line_input_ctrl_left_right(CliKeyCombo combo, void* context) {
    CliShellLine* line = line_of(context);
    line->line_position =
        skip_run(cli_shell_line_get_selected(line), line->line_position,
                 combo.key == CliKeyLeft ? CliSkipDirectionLeft : CliSkipDirectionRight);
    printf("\033[%zuG", column_of(line, line->line_position));
    flush();
    return true;
}

bool cli_shell_line_input_ctrl_w(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = line_of(context);
    cli_shell_line_ensure_not_overwriting_history(line);
    TovuString* text = line->history[0];
    // Removes one run only: "log  ab" at its end becomes "log  ", and a second press takes the two
    // blanks. At position 0 the range is empty.
    const size_t start = skip_run(text, line->line_position, CliSkipDirectionLeft);
    tovu_string_replace_at(text, start, line->line_position - start, "");
    line->line_position = start;
    const size_t column = column_of(line, start);
    printf("\033[%zuG%s\033[0K\033[%zuG", column, tovu_string_get_cstr(text) + start, column);
    flush();
    return true;
}

bool cli_shell_line_input_fallback(CliKeyCombo combo, void* context) {
    CliShellLine* line = line_of(context);
    if (combo.modifiers != CliModKeyNo || combo.key < CliKeySpace || combo.key >= CliKeyDEL) {
        return false;
    }
    const char c = static_cast<char>(combo.key);
    cli_shell_line_ensure_not_overwriting_history(line);
    TovuString* text = line->history[0];
    const size_t length = tovu_string_size(text);
    if (length >= CLI_SHELL_LINE_MAX_LENGTH) {
        bell();
    } else if (line->line_position == length) {
        tovu_string_push_back(text, c);
        putchar(c);
        line->line_position++;
    } else {
        // Replacing zero characters inserts, and the call takes a terminated string rather than a
        // character.
        const char insert[2] = {c, '\0'};
        tovu_string_replace_at(text, line->line_position, 0, insert);
        // Insert mode makes the terminal push the rest of the line right. It is switched off again
        // at once because the redraws rely on overwriting.
        printf("\033[4h%c\033[4l", c);
        line->line_position++;
    }
    flush();
    return true;
}
