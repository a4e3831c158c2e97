// The "log" command: the system log on the shell while the command runs.
//
// The relay is a log handler, so it runs in whichever thread logs, holding the log's lock (and,
// for the raw output, in interrupts without it). It must never wait: a client that stops
// reading would otherwise stop that thread, and every thread that logs behind the lock. So a
// piece of the log goes to the pipe only when it fits at once; what does not fit is dropped up
// to the end of its line and counted, interrupt output is always dropped, and a line reports the
// count once there is room again. While the relay is installed it is the only writer of the
// pipe; the command's thread only reads (Ctrl+C).

#include "cli_commands_common.h"

#include "args.h"
#include "cli.h"

#include "tovu/core/kernel.h"
#include "tovu/core/log.h"

#include <stdio.h>
#include <string.h>

namespace {

struct LogRelay {
    PipeSide* pipe;
    uint32_t dropped;  // bytes, also added by interrupts
    uint32_t reported; // dropped bytes already reported; relay only
    bool at_line_start;
    bool dropping;  // the rest of the current line goes
    bool part_sent; // some of the current line went out
};

const char* const kLevelList[] = {
    "<log> — start logging using the current level from the system settings",
    "<log error> — only critical errors and other important messages",
    "<log warn> — non-critical errors and warnings including <log error>",
    "<log info> — non-critical information including <log warn>",
    "<log default> — the default system log level (equivalent to <log info>)",
    "<log debug> — debug information including <log info> (may impact system performance)",
    "<log trace> — system traces including <log debug> (may impact system performance)",
};

constexpr size_t kLineEnd = 2; // "\r\n"

int format_report(char* buffer, size_t size, uint32_t bytes) {
    return snprintf(buffer, size, "\033[0m[log] %lu bytes of log output dropped\r\n",
                    static_cast<unsigned long>(bytes));
}

bool ends_line(const uint8_t* data, size_t size) {
    return size > 0 && data[size - 1U] == '\n';
}

void relay_drop(LogRelay* relay, size_t size) {
    __atomic_fetch_add(&relay->dropped, static_cast<uint32_t>(size), __ATOMIC_RELAXED);
}

void relay_report(LogRelay* relay, size_t room_needed) {
    const uint32_t dropped = __atomic_load_n(&relay->dropped, __ATOMIC_RELAXED);
    if (dropped == relay->reported) {
        return;
    }
    char report[80];
    const int length = format_report(report, sizeof report, dropped);
    if (length > 0 && static_cast<size_t>(length) < sizeof report &&
        pipe_spaces_available(relay->pipe) >= static_cast<size_t>(length) + room_needed + kLineEnd) {
        pipe_send_timeout(relay->pipe, report, static_cast<size_t>(length), 0);
        relay->reported = dropped;
    }
}

void log_relay(const uint8_t* data, size_t size, void* context) {
    LogRelay* relay = static_cast<LogRelay*>(context);
    if (tovu_kernel_is_irq_or_masked()) {
        relay_drop(relay, size); // an interrupt cannot share the pipe with the threads
        return;
    }
    if (!relay->dropping) {
        if (relay->at_line_start) {
            relay_report(relay, size);
        }
        // Room is kept for a line end, so that a line cut short still ends
        const size_t needed = ends_line(data, size) ? size : size + kLineEnd;
        size_t sent = 0;
        if (pipe_spaces_available(relay->pipe) >= needed) {
            sent = pipe_send_timeout(relay->pipe, data, size, 0);
        }
        relay->part_sent = relay->part_sent || sent > 0;
        if (sent < size) {
            relay_drop(relay, size - sent);
            relay->dropping = true;
        }
    } else {
        relay_drop(relay, size);
    }
    relay->at_line_start = ends_line(data, size);
    if (relay->at_line_start) {
        if (relay->dropping && relay->part_sent) {
            pipe_send_timeout(relay->pipe, "\r\n", kLineEnd, 0); // ends the part that went out
        }
        relay->dropping = false;
        relay->part_sent = false;
    }
}

} // namespace

void cli_command_log(PipeSide* pipe, TovuString* args, void* context) {
    (void)context;
    TovuString* word = tovu_string_alloc();
    TovuLogLevel level = TovuLogLevelDefault;
    bool set_level = false;
    if (args_read_string_and_trim(args, word)) {
        if (!tovu_log_level_from_string(tovu_string_get_cstr(word), &level)) {
            for (const char* line : kLevelList) {
                printf("%s\r\n", line);
            }
            tovu_string_free(word);
            return;
        }
        set_level = true;
    }
    tovu_string_free(word);

    const TovuLogLevel previous = tovu_log_get_level();
    TovuLogLevel ours = previous;
    if (set_level) {
        tovu_log_set_level(level);
        ours = tovu_log_get_level();
    }
    const char* name = "unknown";
    tovu_log_level_to_string(tovu_log_get_level(), &name);
    printf("Current log level: %s\r\n", name);
    printf("Use <log ?> to list available log levels\r\n");
    printf("Press CTRL+C to stop...\r\n");
    fflush(stdout); // from here on the relay alone writes to the pipe

    LogRelay relay = {pipe, 0, 0, true, false, false};
    const TovuLogHandler handler = {log_relay, &relay};
    tovu_log_add_handler(handler);
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        tovu_delay_ms(CLI_COMMAND_POLL_MS);
    }
    tovu_log_remove_handler(handler); // waits for a relay running in another thread

    // Another run may have set a level of its own meanwhile: that one is left alone
    if (set_level && tovu_log_get_level() == ours) {
        tovu_log_set_level(previous);
    }
    const uint32_t dropped = __atomic_load_n(&relay.dropped, __ATOMIC_RELAXED);
    if (dropped != relay.reported) {
        char report[80];
        if (format_report(report, sizeof report, dropped) > 0) {
            printf("%s", report);
        }
    }
}
