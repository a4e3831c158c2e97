// The WebSocket test route: an echo of text messages and a tick a second per client. The tick's
// kernel timer runs in the timer thread, which never touches a connection: it only asks the
// library to wake the connection by its id, and the connection sends "Tick" in the web thread.

#include "http_websocket.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/timer.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define TAG "WsTest"

namespace {

struct WsClientCtx {
    struct mg_connection* conn;
    TovuTimer* test_tmr;
    WsClientCtx* next;
};

struct WsTestCtx {
    WsClientCtx* clients;
};

const char kTick[] = "Tick";

size_t client_count(const WsTestCtx* ctx) {
    size_t n = 0;
    for (const WsClientCtx* client = ctx->clients; client != NULL; client = client->next) {
        n++;
    }
    return n;
}

// Kernel timer thread: the connection's id is the timer's context.
void websocket_test_async_tmr_cb(void* context) {
    unsigned long id = (unsigned long)(uintptr_t)context;
    if (!mg_wakeup(web_srv_get_mgr(), id, kTick, sizeof kTick - 1)) {
        TOVU_LOG_W(TAG, "Wakeup of %lu dropped", id);
    }
}

void websocket_test_on_open(struct mg_connection* c) {
    (void)c;
    TOVU_LOG_I(TAG, "Open");
}

void websocket_test_on_wakeup(struct mg_connection* c, const void* data, size_t length) {
    TOVU_LOG_I(TAG, "Wakeup");
    mg_ws_send(c, data, length, WEBSOCKET_OP_TEXT);
}

void websocket_test_on_message(struct mg_connection* c, struct mg_ws_message* wm) {
    TOVU_LOG_I(TAG, "Msg flags: %02X len: %u", wm->flags, (unsigned)wm->data.len);
    // Text messages only (the opcode, not bit 0 alone, which a ping's flags also have)
    if ((wm->flags & 0x0F) == WEBSOCKET_OP_TEXT) {
        TOVU_LOG_I(TAG, "%.*s", (int)wm->data.len, wm->data.buf);
        mg_ws_send(c, wm->data.buf, wm->data.len, WEBSOCKET_OP_TEXT);
    }
}

// Removes the connection's client (its tick's timer too) and its callbacks.
void websocket_test_forget(struct mg_connection* c) {
    ConnectionContext* record = web_srv_connection_context(c);
    WsTestCtx* ctx = (WsTestCtx*)record->context;
    tovu_check(ctx != NULL);
    for (WsClientCtx** p = &ctx->clients; *p != NULL; p = &(*p)->next) {
        WsClientCtx* client = *p;
        if (client->conn == c) {
            tovu_timer_free(client->test_tmr);
            *p = client->next;
            free(client);
            break;
        }
    }
    record->on_open = NULL;
    record->on_message = NULL;
    record->on_close = NULL;
    record->on_wakeup = NULL;
}

void websocket_test_on_close(struct mg_connection* c) {
    websocket_test_forget(c);
    TOVU_LOG_I(TAG, "Close");
}

} // namespace

void* http_websocket_alloc(void) {
    return calloc(1, sizeof(WsTestCtx));
}

void http_websocket_free(void* context) {
    WsTestCtx* ctx = (WsTestCtx*)context;
    while (ctx->clients != NULL) {
        WsClientCtx* client = ctx->clients;
        ctx->clients = client->next;
        tovu_timer_free(client->test_tmr);
        free(client);
    }
    free(ctx);
}

bool http_websocket_callback(const TovuString* path, struct mg_connection* c,
                             struct mg_http_message* hm, void* context) {
    if (!tovu_string_empty(path)) {
        return false;
    }
    tovu_check(context != NULL);
    if (mg_http_get_header(hm, "Sec-WebSocket-Key") == NULL) {
        return false; // for the static route
    }
    WsTestCtx* ctx = (WsTestCtx*)context;
    if (client_count(ctx) >= WS_TEST_CLIENTS_MAX) {
        http_reply_error(c, 400, "Exceed max clients count");
        return true;
    }
    // The tick's timer first: a client whose timer cannot run is refused before the upgrade
    TovuTimer* timer = tovu_timer_alloc(websocket_test_async_tmr_cb, TovuTimerTypePeriodic,
                                        (void*)(uintptr_t)c->id);
    if (tovu_timer_start(timer, tovu_ms_to_ticks(WS_TEST_TICK_MS)) != TovuStatusOk) {
        tovu_timer_free(timer);
        TOVU_LOG_E(TAG, "Timer not started, client refused");
        http_reply_error(c, 503, "Service Unavailable");
        return true;
    }
    WsClientCtx* client = (WsClientCtx*)calloc(1, sizeof *client);
    client->conn = c;
    client->test_tmr = timer;
    client->next = ctx->clients;
    ctx->clients = client;

    ConnectionContext* record = web_srv_connection_context(c);
    record->on_open = websocket_test_on_open;
    record->on_message = websocket_test_on_message;
    record->on_close = websocket_test_on_close;
    record->on_wakeup = websocket_test_on_wakeup;
    record->context = ctx;
    mg_ws_upgrade(c, hm, NULL);
    if (!c->is_websocket) {
        // Refused (a malformed key, answered 426): the connection stays HTTP, where the first
        // slot is an upload's data callback, so it ends with neither a client nor callbacks
        websocket_test_forget(c);
    }
    return true;
}
