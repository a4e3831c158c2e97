/**
 * @file http_websocket.h
 * The WebSocket test route "/ws_test", outside the API (no access or version check): once a
 * second a kernel timer wakes each client's connection, which then sends "Tick"; every text
 * message a client sends comes back. At most WS_TEST_CLIENTS_MAX clients at once. Web server
 * thread, except the timers' callbacks (kernel timer thread), which only queue a wake-up.
 */
#pragma once

#include "web_server.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WS_TEST_CLIENTS_MAX 4U
#define WS_TEST_TICK_MS 1000U

/** The route's context: its list of clients. */
void* http_websocket_alloc(void);
void http_websocket_free(void* context);

/** GET /ws_test: upgrades a request that asks for it (a fifth client gets 400); one without a
 *  "Sec-WebSocket-Key" header is left to the static route. */
bool http_websocket_callback(const TovuString* path, struct mg_connection* c,
                             struct mg_http_message* hm, void* context);

#ifdef __cplusplus
}
#endif
