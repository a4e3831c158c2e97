// The packet-error-rate tests' command-line client (see per_cli.h).

#include "per_cli.h"

#include "args.h"
#include "cli_intercom.h"
#include "toolbox/strint.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Runs a test program in a shell on the co-processor and turns its printed lines into counters.
// Bytes travel from the bridge through a pipe to the pipe thread, then through a stream buffer to
// the worker, which builds lines, updates the kind's table and shows the result. Opening starts
// both threads, waits for the spawn's result, types the program's command and polls the table
// until the worker has recorded the start. Closing types "exit" and takes the pipe thread down
// before the worker. The table belongs to the kind, not the client, so its values outlive a close.
constexpr uint32_t kStartPollMs = 10;
constexpr uint32_t kSettleMs = 100;
constexpr uint32_t kExitWaitMs = 500;
constexpr uint32_t kSendLimitMs = 1000;
// How long the pipe thread waits for room in the receive stream before it looks again whether
// the client is being taken down.
constexpr uint32_t kRxPushSliceMs = 100;
constexpr char kEscape = 27;

// Adds in 64 bits, where two 32-bit values cannot overflow, then clamps: INT32_MAX + 1 gives
// 2147483648 and comes back as 2147483647.
int32_t saturating_add(int32_t a, int32_t b) {
    int64_t sum = int64_t(a) + int64_t(b);
    if (sum > INT32_MAX) {
        return INT32_MAX;
    }
    if (sum < INT32_MIN) {
        return INT32_MIN;
    }
    return int32_t(sum);
}

// A relaxed load is enough because each statistic stands alone: the worker writes it while the
// opening thread may be polling it, and no other data is published through it.
int32_t read_stat(const PerCliKind* kind, PerCliStat stat) {
    return __atomic_load_n(&kind->stats[stat].value, __ATOMIC_RELAXED);
}

// ---- Pipe thread -------------------------------------------------------------------------------

// What the co-processor printed: into the receive stream for the worker.
void per_cli_pipe_data_callback(PipeSide* side, void* context) {
    CliCommandSlCli* client = static_cast<CliCommandSlCli*>(context);
    uint8_t data[PER_CLI_PIPE_READ];
    size_t length = pipe_receive_timeout(side, data, sizeof data, 0);
    size_t pushed = 0;
    // A full stream does not leave the worker asleep: a chunk of at most 512 bytes fits an empty
    // 1024-byte buffer, so a full one still holds bytes of an earlier chunk, for which the flag
    // was already raised.
    while (pushed < length && !client->stopping) {
        pushed += tovu_stream_buffer_send(client->rx_buffer, data + pushed, length - pushed,
                                          tovu_ms_to_ticks(kRxPushSliceMs));
    }
    if (!client->stopping) {
        tovu_thread_flags_set(client->thread, PerCliThreadEventRxData);
    }
}

void per_cli_pipe_thread_state_callback(TovuThread* thread, TovuThreadState state,
                                        void* context) {
    (void)thread;
    const PerCliKind* kind = static_cast<const PerCliKind*>(context);
    if (state == TovuThreadStateStopped) {
        TOVU_LOG_D(kind->tag, "Stop event loop");
    }
}

