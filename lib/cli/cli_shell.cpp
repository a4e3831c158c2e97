/*
 * Drives one interactive session from a single thread that sits in an event loop. Pipe bytes go
 * through the ANSI parser, and a finished key is offered to the completions first and then to the
 * line editor, until one of them takes it. A submitted line arrives at cli_shell_execute_command,
 * which looks its name up in the registries and runs it in this thread or in a thread of its own.
 * Other threads hand in notifications through a request queue and a mutex-guarded list, and the
 * shell's thread prints them. The prompt and the pipe option can change only while that thread is
 * stopped.
 */
#include "cli_shell.h"

#include "cli_shell_i.h"
#include "cli_shell_completions.h"
#include "cli_shell_line.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TAG "CliShell"

namespace {

// Commands run while the loader's record is held: they wait until the loader exists.
constexpr const char* kRecordLoader = "loader";
constexpr const char* kHelpAddress = "https://dolv.example/docs/cli";

// The arguments come in the reverse order of the struct's fields, which lets plain keys leave the
// modifiers out.
constexpr CliKeyCombo key(CliKey k, CliModKey modifiers = CliModKeyNo) {
    return CliKeyCombo{modifiers, k};
}

// Modifiers have to match too: Ctrl+Left finds no record here, so the fallback closes a shown grid
// and the key goes on to line_records. Except for Tab, these actions decline while the grid is
// hidden, which leaves the keys to the line editor.
const CliShellKeyComboRecord completions_records[] = {
    {key(CliKeyCR), cli_shell_completions_input_cr},
    {key(CliKeyUp), cli_shell_completions_input_up_down},
    {key(CliKeyDown), cli_shell_completions_input_up_down},
    {key(CliKeyLeft), cli_shell_completions_input_left_right},
    {key(CliKeyRight), cli_shell_completions_input_left_right},
    {key(CliKeyTab), cli_shell_completions_input_tab},
    {key(CliKeyEsc), cli_shell_completions_input_esc},
};

// Reached only by keys the completions did not take. Backspace and DEL share one action because
// terminals differ in which of the two codes their backspace key sends.
const CliShellKeyComboRecord line_records[] = {
    {key(CliKeyETX), cli_shell_line_input_ctrl_c},
    {key(CliKeyEOT), cli_shell_line_input_ctrl_d},
    {key(CliKeyCR), cli_shell_line_input_cr},
    {key(CliKeyUp), cli_shell_line_input_up_down},
    {key(CliKeyDown), cli_shell_line_input_up_down},
    {key(CliKeyLeft), cli_shell_line_input_left_right},
    {key(CliKeyRight), cli_shell_line_input_left_right},
    {key(CliKeyHome), cli_shell_line_input_home},
    {key(CliKeyEnd), cli_shell_line_input_end},
    {key(CliKeyBackspace), cli_shell_line_input_bksp},
    {key(CliKeyDEL), cli_shell_line_input_bksp},
    {key(CliKeyFF), cli_shell_line_input_ctrl_l},
    {key(CliKeyLeft, CliModKeyCtrl), cli_shell_line_input_ctrl_left_right},
    {key(CliKeyRight, CliModKeyCtrl), cli_shell_line_input_ctrl_left_right},
    {key(CliKeyETB), cli_shell_line_input_ctrl_w},
};

// Components are stored as untyped pointers and the slot alone tells the type, so a slot must hold
// exactly what its cast expects. The result is null before the shell's thread has set the slot and
// after it has freed the component.
CliShellLine* shell_line(CliShell* shell) {
    return static_cast<CliShellLine*>(shell->components[CliShellComponentLine]);
}

CliShellCompletions* shell_completions(CliShell* shell) {
    return static_cast<CliShellCompletions*>(shell->components[CliShellComponentCompletions]);
}

// Built-in commands (their context is the shell).

void cli_shell_help(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)args;
    CliShell* shell = static_cast<CliShell*>(context);
    printf("Available commands:\r\n\033[32m");
    // Counted across the registries, so a row begun by one is filled up by the next and rows stay
    // three names wide.
    size_t printed = 0;
    for (size_t r = 0; r < CliShellRegistryCount; ++r) {
        CliRegistry* registry = shell->registries[r];
        // The dictionary must not change while the iterator walks it.
        cli_registry_lock(registry);
        CliCommandDictIt it;
        for (cli_command_dict_it(&it, cli_registry_get_commands(registry));
             !cli_command_dict_end_p(&it); cli_command_dict_next(&it)) {
            printf("%-30s", tovu_string_get_cstr(cli_command_dict_it_name(&it)));
            if (++printed % 3 == 0) {
                printf("\r\n");
            }
        }
        cli_registry_unlock(registry);
    }
    printf("\033[0m\r\nFind out more: %s", kHelpAddress);
    fflush(stdout);
}

