// Screen streaming over WebSocket. Three contexts meet here: the web server thread runs the
// upgrade, the connection callbacks and the heartbeat timers (a timer of the networking
// library) and is the only one that sends; "FrameUpd" captures and encodes frames and wakes the
// connections that watch the captured display through mg_wakeup; the GUI lock is held only
// while a frame buffer is read.
//
// The context's mutex guards the frame buffers, frame_size and display_id, and also the client
// list, the clients' displays, the counters and the mode: "FrameUpd" walks the list and reads
// the mode under it, the web server thread changes them under it. Only the web server thread
// changes the list, so it reads it without the mutex.

#include "http_api_streaming.h"

#include "http_api_display.h"

#include "gui.h"
#include "network.h"
#include "toolbox/rle.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/mutex.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define TAG "ApiStreaming"

namespace {

constexpr const char* kThreadName = "FrameUpd";
constexpr uint32_t kThreadStack = 1024;
constexpr size_t kFrontFrameSize = 72U * 16U * 3U;
constexpr size_t kBackPixels = 160U * 80U;
constexpr size_t kFrontBlock = 3;
constexpr size_t kBackBlock = 2;

constexpr char kStartStreaming[] = "Start streaming...";
constexpr char kChangeScreen[] = "Change screen";
constexpr char kSameScreen[] = "Same screen ignore";
constexpr char kWrongDisplay[] = "Wrong display value";
constexpr char kUnknownState[] = "Unknown client state";

static_assert(kBackPixels / 2U == API_STREAMING_RAW_SIZE, "the raw buffer holds a back frame");
static_assert(kFrontFrameSize <= API_STREAMING_RAW_SIZE, "the raw buffer holds a front frame");
static_assert(API_STREAMING_COMPRESSED_SIZE > API_STREAMING_RAW_SIZE,
              "the encoder's destination exceeds its source");

typedef enum : uint8_t {
    ApiStreamingModeIdle = 0,
    ApiStreamingModeSingleScreen = 1,
    ApiStreamingModeDualScreen = 2,
} ApiStreamingMode;

typedef enum : uint8_t {
    StreamClientStateIdle = 0,
    StreamClientStateActive = 1,
    StreamClientStateRequestingPing = 2,
    StreamClientStateWaitingPong = 3,
    StreamClientStateInvalid = 4,
} StreamClientState;

struct StreamClientCtx {
    struct mg_connection* conn;
    struct mg_timer* heartbeat_timer;
    GuiDisplayId display_id; // GuiDisplayIdMax while none is chosen
    StreamClientState state;
    ConnectionContext* context;
    StreamClientCtx* next;
};

struct ApiStreamingCtx {
    StreamClientCtx* clients; // newest first
    uint8_t front_clients_count;
    uint8_t back_clients_count;
    ApiStreamingMode mode;
    TovuMutex* mutex;
    TovuThread* thread;
    bool stop; // written by the web server thread, read by "FrameUpd" (atomic accesses)
    Gui* gui; // held while the thread runs
    GuiDisplayId display_id;
    size_t frame_size;
    uint8_t* compressed_buffer;
    uint8_t* raw_buffer;
};

void lock(ApiStreamingCtx* ctx) {
    tovu_check(tovu_mutex_acquire(ctx->mutex, TovuWaitForever) == TovuStatusOk);
}

bool try_lock(ApiStreamingCtx* ctx) {
    return tovu_mutex_acquire(ctx->mutex, tovu_ms_to_ticks(API_STREAMING_MUTEX_WAIT_MS)) ==
           TovuStatusOk;
}

void unlock(ApiStreamingCtx* ctx) {
    tovu_check(tovu_mutex_release(ctx->mutex) == TovuStatusOk);
}

void send_text(struct mg_connection* c, const char* text) {
    mg_ws_send(c, text, strlen(text), WEBSOCKET_OP_TEXT);
}

StreamClientCtx* api_streaming_client_alloc(ConnectionContext* record, struct mg_connection* c) {
    auto* client = static_cast<StreamClientCtx*>(calloc(1, sizeof(StreamClientCtx)));
    client->conn = c;
    client->display_id = GuiDisplayIdMax;
    client->state = StreamClientStateIdle;
    client->context = record;
    return client;
}

void api_streaming_client_free(StreamClientCtx* client) {
    if (client->heartbeat_timer != NULL) {
        mg_timer_free(&client->conn->mgr->timers, client->heartbeat_timer);
        free(client->heartbeat_timer);
    }
    free(client);
}

// The client of the connection id, and the link that points to it (for its removal).
StreamClientCtx* api_streaming_get_client_by_id(ApiStreamingCtx* ctx, unsigned long id,
                                                StreamClientCtx*** iterator) {
    for (StreamClientCtx** p = &ctx->clients; *p != NULL; p = &(*p)->next) {
        if ((*p)->conn->id == id) {
            if (iterator != NULL) {
                *iterator = p;
            }
            return *p;
        }
    }
    return NULL;
}

size_t client_count(const ApiStreamingCtx* ctx) {
    size_t n = 0;
    for (const StreamClientCtx* client = ctx->clients; client != NULL; client = client->next) {
        n++;
    }
    return n;
}

uint8_t* counter_of(ApiStreamingCtx* ctx, GuiDisplayId display) {
    tovu_check(display == GuiDisplayIdFront || display == GuiDisplayIdBack);
    return display == GuiDisplayIdFront ? &ctx->front_clients_count : &ctx->back_clients_count;
}

void api_streaming_client_counter_increment(ApiStreamingCtx* ctx, GuiDisplayId display) {
    uint8_t* count = counter_of(ctx, display);
    tovu_check(*count < API_STREAMING_CLIENTS_MAX);
    (*count)++;
}

void api_streaming_client_counter_decrement(ApiStreamingCtx* ctx, GuiDisplayId display) {
    uint8_t* count = counter_of(ctx, display);
    tovu_check(*count > 0);
    (*count)--;
}

// A client moves to `display` from the other one.
void api_streaming_client_counter_move(ApiStreamingCtx* ctx, GuiDisplayId display) {
    api_streaming_client_counter_decrement(
        ctx, display == GuiDisplayIdFront ? GuiDisplayIdBack : GuiDisplayIdFront);
    api_streaming_client_counter_increment(ctx, display);
}

void update_mode(ApiStreamingCtx* ctx) {
    ctx->mode = ctx->front_clients_count != 0 && ctx->back_clients_count != 0
                    ? ApiStreamingModeDualScreen
                    : ApiStreamingModeSingleScreen;
}

// The display of the next frame ("FrameUpd"); unchanged when the mutex does not come in time.
// When it changes, the buffer holds no frame of it until the next capture: a wake-up handled
// late in between sends nothing rather than the other display's frame.
void api_streaming_update_display_id(ApiStreamingCtx* ctx) {
    if (!try_lock(ctx)) {
        return;
    }
    GuiDisplayId previous = ctx->display_id;
    switch (ctx->mode) {
        case ApiStreamingModeDualScreen:
            ctx->display_id =
                ctx->display_id == GuiDisplayIdFront ? GuiDisplayIdBack : GuiDisplayIdFront;
            break;
        case ApiStreamingModeSingleScreen:
            ctx->display_id =
                ctx->front_clients_count > 0 ? GuiDisplayIdFront : GuiDisplayIdBack;
            break;
        case ApiStreamingModeIdle:
            break;
    }
    if (ctx->display_id != previous) {
        ctx->frame_size = 0;
    }
    unlock(ctx);
}

// One cycle's capture and encoding of the context's display, under the mutex.
void capture_and_wake(ApiStreamingCtx* ctx) {
    GuiDisplayId display = ctx->display_id;
    bool front = display == GuiDisplayIdFront;
    size_t size = front ? kFrontFrameSize : API_STREAMING_RAW_SIZE;
    gui_lock(ctx->gui);
    const uint8_t* buffer = gui_display_get_frame_buffer(ctx->gui, display);
    if (front) {
        memcpy(ctx->raw_buffer, buffer, size);
    } else {
        back_buffer_l8_to_l4(buffer, ctx->raw_buffer, kBackPixels);
    }
    gui_unlock(ctx->gui);
    bool encoded = rle_compress(ctx->raw_buffer, size, ctx->compressed_buffer,
                                API_STREAMING_COMPRESSED_SIZE, front ? kFrontBlock : kBackBlock,
                                &ctx->frame_size);
    if (!encoded) {
        return; // too large to send: the clients keep the previous frame
    }
    struct mg_mgr* mgr = web_srv_get_mgr();
    for (StreamClientCtx* client = ctx->clients; client != NULL; client = client->next) {
        if (client->display_id == display) {
            // A full wake-up queue drops this frame for the client: the next one comes
            (void)mg_wakeup(mgr, client->conn->id, NULL, 0);
        }
    }
}

int32_t api_streaming_frame_update_thread(void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    auto* network = static_cast<Network*>(tovu_record_open(RECORD_NETWORK));
    network_init_current_thread(network);
    while (!__atomic_load_n(&ctx->stop, __ATOMIC_ACQUIRE)) {
        if (!try_lock(ctx)) {
            continue;
        }
        capture_and_wake(ctx);
        unlock(ctx);
        tovu_delay_ms(API_STREAMING_FRAME_PERIOD_MS);
        api_streaming_update_display_id(ctx);
        memset(ctx->raw_buffer, 0, API_STREAMING_RAW_SIZE);
    }
    network_deinit_current_thread(network);
    tovu_record_close(RECORD_NETWORK);
    return 0;
}

void api_streaming_frame_update_thread_start(ApiStreamingCtx* ctx) {
    ctx->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    ctx->raw_buffer = static_cast<uint8_t*>(malloc(API_STREAMING_RAW_SIZE));
    ctx->compressed_buffer = static_cast<uint8_t*>(malloc(API_STREAMING_COMPRESSED_SIZE));
    ctx->frame_size = 0;
    __atomic_store_n(&ctx->stop, false, __ATOMIC_RELEASE);
    tovu_thread_start(ctx->thread);
    TOVU_LOG_D(TAG, "%s started", kThreadName);
}

void api_streaming_frame_update_thread_stop(ApiStreamingCtx* ctx) {
    if (ctx->gui == NULL) {
        return; // not running
    }
    __atomic_store_n(&ctx->stop, true, __ATOMIC_RELEASE);
    tovu_thread_join(ctx->thread);
    tovu_record_close(RECORD_GUI);
    ctx->gui = NULL;
    free(ctx->raw_buffer);
    free(ctx->compressed_buffer);
    ctx->raw_buffer = NULL;
    ctx->compressed_buffer = NULL;
    ctx->frame_size = 0;
    TOVU_LOG_D(TAG, "%s stopped", kThreadName);
}

// Web server thread, every API_STREAMING_HEARTBEAT_MS per client.
void api_streaming_client_heartbeat_timer_callback(void* arg) {
    auto* client = static_cast<StreamClientCtx*>(arg);
    if (client->state == StreamClientStateWaitingPong ||
        client->state == StreamClientStateInvalid) {
        client->state = StreamClientStateInvalid;
    } else {
        client->state = StreamClientStateRequestingPing;
    }
    if (!mg_wakeup(client->conn->mgr, client->conn->id, NULL, 0)) {
        TOVU_LOG_W(TAG, "Heartbeat wake-up of %lu dropped", client->conn->id);
    }
}

void api_streaming_client_connection_open(struct mg_connection* c) {
    ConnectionContext* record = web_srv_connection_context(c);
    auto* ctx = static_cast<ApiStreamingCtx*>(record->context);
    tovu_check(ctx != NULL);
    StreamClientCtx* client = api_streaming_client_alloc(record, c);
    client->heartbeat_timer = mg_timer_add(c->mgr, API_STREAMING_HEARTBEAT_MS, MG_TIMER_REPEAT,
                                           api_streaming_client_heartbeat_timer_callback, client);
    if (client->heartbeat_timer == NULL) {
        TOVU_LOG_E(TAG, "No heartbeat for %lu: closing it", c->id);
        free(client);
        c->is_closing = 1;
        return;
    }
    if (ctx->clients == NULL) {
        api_streaming_frame_update_thread_start(ctx);
    }
    lock(ctx);
    client->next = ctx->clients;
    ctx->clients = client;
    unlock(ctx);
    TOVU_LOG_I(TAG, "Client %lu connected", c->id);
}

// The display a text message asks for: its "display" number's low byte, 2 when it has none
// (or the number is not one an integer holds).
uint8_t requested_display(struct mg_str text) {
    double value = 0;
    if (!mg_json_get_num(text, "$.display", &value) || !isfinite(value) ||
        fabs(value) >= 9.2e18) {
        return GuiDisplayIdMax;
    }
    return (uint8_t)(int64_t)value;
}

void choose_display(ApiStreamingCtx* ctx, struct mg_connection* c, StreamClientCtx* client,
                    uint8_t requested) {
    if (requested != GuiDisplayIdFront && requested != GuiDisplayIdBack) {
        send_text(c, kWrongDisplay);
        return;
    }
    GuiDisplayId display = (GuiDisplayId)requested;
    const char* answer = NULL;
    lock(ctx);
    if (client->state == StreamClientStateActive) {
        if (client->display_id == display) {
            answer = kSameScreen;
        } else {
            api_streaming_client_counter_move(ctx, display);
            answer = kChangeScreen;
        }
    } else if (client->state == StreamClientStateIdle) {
        api_streaming_client_counter_increment(ctx, display);
        answer = kStartStreaming;
    } else {
        answer = kUnknownState;
    }
    if (answer == kChangeScreen || answer == kStartStreaming) {
        client->display_id = display;
        client->state = StreamClientStateActive;
        update_mode(ctx);
    }
    unlock(ctx);
    send_text(c, answer);
}

void api_streaming_client_on_message(struct mg_connection* c, struct mg_ws_message* wm) {
    auto* ctx = static_cast<ApiStreamingCtx*>(web_srv_connection_context(c)->context);
    tovu_check(ctx != NULL);
    StreamClientCtx* client = api_streaming_get_client_by_id(ctx, c->id, NULL);
    if (client == NULL) {
        return;
    }
    if ((wm->flags & 9U) == 9U || (wm->flags & 0x0AU) == 0x0AU) {
        // A ping or a pong: the client is alive
        client->state = client->display_id == GuiDisplayIdMax ? StreamClientStateIdle
                                                              : StreamClientStateActive;
        client->heartbeat_timer->expire = mg_millis() + API_STREAMING_HEARTBEAT_MS;
    } else if (wm->flags & 1U) {
        choose_display(ctx, c, client, requested_display(wm->data));
    }
    // Binary messages are ignored
}

void api_streaming_client_send_frame(struct mg_connection* c, const void* data, size_t length) {
    (void)data;
    (void)length;
    auto* ctx = static_cast<ApiStreamingCtx*>(web_srv_connection_context(c)->context);
    tovu_check(ctx != NULL);
    StreamClientCtx* client = api_streaming_get_client_by_id(ctx, c->id, NULL);
    if (client == NULL) {
        return;
    }
    switch (client->state) {
        case StreamClientStateActive:
            // A client that has not taken its previous frame yet gets none: what waits to be
            // sent stays one frame, however long it does not read
            if (c->send.len > 0 || !try_lock(ctx)) {
                break;
            }
            if (client->display_id == ctx->display_id && ctx->frame_size > 0) {
                mg_ws_send(c, ctx->compressed_buffer, ctx->frame_size, WEBSOCKET_OP_BINARY);
            }
            unlock(ctx);
            break;
        case StreamClientStateRequestingPing:
            client->state = StreamClientStateWaitingPong;
            mg_ws_send(c, "", 0, WEBSOCKET_OP_PING);
            break;
        case StreamClientStateInvalid:
            TOVU_LOG_W(TAG, "Client %lu did not answer the heartbeat: closing it", c->id);
            c->is_closing = 1;
            break;
        case StreamClientStateIdle:
        case StreamClientStateWaitingPong:
            break;
    }
}

void clear_record(ConnectionContext* record) {
    record->on_open = NULL;
    record->on_message = NULL;
    record->on_close = NULL;
    record->on_wakeup = NULL;
}

void api_streaming_client_connection_close(struct mg_connection* c) {
    ConnectionContext* record = web_srv_connection_context(c);
    auto* ctx = static_cast<ApiStreamingCtx*>(record->context);
    tovu_check(ctx != NULL);
    StreamClientCtx** link = NULL;
    StreamClientCtx* client = api_streaming_get_client_by_id(ctx, c->id, &link);
    if (client != NULL) {
        lock(ctx);
        *link = client->next;
        if (client->display_id != GuiDisplayIdMax) {
            api_streaming_client_counter_decrement(ctx, client->display_id);
        }
        update_mode(ctx);
        unlock(ctx);
        api_streaming_client_free(client);
        TOVU_LOG_I(TAG, "Client %lu closed", c->id);
        if (ctx->clients == NULL) {
            api_streaming_frame_update_thread_stop(ctx);
        }
    }
    clear_record(record);
}

} // namespace