// The pipe's own side is read here; the other goes to the bridge. The spawn's result goes back
// to the starting thread before anything else happens.
int32_t per_cli_pipe_thread(void* context) {
    CliCommandSlCli* client = static_cast<CliCommandSlCli*>(context);
    const char* tag = client->kind->tag;
    PipeSideBundle bundle = pipe_alloc(PER_CLI_PIPE_SIZE, 1);
    client->own_pipe = bundle.alices_side;
    client->shell_pipe = bundle.bobs_side;
    client->cli_intercom = static_cast<CliIntercom*>(tovu_record_open(RECORD_CLI_INTERCOM));
    CliIntercomSpawnStatus status = cli_intercom_spawn(client->cli_intercom, client->shell_pipe);
    if (status != CliIntercomSpawnStatusOk) {
        TOVU_LOG_E(tag, "No shell on the co-processor: %s",
                   status == CliIntercomSpawnStatusChannelTaken
                       ? "its command line is in use by another session"
                       : "the link did not take the spawn");
        // A refused pipe was never bridged, and the bridge to wait for is another's; one that
        // timed out is bridged until its other side goes
        pipe_free(client->own_pipe);
        // After a timeout the bridge may still be using the shell side, so that side is freed only
        // once the join returns. Freeing our own side just before is what lets the bridge end.
        if (status == CliIntercomSpawnStatusTimeout) {
            cli_intercom_join(client->cli_intercom);
        }
        pipe_free(client->shell_pipe);
        client->own_pipe = nullptr;
        client->shell_pipe = nullptr;
        tovu_record_close(RECORD_CLI_INTERCOM);
        client->cli_intercom = nullptr;
        // `event_loop` is still null on this path, which tells per_cli_free that there is no loop
        // to stop.
        client->spawn_ok = false;
        tovu_semaphore_release(client->spawned);
        return 0;
    }
    // The loop and the pipe's callback are set up before the semaphore is released, so once
    // per_cli_open goes on, `own_pipe` can be written to and `event_loop` can be stopped.
    client->event_loop = tovu_event_loop_alloc();
    pipe_attach_to_event_loop(client->own_pipe, client->event_loop);
    pipe_set_callback_context(client->own_pipe, client);
    pipe_set_data_arrived_callback(client->own_pipe, per_cli_pipe_data_callback, 0);
    client->spawn_ok = true;
    tovu_semaphore_release(client->spawned);

    TOVU_LOG_D(tag, "Start event loop");
    tovu_event_loop_run(client->event_loop);
    TOVU_LOG_D(tag, "Stopping event loop");
    // The order matters from here on: no callback may fire on a pipe being detached, our side must
    // go before the join or the bridge would not end, and the shell side and the record must last
    // until the bridge is done with them.
    pipe_set_data_arrived_callback(client->own_pipe, nullptr, 0);
    pipe_detach_from_event_loop(client->own_pipe);
    pipe_free(client->own_pipe); // ends the bridge: it sends Disconnect
    cli_intercom_join(client->cli_intercom);
    pipe_free(client->shell_pipe);
    tovu_event_loop_free(client->event_loop);
    tovu_record_close(RECORD_CLI_INTERCOM);
    client->own_pipe = nullptr;
    client->shell_pipe = nullptr;
    client->event_loop = nullptr;
    client->cli_intercom = nullptr;
    return 0;
}

// ---- Worker ------------------------------------------------------------------------------------

void per_cli_end_line(CliCommandSlCli* client) {
    // The show is skipped for lines that name no statistic, such as echoes, prompts and the empty
    // line left when an escape directly follows a newline.
    const PerCliKind* kind = client->kind;
    if (per_cli_parse_msg(kind, tovu_string_get_cstr(client->rx_msg))) {
        per_cli_show_stats(kind, client->app_handle);
    }
    tovu_string_reset(client->rx_msg);
    client->line_cut = false;
}

void per_cli_take_char(CliCommandSlCli* client, char ch) {
    // An escape ends a line too, so a colour code right after a number does not spoil it: "x rssi:
    // -40", escape, "[0m" parses the first part at the escape, and "[0m" becomes a line of its own
    // that matches no key.
    if (ch == '\n' || ch == kEscape) {
        per_cli_end_line(client);
    } else if (ch == '\r') {
        return;
    } else if (tovu_string_size(client->rx_msg) < PER_CLI_LINE_MAX) {
        // At a size of 255 one more byte fits; from 256 on bytes are dropped, with one warning a
        // line, until the line's end clears `line_cut`.
        tovu_string_push_back(client->rx_msg, ch);
    } else if (!client->line_cut) {
        client->line_cut = true;
        TOVU_LOG_W(client->kind->tag, "A line longer than %u bytes: the rest is dropped",
                   unsigned(PER_CLI_LINE_MAX));
    }
}

