// The debug application "HTTPS Test" (no screen): fetches the test site's page over HTTPS with the
// networking library's client, the server checked against the card's CA bundle and the URL's
// host, and logs the handshake, the whole answer or the error. The attempt ends with the answer,
// an error, the connection's close, after HTTPS_TEST_DEADLINE_MS, or when the loader asks the
// application to exit.

#include "fetch.h"
#include "mongoose.h"
#include "network.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <stdlib.h>

#define TAG "HttpsTest"

#ifndef HTTPS_TEST_URL
#error "HTTPS_TEST_URL names the test site's page (the build's DOLV_HTTPS_TEST_URL)"
#endif

namespace {

constexpr const char* kUrl = HTTPS_TEST_URL;
constexpr uint32_t kPollMs = 1000;
constexpr uint32_t HTTPS_TEST_DEADLINE_MS = 30000;

struct HttpTestApp {
    Network* network;
    struct mg_mgr mgr;
    bool done;
    volatile bool exit_requested; // the loader's exit signal came
};

// The loader's thread: the poll loop sees it within a poll.
bool https_test_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    HttpTestApp* app = static_cast<HttpTestApp*>(context);
    if (signal != TovuSignalExit) {
        return false;
    }
    app->exit_requested = true;
    return true;
}

void http_test_on_connect(struct mg_connection* c) {
    if (mg_url_is_ssl(kUrl)) {
        if (!fetch_tls_start(c, kUrl)) {
            TOVU_LOG_E(TAG, "Failed to read CA bundle from %s", FETCH_CA_BUNDLE_PATH);
            c->is_closing = 1;
            return;
        }
        if (c->is_closing) {
            return; // the error has been reported
        }
    }
    struct mg_str host = mg_url_host(kUrl);
    mg_printf(c, "GET %s HTTP/1.0\r\nHost: %.*s\r\n\r\n", mg_url_uri(kUrl), (int)host.len,
              host.buf);
}

void http_test_mg_handler(struct mg_connection* c, int ev, void* ev_data) {
    HttpTestApp* app = static_cast<HttpTestApp*>(c->fn_data);
    switch (ev) {
        case MG_EV_CONNECT:
            http_test_on_connect(c);
            break;
        case MG_EV_TLS_HS:
            TOVU_LOG_I(TAG, "TLS handshake successful");
            break;
        case MG_EV_HTTP_MSG: {
            struct mg_http_message* hm = static_cast<struct mg_http_message*>(ev_data);
            TOVU_LOG_I(TAG, "Data received: %.*s", (int)hm->message.len, hm->message.buf);
            c->is_closing = 1;
            app->done = true;
            break;
        }
        case MG_EV_ERROR:
            TOVU_LOG_E(TAG, "Error occurred: %s", static_cast<const char*>(ev_data));
            app->done = true;
            break;
        case MG_EV_CLOSE:
            app->done = true;
            break;
        default:
            break;
    }
}

} // namespace

int32_t https_test_app(void* args) {
    (void)args;
    HttpTestApp* app = static_cast<HttpTestApp*>(calloc(1, sizeof(HttpTestApp)));
    tovu_check(app != nullptr);
    tovu_thread_set_signal_callback(tovu_thread_get_current(), https_test_signal_callback, app);
    app->network = static_cast<Network*>(tovu_record_open(RECORD_NETWORK));
    network_init_current_thread(app->network);
    mg_mgr_init(&app->mgr);
    if (mg_http_connect(&app->mgr, kUrl, http_test_mg_handler, app) == nullptr) {
        TOVU_LOG_E(TAG, "Error occurred: %s", "the test site's URL cannot be connected to");
        app->done = true;
    }
    const uint32_t start = tovu_get_tick();
    while (!app->done && !app->exit_requested) {
        if (tovu_get_tick() - start >= tovu_ms_to_ticks(HTTPS_TEST_DEADLINE_MS)) {
            TOVU_LOG_E(TAG, "No answer within %lu s: giving up",
                       (unsigned long)(HTTPS_TEST_DEADLINE_MS / 1000));
            break;
        }
        mg_mgr_poll(&app->mgr, kPollMs);
    }
    if (app->exit_requested && !app->done) {
        TOVU_LOG_I(TAG, "Asked to exit: the attempt ends");
    }
    mg_mgr_free(&app->mgr);
    network_deinit_current_thread(app->network);
    tovu_record_close(RECORD_NETWORK);
    tovu_thread_set_signal_callback(tovu_thread_get_current(), nullptr, nullptr);
    free(app);
    return 0;
}