void cli_shell_exit(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)args;
    CliShell* shell = static_cast<CliShell*>(context);
    cli_shell_line_set_about_to_exit(shell_line(shell));
    // This only makes tovu_event_loop_run return in cli_shell_thread, which then does the
    // teardown. Nothing may be freed here, since the command still runs inside one of the loop's
    // callbacks.
    tovu_event_loop_stop(shell->event_loop);
}

// Pipe and timer events, in the shell's thread.

void cli_shell_dispatch(CliShell* shell, CliAnsiParserResult parsed) {
    // A byte inside an escape sequence yields no key yet, and an unknown sequence is dropped here,
    // so neither reaches a fallback.
    if (!parsed.is_done || parsed.result.key == CliKeyUnrecognized) {
        return;
    }
    const CliKeyCombo combo = parsed.result;
    // A record whose action returns false does not end the search: the fallback and then the next
    // component still get the key. With the grid open, a typed letter matches no completions
    // record, the fallback closes the grid and returns false, and the line's fallback receives the
    // letter.
    for (size_t c = 0; c < CliShellComponentCount; ++c) {
        const CliShellKeyComboSet* set = component_key_combo_sets[c];
        void* component = shell->components[c];
        for (size_t i = 0; i < set->count; ++i) {
            const CliShellKeyComboRecord* record = &set->records[i];
            if (record->combo.modifiers == combo.modifiers && record->combo.key == combo.key &&
                record->action(combo, component)) {
                return;
            }
        }
        if (set->fallback != NULL && set->fallback(combo, component)) {
            return;
        }
    }
}

void cli_shell_data_available(PipeSide* pipe, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    // Started anew with each byte, so it expires only after a pause in the input.
    tovu_event_loop_timer_start(shell->ansi_parsing_timer, CLI_SHELL_ANSI_TIMEOUT_MS);
    char c = 0;
    tovu_check(pipe_receive(pipe, &c, 1) == 1);
    cli_shell_dispatch(shell, cli_ansi_parser_feed(shell->ansi_parser, c));
}

void cli_shell_pipe_broken(PipeSide* pipe, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    // What the peer sent before it went is handled first
    if (pipe_bytes_available(pipe) == 0) {
        tovu_event_loop_stop(shell->event_loop);
    }
}

// A lone Esc is also the first byte of the sequences that arrow keys send, so only the silence
// after it shows that Esc itself was pressed. What the parser then decides takes the same path as
// any other key.
void cli_shell_timer_expired(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    cli_shell_dispatch(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
}

// Runs at the start and again after each command that had the pipe to itself. It must be called in
// the shell's thread, because stdio is set per thread; cli_command_thread installs the pipe for
// itself in the same way.
void cli_shell_attach_pipe(CliShell* shell) {
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, cli_shell_data_available, 0);
    pipe_set_broken_callback(shell->pipe, cli_shell_pipe_broken, 0);
}

void cli_shell_detach_pipe(CliShell* shell) {
    // Buffered text has to leave through the pipe before the stdout callback is taken away.
    fflush(stdout);
    pipe_detach_from_event_loop(shell->pipe);
    tovu_thread_set_stdout_callback(NULL, NULL);
    tovu_thread_set_stdin_callback(NULL, NULL);
}

// Writes over the edited line from column 1, then draws that line again below the text. With the
// prompt "dev", "a\r\nb" gives one row "[dev] a" and one row "[dev] b"; a text ending in "\r\n"
// adds a last row with the tag alone. It uses the editor's state without a lock, so it belongs in
// the shell's thread.
void cli_shell_print_notification(CliShell* shell, const TovuString* text) {
    const char* prompt = shell->prompt ? shell->prompt : "notification";
    printf("\033[1G");
    const char* rest = tovu_string_get_cstr(text);
    for (;;) {
        const char* end = strstr(rest, "\r\n");
        const int length = end ? static_cast<int>(end - rest) : static_cast<int>(strlen(rest));
        // The reset after the text stops colours set inside it from running on, and the erase
        // removes the rest of a longer old line.
        printf("\033[96m[%s]\033[0m %.*s\033[0m\033[0K\r\n", prompt, length, rest);
        if (end == NULL) {
            break;
        }
        rest = end + 2;
    }
    // The line goes first, since the grid is drawn relative to the row it stands on.
    cli_shell_line_full_rerender(shell_line(shell));
    cli_shell_completions_full_rerender(shell_completions(shell));
    fflush(stdout);
}