int32_t per_cli_worker(void* context) {
    CliCommandSlCli* client = static_cast<CliCommandSlCli*>(context);
    const char* tag = client->kind->tag;
    TOVU_LOG_I(tag, "Start");
    for (;;) {
        uint32_t flags = tovu_thread_flags_wait(PerCliThreadEventStop | PerCliThreadEventRxData,
                                                TovuFlagWaitAny, TovuWaitForever);
        tovu_check((flags & TovuFlagError) == 0);
        // Received data is handled before the stop flag, so when both are raised together the
        // stream is still drained. Reading until it is empty matters because one flag can stand
        // for several chunks.
        if (flags & PerCliThreadEventRxData) {
            size_t length;
            while ((length = tovu_stream_buffer_receive(client->rx_buffer, client->rx_data,
                                                        sizeof client->rx_data, 0)) != 0) {
                for (size_t i = 0; i < length; i++) {
                    per_cli_take_char(client, char(client->rx_data[i]));
                }
            }
        }
        if (flags & PerCliThreadEventStop) {
            break;
        }
    }
    TOVU_LOG_I(tag, "Stop");
    return 0;
}

// ---- Start and end -----------------------------------------------------------------------------

// Stops both threads and frees the client. The pipe thread goes first (the end of its loop takes
// the bridge down), while the worker it wakes still runs; a pipe thread waiting for room in the
// receive stream gives up once `stopping` is set.
void per_cli_free(CliCommandSlCli* client) {
    client->stopping = true;
    if (client->event_loop != nullptr) {
        tovu_event_loop_stop(client->event_loop);
    }
    tovu_thread_join(client->thread_event_loop);
    tovu_thread_free(client->thread_event_loop);
    tovu_thread_flags_set(client->thread, PerCliThreadEventStop);
    tovu_thread_join(client->thread);
    tovu_thread_free(client->thread);
    // The semaphore, the line and the stream are used by the threads, so they are freed only after
    // both joins.
    tovu_semaphore_free(client->spawned);
    tovu_string_free(client->rx_msg);
    tovu_stream_buffer_free(client->rx_buffer);
    free(client);
}

} // namespace

void per_cli_clear_stats(const PerCliKind* kind) {
    tovu_check(kind != nullptr);
    for (uint32_t i = 0; i < PerCliStatCount; i++) {
        __atomic_store_n(&kind->stats[i].value, 0, __ATOMIC_RELAXED);
    }
}

void per_cli_show_stats(const PerCliKind* kind, void* app) {
    tovu_check(kind != nullptr);
    // The four loads are separate, so a caller other than the worker may see values from before
    // and after a line being parsed.
    kind->update(app, read_stat(kind, PerCliStatTxDones), read_stat(kind, PerCliStatCrcFailCnt),
                 read_stat(kind, PerCliStatCrcPassCnt), read_stat(kind, PerCliStatRssi));
}

// Drops everything up to the first space, then matches the next word against the table. "x
// tx_dones: 10" taken twice brings the count from 0 to 20, while "x rssi: -40" sets -40 whatever
// was there. A line without a space is searched from its start.
bool per_cli_parse_msg(const PerCliKind* kind, const char* line) {
    tovu_check(kind != nullptr && line != nullptr);
    const char* space = strchr(line, ' ');
    TovuString* rest = tovu_string_alloc_set_str(space != nullptr ? space + 1 : line);
    TovuString* word = tovu_string_alloc();
    bool named = false;
    if (args_read_string_and_trim(rest, word)) {
        // The loop must end at the first match, because `word` is then reused for the value and no
        // longer holds the key.
        for (uint32_t i = 0; i < PerCliStatCount && !named; i++) {
            if (!tovu_string_equal_str(word, kind->stats[i].cmd)) {
                continue;
            }
            named = true;
            int32_t value = 0;
            if (!args_read_string_and_trim(rest, word) ||
                strint_to_int32(tovu_string_get_cstr(word), nullptr, &value, 10) !=
                    StrintParseNoError) {
                // With no readable number a count stays as it was, as 0 is added, but rssi becomes
                // 0.
                value = 0;
            }
            int32_t old = read_stat(kind, PerCliStat(i));
            int32_t now = i == PerCliStatRssi ? value : saturating_add(old, value);
            __atomic_store_n(&kind->stats[i].value, now, __ATOMIC_RELAXED);
        }
    }
    tovu_string_free(word);
    tovu_string_free(rest);
    return named;
}

