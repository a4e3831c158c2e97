#include "cli_intercom.h"

#include "intercom.h"

#include "tovu/core/check.h"
#include "tovu/core/event_flag.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/record.h"
#include "tovu/core/stream_buffer.h"

#include <stdlib.h>

#define TAG "CliIntercom"

#define CLI_INTERCOM_QUEUE_SIZE 4U
#define CLI_INTERCOM_RX_STREAM_SIZE 252U
#define CLI_INTERCOM_RX_STREAM_TRIGGER 1U
// The most moved from the receive stream into the pipe in one piece.
#define CLI_INTERCOM_PIPE_CHUNK 126U
#define CLI_INTERCOM_PAYLOAD_MAX 63U
#define CLI_INTERCOM_CONTROL_TIMEOUT_MS 100U

#define CLI_INTERCOM_TYPE_SHIFT 6U
#define CLI_INTERCOM_LENGTH_MASK 0x3FU

typedef enum {
    CliIntercomMessageTypeSpawn = 0,
    CliIntercomMessageTypeDisconnect = 1,
    CliIntercomMessageTypeData = 2,
} CliIntercomMessageType;

typedef enum {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeApiSpawn = 2,
    CliIntercomInternalEventTypeApiJoin = 3,
} CliIntercomInternalEventType;

typedef struct {
    CliIntercomInternalEventType type;
    TovuApiLock lock;
    PipeSide* pipe;
    CliIntercomSpawnStatus* spawn_status; // the caller's answer, written before its lock opens
} CliIntercomInternalEvent;

struct CliIntercom {
    Intercom* intercom;
    TovuMessageQueue* msg_queue;
    TovuStreamBuffer* intercom_rx_stream;
    TovuEventLoop* event_loop;
    PipeSide* own_pipe;
    TovuApiLock join_lock;
    // Written by the link's receive thread (and for dropped_bytes by the service) under a
    // critical section; read by anyone the same way.
    CliIntercomStats stats;
    // The dropped bytes already logged: the rest are logged once output flows again.
    uint32_t dropped_bytes_logged;
};

static uint8_t cli_intercom_status_byte(CliIntercomMessageType type, size_t length) {
    return uint8_t((unsigned(type) << CLI_INTERCOM_TYPE_SHIFT) | (length & CLI_INTERCOM_LENGTH_MASK));
}

static void cli_intercom_count(uint32_t* counter, uint32_t amount) {
    TOVU_CRITICAL_ENTER();
    *counter += amount;
    TOVU_CRITICAL_EXIT();
}

// ---- Link receive thread -----------------------------------------------------------------------

static void cli_intercom_ignore(CliIntercom* cli, const char* why, size_t size, uint8_t status) {
    cli_intercom_count(&cli->stats.ignored_frames, 1);
    TOVU_LOG_D(TAG, "Frame ignored (%s): status 0x%02X, %u bytes", why, unsigned(status),
               unsigned(size));
}

static void cli_intercom_post_protocol(CliIntercom* cli, CliIntercomInternalEventType type) {
    CliIntercomInternalEvent event = {};
    event.type = type;
    // The link's one receive thread serves every channel: it never waits for this queue.
    if (tovu_message_queue_put(cli->msg_queue, &event, 0) != TovuStatusOk) {
        cli_intercom_count(&cli->stats.dropped_events, 1);
        TOVU_LOG_D(TAG, "Event %d dropped: queue full", int(type));
    }
}