// Prints the posted notifications in the order they came, after the count of those dropped.
void cli_shell_print_posted(CliShell* shell) {
    // The texts are moved out under the mutex and printed after its release, so a posting thread
    // does not wait for terminal output. From then on this function owns and frees them.
    TovuString* texts[CLI_SHELL_NOTIFICATION_KEEP];
    tovu_check(tovu_mutex_acquire(shell->posted_mutex, TovuWaitForever) == TovuStatusOk);
    const size_t count = shell->posted_count;
    const uint32_t dropped = shell->posted_dropped;
    for (size_t i = 0; i < count; ++i) {
        texts[i] = shell->posted[i];
        shell->posted[i] = NULL;
    }
    shell->posted_count = 0;
    shell->posted_dropped = 0;
    // Cleared together with the list: a post that comes after the release finds the flag down and
    // queues a new wake-up, so its text is not left lying.
    shell->posted_wake_queued = false;
    tovu_check(tovu_mutex_release(shell->posted_mutex) == TovuStatusOk);

    // Dropped texts were older than the kept ones, so their count is printed ahead of them.
    if (dropped != 0) {
        TovuString* line = tovu_string_alloc_printf("(%lu older notifications dropped)",
                                                    static_cast<unsigned long>(dropped));
        cli_shell_print_notification(shell, line);
        tovu_string_free(line);
    }
    for (size_t i = 0; i < count; ++i) {
        cli_shell_print_notification(shell, texts[i]);
        tovu_string_free(texts[i]);
    }
}

void cli_shell_process_api_request(TovuEventLoopObject object, void* context) {
    (void)object;
    CliShell* shell = static_cast<CliShell*>(context);
    CliShellApiRequest request;
    // The zero timeout keeps the loop from blocking here; an empty queue just ends the call.
    if (tovu_message_queue_get(shell->api_queue, &request, 0) != TovuStatusOk) {
        return;
    }
    // Posted ones came first when a waiting one found no room for its own request
    cli_shell_print_posted(shell);
    // A wake-up for posted texts carries neither text nor lock, and its work is already done by
    // the call above.
    if (request.type == CliShellApiRequestTypeNotification) {
        cli_shell_print_notification(shell, request.notification);
        // Lets cli_shell_notification_print continue and free both the lock and the text, so the
        // request must not be used after this.
        api_lock_unlock(request.api_lock);
    }
}

int32_t cli_command_thread(void* context) {
    // The data lies on the stack of cli_shell_execute_command, which joins this thread before it
    // returns.
    CliCommandThreadData* data = static_cast<CliCommandThreadData*>(context);
    if (!(data->command.flags & CliCommandFlagDontAttachStdio)) {
        pipe_install_as_stdio(data->pipe);
    }
    data->command.execute_callback(data->pipe, data->args, data->command.context);
    // Pushes out the command's last text before the shell takes the pipe back.
    fflush(stdout);
    return 0;
}

int32_t cli_shell_thread(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    // Nothing is set up at this point, so a pipe that is already broken needs no other teardown.
    if (pipe_state(shell->pipe) == PipeStateBroken) {
        if (shell->free_pipe_on_exit) {
            pipe_free(shell->pipe);
        }
        return 0;
    }

    CliRegistry* builtin = cli_registry_alloc();
    // These commands work on the shell's own state, such as its loop and its stdio, and therefore
    // run in its thread.
    const CliCommandFlag flags =
        static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread);
    cli_registry_add_command(builtin, "help", flags, cli_shell_help, shell);
    cli_registry_add_command(builtin, "?", flags, cli_shell_help, shell);
    cli_registry_add_command(builtin, "exit", flags, cli_shell_exit, shell);
    shell->registries[CliShellRegistryBuiltin] = builtin;

    // The completions keep a pointer to the line, so the line is created before them and freed
    // after them.
    CliShellLine* line = cli_shell_line_alloc(shell);
    shell->components[CliShellComponentLine] = line;
    shell->components[CliShellComponentCompletions] =
        cli_shell_completions_alloc(shell->registries, shell, line);
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = tovu_event_loop_alloc();
    shell->ansi_parsing_timer = tovu_event_loop_timer_alloc(
        shell->event_loop, cli_shell_timer_expired, TovuEventLoopTimerTypeOnce, shell);
    tovu_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue,
                                            TovuEventLoopEventIn, cli_shell_process_api_request,
                                            shell);
    // Attached only now because the pipe callbacks use the parser, the timer and the components.
    cli_shell_attach_pipe(shell);

    TOVU_LOG_D(TAG, "Started");
    shell->motd(shell->callback_context);
    cli_shell_line_prompt(shell_line(shell));
    // Blocks for the whole session. Keys, requests and commands are handled inside this call, so a
    // notification that comes during a command waits until the command has ended.
    tovu_event_loop_run(shell->event_loop);
    TOVU_LOG_D(TAG, "Stopped");

    // No request may be taken from here on, as printing one needs the components freed below. The
    // timer is freed before the loop it was allocated from.
    tovu_event_loop_unsubscribe(shell->event_loop, shell->api_queue);
    cli_shell_completions_free(shell_completions(shell));
    shell->components[CliShellComponentCompletions] = NULL;
    cli_shell_line_free(shell_line(shell));
    shell->components[CliShellComponentLine] = NULL;
    cli_shell_detach_pipe(shell);
    tovu_event_loop_timer_free(shell->ansi_parsing_timer);
    shell->ansi_parsing_timer = NULL;
    tovu_event_loop_free(shell->event_loop);
    shell->event_loop = NULL;
    cli_ansi_parser_free(shell->ansi_parser);
    shell->ansi_parser = NULL;
    cli_registry_free(builtin);
    shell->registries[CliShellRegistryBuiltin] = NULL;
    if (shell->free_pipe_on_exit) {
        pipe_free(shell->pipe);
    }
    return 0;
}