bool per_cli_data_tx(CliCommandSlCli* client, const char* text) {
    tovu_check(client != nullptr && text != nullptr);
    size_t length = strlen(text);
    tovu_check(length != 0);
    // A short send may already have typed part of the text, so false does not mean that nothing
    // arrived. `own_pipe` is valid from a successful spawn until the client is freed.
    size_t sent = pipe_send_timeout(client->own_pipe, text, length, tovu_ms_to_ticks(kSendLimitMs));
    if (sent != length) {
        TOVU_LOG_E(client->kind->tag, "The co-processor took %u of %u bytes", unsigned(sent),
                   unsigned(length));
        return false;
    }
    return true;
}

CliCommandSlCli* per_cli_open(const PerCliKind* kind, void* app, bool* started) {
    tovu_check(kind != nullptr && started != nullptr);
    *started = false;
    // Taken before the threads start, so the start limit also covers the spawn and the settling
    // delay.
    const uint32_t start = tovu_get_tick();
    const uint32_t limit = tovu_ms_to_ticks(PER_CLI_START_LIMIT_MS);

    CliCommandSlCli* client = static_cast<CliCommandSlCli*>(calloc(1, sizeof(CliCommandSlCli)));
    tovu_check(client != nullptr);
    client->kind = kind;
    client->app_handle = app;
    // Must come before the command is typed: a "start_app:" count left from an earlier run would
    // end the wait below at once.
    per_cli_clear_stats(kind);
    client->rx_buffer = tovu_stream_buffer_alloc(PER_CLI_RX_BUFFER_SIZE, 1);
    client->rx_msg = tovu_string_alloc();
    client->spawned = tovu_semaphore_alloc(1, 0);

    // The worker is created first because the pipe thread's data callback raises flags on
    // `client->thread`.
    client->thread = tovu_thread_alloc_ex(kind->worker_name, PER_CLI_THREAD_STACK,
                                          per_cli_worker, client);
    tovu_thread_start(client->thread);
    client->thread_event_loop = tovu_thread_alloc_ex(kind->event_loop_name, PER_CLI_THREAD_STACK,
                                                     per_cli_pipe_thread, client);
    tovu_thread_set_state_callback(client->thread_event_loop, per_cli_pipe_thread_state_callback);
    // The setter takes a non-const pointer; the callback casts it back to const and only reads the
    // tag.
    tovu_thread_set_state_context(client->thread_event_loop, const_cast<PerCliKind*>(kind));
    tovu_thread_start(client->thread_event_loop);

    // The bridge answers a spawn at once (its link gives it 100 ms)
    tovu_check(tovu_semaphore_acquire(client->spawned, TovuWaitForever) == TovuStatusOk);
    if (!client->spawn_ok) {
        per_cli_free(client);
        return nullptr;
    }

    tovu_delay_ms(kSettleMs);
    // This show runs on the calling thread, not the worker, so `app` must be ready for its update
    // callback before the open returns.
    if (kind->shows_zero_at_start) {
        per_cli_show_stats(kind, app);
    }
    char command[32];
    snprintf(command, sizeof command, "%s\r\n", kind->program);
    TOVU_LOG_D(kind->tag, "%s", kind->program);
    if (per_cli_data_tx(client, command)) {
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // it gives 32. The value must be non-zero to count, so "start_app: 0" keeps the wait
        // going.
        while (read_stat(kind, PerCliStatStartApp) == 0 && tovu_get_tick() - start < limit) {
            tovu_delay_ms(kStartPollMs);
        }
    }
    *started = read_stat(kind, PerCliStatStartApp) != 0;
    // The client is returned even when the program did not answer, and the caller then still has
    // to close it.
    return client;
}

// A failed "exit" is only logged, since the teardown has to happen anyway. Lines arriving during
// the wait are still parsed and shown, so the application must stay valid until this returns.
void per_cli_close(CliCommandSlCli* client) {
    tovu_check(client != nullptr);
    const char* tag = client->kind->tag;
    per_cli_data_tx(client, "exit\r\n");
    tovu_delay_ms(kExitWaitMs);
    TOVU_LOG_D(tag, "End APP");
    per_cli_free(client);
}
