// The web server's thread "WebSrv": the networking library's manager on port 80 with the root
// routes, polled for ever.

#include "web_server.h"

#include "network.h"

#include "tovu/core/log.h"
#include "tovu/core/record.h"

#define TAG "WebSrv"

namespace {

// Log level of the networking library: errors and information.
constexpr int WEB_SRV_LOG_LEVEL = 2;
constexpr int WEB_SRV_POLL_MS = 1000;

struct WebServer {
    HttpHandlersList_t handlers; // the root routes, given to each connection as its data
    struct mg_mgr mgr;
};

WebServer web_server;

} // namespace

struct mg_mgr* web_srv_get_mgr(void) {
    return &web_server.mgr;
}

int32_t web_srv_start(void* p) {
    (void)p;
    Network* network = (Network*)tovu_record_open(RECORD_NETWORK);
    network_init_current_thread(network);

    mg_log_set(WEB_SRV_LOG_LEVEL);
    mg_mgr_init(&web_server.mgr);
    if (!mg_wakeup_init(&web_server.mgr)) {
        TOVU_LOG_E(TAG, "No wake-ups: other threads cannot reach connections");
    }
    http_handler_add_table(&web_server.handlers, handlers_root, handlers_root_count);
    if (mg_http_listen(&web_server.mgr, "http://0.0.0.0", http_event_handler, &web_server.handlers) ==
        NULL) {
        TOVU_LOG_E(TAG, "Cannot listen on port 80");
    } else {
        TOVU_LOG_I(TAG, "Listening on port 80");
    }
    for (;;) {
        mg_mgr_poll(&web_server.mgr, WEB_SRV_POLL_MS);
    }
    return 0;
}