// Only parses, fills the receive stream and posts events; all bridge state lives in the service.
static void cli_intercom_rx_callback(const uint8_t* data, size_t size, void* context) {
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    if (size == 0) {
        cli_intercom_ignore(cli, "empty", size, 0);
        return;
    }
    uint8_t status = data[0];
    unsigned type = status >> CLI_INTERCOM_TYPE_SHIFT;
    size_t length = status & CLI_INTERCOM_LENGTH_MASK;
    if (size != length + 1U) {
        cli_intercom_ignore(cli, "size", size, status);
        return;
    }
    switch (type) {
        case CliIntercomMessageTypeSpawn:
        case CliIntercomMessageTypeDisconnect:
            if (length != 0) {
                cli_intercom_ignore(cli, "payload", size, status);
                return;
            }
            cli_intercom_post_protocol(cli, type == CliIntercomMessageTypeSpawn
                                                ? CliIntercomInternalEventTypeProtocolSpawn
                                                : CliIntercomInternalEventTypeProtocolDisconnect);
            return;
        case CliIntercomMessageTypeData: {
            if (length == 0) {
                return;
            }
            // What fits now: waiting here would stop every channel while the pipe is not read.
            size_t put = tovu_stream_buffer_send(cli->intercom_rx_stream, data + 1, length, 0);
            if (put < length) {
                cli_intercom_count(&cli->stats.dropped_bytes, uint32_t(length - put));
            }
            return;
        }
        default:
            cli_intercom_ignore(cli, "type", size, status);
            return;
    }
}

// ---- Service: co-processor to pipe -------------------------------------------------------------

static uint32_t cli_intercom_dropped_bytes(CliIntercom* cli) {
    TOVU_CRITICAL_ENTER();
    uint32_t dropped = cli->stats.dropped_bytes;
    TOVU_CRITICAL_EXIT();
    return dropped;
}

// Empties the receive stream with nowhere to put it (no bridge, or a bridge that ends).
static void cli_intercom_drop_stream(CliIntercom* cli, const char* why) {
    uint8_t chunk[CLI_INTERCOM_PIPE_CHUNK];
    size_t dropped = 0;
    size_t n;
    while ((n = tovu_stream_buffer_receive(cli->intercom_rx_stream, chunk, sizeof chunk, 0)) != 0) {
        dropped += n;
    }
    if (dropped != 0) {
        cli_intercom_count(&cli->stats.dropped_bytes, uint32_t(dropped));
        cli->dropped_bytes_logged = cli_intercom_dropped_bytes(cli);
        TOVU_LOG_D(TAG, "%u bytes dropped: %s", unsigned(dropped), why);
    }
}

// Moves what waits in the receive stream into the bridged side, as far as the pipe has room. Runs
// when bytes arrive and when the pipe's reader frees room; what does not fit waits for the next.
static void cli_intercom_move_to_pipe(CliIntercom* cli) {
    if (cli->own_pipe == NULL) {
        cli_intercom_drop_stream(cli, "nothing bridged");
        return;
    }
    uint8_t chunk[CLI_INTERCOM_PIPE_CHUNK];
    bool moved_any = false;
    for (;;) {
        size_t n = tovu_stream_buffer_bytes_available(cli->intercom_rx_stream);
        size_t room = pipe_spaces_available(cli->own_pipe);
        n = n < room ? n : room;
        n = n < sizeof chunk ? n : sizeof chunk;
        if (n == 0) {
            break;
        }
        n = tovu_stream_buffer_receive(cli->intercom_rx_stream, chunk, n, 0);
        // This thread is the pipe side's only writer: the room it saw is still there.
        tovu_check(pipe_send_timeout(cli->own_pipe, chunk, n, 0) == n);
        moved_any = true;
    }
    uint32_t dropped = cli_intercom_dropped_bytes(cli);
    if (moved_any && dropped != cli->dropped_bytes_logged) {
        TOVU_LOG_W(TAG, "%lu bytes from the co-processor dropped while the pipe was full",
                   (unsigned long)(dropped - cli->dropped_bytes_logged));
        cli->dropped_bytes_logged = dropped;
    }
}

static void cli_intercom_rx_stream_callback(TovuEventLoopObject object, void* context) {
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    tovu_check(object == cli->intercom_rx_stream);
    cli_intercom_move_to_pipe(cli);
}

static void cli_intercom_space_freed_callback(PipeSide* side, void* context) {
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    tovu_check(side == cli->own_pipe);
    cli_intercom_move_to_pipe(cli);
}

// ---- Service: pipe to co-processor -------------------------------------------------------------

static void cli_intercom_send(CliIntercom* cli, const uint8_t* frame, size_t size,
                              uint32_t timeout) {
    size_t sent = intercom_tx(cli->intercom, IntercomChannelCli, frame, size, timeout);
    if (sent != size) {
        TOVU_LOG_W(TAG, "Frame 0x%02X not sent: the link is busy", unsigned(frame[0]));
    }
}