// A thread that was never started passes as well. The check guards fields that the running thread
// reads without a lock.
void check_stopped(CliShell* shell) {
    tovu_check(tovu_thread_get_state(shell->thread) == TovuThreadStateStopped);
}

} // namespace

const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    cli_shell_completions_input_fallback,
    sizeof(completions_records) / sizeof(completions_records[0]),
    completions_records,
};

const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    cli_shell_line_input_fallback,
    sizeof(line_records) / sizeof(line_records[0]),
    line_records,
};

// cli_shell_dispatch uses one index for this table and for the component slots, so both must have
// the same order. That order also decides who sees a key first.
const CliShellKeyComboSet* const component_key_combo_sets[CliShellComponentCount] = {
    &cli_shell_completions_key_combo_set,
    &cli_shell_line_key_combo_set,
};

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe,
                          CliRegistry* main_registry, const CliCommandExternalConfig* ext_config) {
    tovu_check(motd != NULL);
    tovu_check(pipe != NULL);
    tovu_check(main_registry != NULL);
    // Zeroed memory means no prompt, no posted texts and no built-in registry or components until
    // the thread creates them.
    CliShell* shell = static_cast<CliShell*>(calloc(1, sizeof(CliShell)));
    tovu_check(shell != NULL);
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[CliShellRegistryMain] = main_registry;
    shell->ext_config = ext_config;
    shell->api_queue =
        tovu_message_queue_alloc(CLI_SHELL_API_QUEUE_SIZE, sizeof(CliShellApiRequest));
    shell->posted_mutex = tovu_mutex_alloc(TovuMutexTypeNormal);
    // Created but not started, so the prompt and the pipe option can still be set.
    shell->thread = tovu_thread_alloc_ex("CliShell", CLI_SHELL_STACK_SIZE, cli_shell_thread, shell);
    return shell;
}

// Frees what the shell allocated itself. The main registry stays with the caller, and so does the
// pipe unless cli_shell_free_pipe_on_exit was called.
void cli_shell_free(CliShell* shell) {
    tovu_check(shell != NULL);
    check_stopped(shell);
    tovu_message_queue_free(shell->api_queue);
    // These were posted too late for the thread to print them.
    for (size_t i = 0; i < shell->posted_count; ++i) {
        tovu_string_free(shell->posted[i]);
    }
    tovu_mutex_free(shell->posted_mutex);
    tovu_thread_free(shell->thread);
    free(shell->prompt);
    free(shell);
}

void cli_shell_start(CliShell* shell) {
    tovu_check(shell != NULL);
    tovu_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    tovu_check(shell != NULL);
    tovu_thread_join(shell->thread);
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    tovu_check(shell != NULL);
    check_stopped(shell);
    free(shell->prompt);
    shell->prompt = prompt ? strdup(prompt) : NULL;
}

// The pointer is to the shell's own copy and is valid until the next cli_shell_set_prompt or
// cli_shell_free.
const char* cli_shell_get_prompt(CliShell* shell) {
    tovu_check(shell != NULL);
    return shell->prompt;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    tovu_check(shell != NULL);
    check_stopped(shell);
    shell->free_pipe_on_exit = true;
}