void* http_api_streaming_ws_alloc(void) {
    auto* ctx = static_cast<ApiStreamingCtx*>(calloc(1, sizeof(ApiStreamingCtx)));
    ctx->mode = ApiStreamingModeIdle;
    ctx->display_id = GuiDisplayIdFront;
    ctx->mutex = tovu_mutex_alloc(TovuMutexTypeNormal);
    ctx->thread =
        tovu_thread_alloc_ex(kThreadName, kThreadStack, api_streaming_frame_update_thread, ctx);
    return ctx;
}

void http_api_streaming_ws_free(void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    while (ctx->clients != NULL) {
        StreamClientCtx* client = ctx->clients;
        ctx->clients = client->next;
        api_streaming_client_free(client);
    }
    api_streaming_frame_update_thread_stop(ctx);
    tovu_thread_free(ctx->thread);
    tovu_mutex_free(ctx->mutex);
    free(ctx);
}

bool http_api_streaming_ws_callback(const TovuString* path, struct mg_connection* c,
                                    struct mg_http_message* hm, void* context) {
    if (!tovu_string_empty(path)) {
        return false;
    }
    tovu_check(context != NULL);
    if (mg_http_get_header(hm, "Sec-WebSocket-Key") == NULL) {
        return false;
    }
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    if (client_count(ctx) >= API_STREAMING_CLIENTS_MAX) {
        http_reply_error(c, 400, "Exceed max clients count");
        return true;
    }
    ConnectionContext* record = web_srv_connection_context(c);
    record->on_open = api_streaming_client_connection_open;
    record->on_message = api_streaming_client_on_message;
    record->on_close = api_streaming_client_connection_close;
    record->on_wakeup = api_streaming_client_send_frame;
    record->context = ctx;
    mg_ws_upgrade(c, hm, NULL);
    if (!c->is_websocket) {
        // Refused (a malformed key): the connection stays HTTP, where the first slot would be
        // taken for an upload's data callback, and ends without a client
        clear_record(record);
    }
    return true;
}