// Sends one Data frame of what the bridged side holds (at most 63 bytes); false when it held none.
static bool cli_intercom_send_data(CliIntercom* cli) {
    uint8_t frame[1 + CLI_INTERCOM_PAYLOAD_MAX];
    size_t n = pipe_receive_timeout(cli->own_pipe, frame + 1, CLI_INTERCOM_PAYLOAD_MAX, 0);
    if (n == 0) {
        return false;
    }
    frame[0] = cli_intercom_status_byte(CliIntercomMessageTypeData, n);
    cli_intercom_send(cli, frame, n + 1, TovuWaitForever);
    return true;
}

static void cli_intercom_data_arrived_callback(PipeSide* side, void* context) {
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    tovu_check(side == cli->own_pipe);
    // One frame a pass: the loop comes back while bytes remain.
    cli_intercom_send_data(cli);
}

// ---- Service: bridge state ---------------------------------------------------------------------

static void cli_intercom_release_join(CliIntercom* cli) {
    if (cli->join_lock != NULL) {
        api_lock_unlock(cli->join_lock);
        cli->join_lock = NULL;
    }
}

static void cli_intercom_detach(CliIntercom* cli) {
    pipe_detach_from_event_loop(cli->own_pipe);
    cli->own_pipe = NULL;
    cli_intercom_release_join(cli);
}

// The other end of the bridged pipe was freed: what it wrote before leaves first, then one
// Disconnect.
static void cli_intercom_local_end(CliIntercom* cli) {
    while (cli_intercom_send_data(cli)) {
    }
    uint8_t frame = cli_intercom_status_byte(CliIntercomMessageTypeDisconnect, 0);
    cli_intercom_send(cli, &frame, 1, CLI_INTERCOM_CONTROL_TIMEOUT_MS);
    cli_intercom_detach(cli);
    cli_intercom_drop_stream(cli, "the bridge ended");
}

static void cli_intercom_broken_callback(PipeSide* side, void* context) {
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    tovu_check(side == cli->own_pipe);
    TOVU_LOG_D(TAG, "Local end");
    cli_intercom_local_end(cli);
}

static CliIntercomSpawnStatus cli_intercom_attach(CliIntercom* cli, PipeSide* pipe) {
    if (cli->own_pipe != NULL) {
        return CliIntercomSpawnStatusChannelTaken;
    }
    // Output of an earlier command line is not this one's.
    cli_intercom_drop_stream(cli, "before the spawn");
    cli->own_pipe = pipe;
    pipe_attach_to_event_loop(pipe, cli->event_loop);
    pipe_set_callback_context(pipe, cli);
    pipe_set_data_arrived_callback(pipe, cli_intercom_data_arrived_callback, 0);
    pipe_set_broken_callback(pipe, cli_intercom_broken_callback, TovuEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(pipe, cli_intercom_space_freed_callback,
                                  TovuEventLoopEventFlagEdge);

    uint8_t frame = cli_intercom_status_byte(CliIntercomMessageTypeSpawn, 0);
    size_t sent =
        intercom_tx(cli->intercom, IntercomChannelCli, &frame, 1, CLI_INTERCOM_CONTROL_TIMEOUT_MS);
    CliIntercomSpawnStatus status =
        sent == 1 ? CliIntercomSpawnStatusOk : CliIntercomSpawnStatusTimeout;
    if (pipe_state(pipe) == PipeStateBroken) {
        // Freed before it was attached: the edge is gone, so end it here.
        cli_intercom_local_end(cli);
    }
    return status;
}

static void cli_intercom_queue_callback(TovuEventLoopObject object, void* context) {
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    tovu_check(object == cli->msg_queue);
    CliIntercomInternalEvent event;
    if (tovu_message_queue_get(cli->msg_queue, &event, 0) != TovuStatusOk) {
        return;
    }
    switch (event.type) {
        case CliIntercomInternalEventTypeApiSpawn:
            TOVU_LOG_D(TAG, "ApiSpawn");
            *event.spawn_status = cli_intercom_attach(cli, event.pipe);
            api_lock_unlock(event.lock);
            break;
        case CliIntercomInternalEventTypeApiJoin:
            TOVU_LOG_D(TAG, "ApiJoin");
            if (cli->own_pipe != NULL) {
                tovu_check(cli->join_lock == NULL); // one joiner at a time
                cli->join_lock = event.lock;
            } else {
                api_lock_unlock(event.lock);
            }
            break;
        case CliIntercomInternalEventTypeProtocolDisconnect:
            TOVU_LOG_D(TAG, "ProtocolDisconnect");
            if (cli->own_pipe == NULL) {
                break;
            }
            // Output that came before the Disconnect reaches the pipe as far as it has room.
            cli_intercom_move_to_pipe(cli);
            cli_intercom_detach(cli);
            cli_intercom_drop_stream(cli, "the co-processor disconnected");
            break;
        case CliIntercomInternalEventTypeProtocolSpawn:
            // The co-processor asking for a command line on this side: not offered.
            TOVU_LOG_D(TAG, "ProtocolSpawn");
            break;
        default:
            tovu_crash(NULL);
    }
}

// ---- Interface ---------------------------------------------------------------------------------

static void cli_intercom_request(CliIntercom* cli, CliIntercomInternalEvent* event) {
    event->lock = api_lock_alloc_locked();
    tovu_check(tovu_message_queue_put(cli->msg_queue, event, 0) == TovuStatusOk);
    api_lock_wait_unlock_and_free(event->lock);
}

CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* cli_intercom, PipeSide* pipe) {
    tovu_check(cli_intercom != NULL);
    tovu_check(pipe != NULL);
    CliIntercomSpawnStatus status = CliIntercomSpawnStatusTimeout;
    CliIntercomInternalEvent event = {};
    event.type = CliIntercomInternalEventTypeApiSpawn;
    event.pipe = pipe;
    event.spawn_status = &status;
    cli_intercom_request(cli_intercom, &event);
    return status;
}