// In "log debug" the space is at index 3, so the name is "log" and the 9 - 3 - 1 = 5 characters
// from index 4 become the arguments "debug". Without a space the whole line is the name and the
// arguments are empty. The command string is only read and stays with the caller.
void cli_shell_execute_command(CliShell* shell, TovuString* command) {
    tovu_check(shell != NULL);
    tovu_check(command != NULL);
    TovuString* name = tovu_string_alloc_set(command);
    TovuString* args = tovu_string_alloc();
    const size_t space = tovu_string_search_char(command, ' ', 0);
    if (space != TOVU_STRING_FAILURE) {
        tovu_string_left(name, space);
        tovu_string_set_n(args, command, space + 1U, tovu_string_size(command) - space - 1U);
    }

    // Stays open until the command has returned, whichever thread runs it.
    tovu_record_open(kRecordLoader);
    CliRegistryCommand found;
    bool known = false;
    // The search ends at the first registry that knows the name, so a main command hides a
    // built-in one of the same name.
    for (size_t r = 0; r < CliShellRegistryCount && !known; ++r) {
        known = cli_registry_get_command(shell->registries[r], name, &found);
    }
    if (!known) {
        printf("\033[31mcould not find command `%s`, try `help`\033[0m",
               tovu_string_get_cstr(name));
        fflush(stdout);
    } else if (found.flags & CliCommandFlagUseShellThread) {
        found.execute_callback(shell->pipe, args, found.context);
    } else {
        // The command gets the pipe to itself; the shell takes input again only after the join and
        // the new attach.
        cli_shell_detach_pipe(shell);
        // A stack variable is enough because the thread is joined within this scope.
        CliCommandThreadData data = {found, shell->pipe, args};
        TovuThread* thread = tovu_thread_alloc_ex(tovu_string_get_cstr(name), found.stack_depth,
                                                  cli_command_thread, &data);
        tovu_thread_start(thread);
        tovu_thread_join(thread);
        tovu_thread_free(thread);
        cli_shell_attach_pipe(shell);
    }
    tovu_record_close(kRecordLoader);

    tovu_string_free(args);
    tovu_string_free(name);
}

void cli_shell_notification_print(CliShell* shell, const char* text) {
    tovu_check(shell != NULL);
    tovu_check(text != NULL);
    // The shell prints it: from its own thread this would wait for itself
    tovu_check(tovu_thread_get_current() != shell->thread);
    CliShellApiRequest request = {
        CliShellApiRequestTypeNotification,
        api_lock_alloc_locked(),
        tovu_string_alloc_set_str(text),
    };
    // The put does not wait, and a full queue halts.
    tovu_check(tovu_message_queue_put(shell->api_queue, &request, 0) == TovuStatusOk);
    // The shell unlocks this after printing; until then it reads the text, which must not be freed
    // earlier.
    api_lock_wait_unlock_and_free(request.api_lock);
    tovu_string_free(request.notification);
}

void cli_shell_notification_post(CliShell* shell, const char* text) {
    tovu_check(shell != NULL);
    tovu_check(text != NULL);
    TovuString* copy = tovu_string_alloc_set_str(text);
    TovuString* dropped = NULL;
    tovu_check(tovu_mutex_acquire(shell->posted_mutex, TovuWaitForever) == TovuStatusOk);
    // The list is ordered oldest first. With a, b, c, d kept and e posted, a is taken out, the
    // others move down one slot, e becomes the last and posted_dropped grows by one.
    if (shell->posted_count == CLI_SHELL_NOTIFICATION_KEEP) {
        dropped = shell->posted[0];
        memmove(&shell->posted[0], &shell->posted[1],
                (CLI_SHELL_NOTIFICATION_KEEP - 1U) * sizeof shell->posted[0]);
        --shell->posted_count;
        ++shell->posted_dropped;
    }
    shell->posted[shell->posted_count++] = copy;
    bool wake = !shell->posted_wake_queued;
    if (wake) {
        // One wake-up at most waits in the queue; when it is full, the requests in it print
        // what is posted before their own
        const CliShellApiRequest request = {CliShellApiRequestTypePosted, NULL, NULL};
        // A failed put leaves the flag false, so the next post tries again.
        shell->posted_wake_queued =
            tovu_message_queue_put(shell->api_queue, &request, 0) == TovuStatusOk;
    }
    tovu_check(tovu_mutex_release(shell->posted_mutex) == TovuStatusOk);
    // Freed after the release to keep the time under the mutex short.
    if (dropped != NULL) {
        tovu_string_free(dropped);
    }
}