void cli_intercom_join(CliIntercom* cli_intercom) {
    tovu_check(cli_intercom != NULL);
    CliIntercomInternalEvent event = {};
    event.type = CliIntercomInternalEventTypeApiJoin;
    cli_intercom_request(cli_intercom, &event);
}

CliIntercomStats cli_intercom_get_stats(CliIntercom* cli_intercom) {
    tovu_check(cli_intercom != NULL);
    TOVU_CRITICAL_ENTER();
    CliIntercomStats stats = cli_intercom->stats;
    TOVU_CRITICAL_EXIT();
    return stats;
}

int32_t cli_intercom_srv(void* context) {
    (void)context;
    CliIntercom* cli = static_cast<CliIntercom*>(calloc(1, sizeof(CliIntercom)));
    tovu_check(cli != NULL);
    cli->intercom = static_cast<Intercom*>(tovu_record_open(RECORD_INTERCOM));
    cli->event_loop = tovu_event_loop_alloc();
    cli->msg_queue =
        tovu_message_queue_alloc(CLI_INTERCOM_QUEUE_SIZE, sizeof(CliIntercomInternalEvent));
    tovu_event_loop_subscribe_message_queue(cli->event_loop, cli->msg_queue, TovuEventLoopEventIn,
                                            cli_intercom_queue_callback, cli);
    cli->intercom_rx_stream =
        tovu_stream_buffer_alloc(CLI_INTERCOM_RX_STREAM_SIZE, CLI_INTERCOM_RX_STREAM_TRIGGER);
    // Edge: bytes the pipe has no room for wait without waking the loop again and again; the
    // pipe's space-freed callback moves them on.
    tovu_event_loop_subscribe_stream_buffer(
        cli->event_loop, cli->intercom_rx_stream,
        static_cast<TovuEventLoopEvent>(TovuEventLoopEventIn | TovuEventLoopEventFlagEdge),
        cli_intercom_rx_stream_callback, cli);
    intercom_set_rx_callback(cli->intercom, IntercomChannelCli, cli_intercom_rx_callback, cli);
    tovu_record_create(RECORD_CLI_INTERCOM, cli);

    tovu_event_loop_run(cli->event_loop);
    tovu_crash("CliIntercomSrv loop returned");
}
