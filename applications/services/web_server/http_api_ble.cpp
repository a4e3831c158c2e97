// Bluetooth on and off over the API.

#include "http_api_ble.h"

#include "ble.h"

#include "tovu/core/check.h"
#include "tovu/core/record.h"

#include <stdlib.h>

namespace {

// The rows give no alloc, free or header callback, so both switches act at the request stage and
// keep no state of their own.
const HttpHandler handlers_ble[] = {
    {"enable", "POST", HttpHandlerCustom, {.custom = {NULL, NULL, api_ble_enable_callback, NULL}}},
    {"disable", "POST", HttpHandlerCustom,
     {.custom = {NULL, NULL, api_ble_disable_callback, NULL}}},
};

// Runs the switch (the service waits a bounded time for the co-processor's answer) and replies.
bool ble_switch(const TovuString* path, struct mg_connection* c, bool (*call)(Ble*),
                const char* failure) {
    // Checked before the service is touched: a longer path such as "enable/x" returns false
    // without switching anything.
    if (!tovu_string_empty(path)) {
        return false;
    }
    // The record stays open for the whole call, so the handle is valid while the service works.
    // The reply waits for the result, and this thread serves nothing else meanwhile.
    bool done = call((Ble*)tovu_record_open(RECORD_BLE));
    tovu_record_close(RECORD_BLE);
    if (done) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, 404, failure);
    }
    return true;
}

} // namespace

void* http_api_ble_alloc(void) {
    ApiBleCtx* ctx = (ApiBleCtx*)calloc(1, sizeof *ctx);
    tovu_check(ctx != NULL);
    // handlers_ble is a true array here, so the division gives its row count and follows added
    // rows.
    http_handler_add_table(&ctx->handlers, handlers_ble, sizeof handlers_ble / sizeof handlers_ble[0]);
    return ctx;
}

void http_api_ble_free(void* context) {
    ApiBleCtx* ctx = (ApiBleCtx*)context;
    // Comes before free(ctx) because the list is stored inside ctx.
    http_handler_list_free(&ctx->handlers);
    free(ctx);
}

bool http_api_ble_callback(const TovuString* path, struct mg_connection* c,
                           struct mg_http_message* hm, void* context) {
    return http_handle_request(path, &((ApiBleCtx*)context)->handlers, c, hm);
}

bool api_ble_enable_callback(const TovuString* path, struct mg_connection* c,
                             struct mg_http_message* hm, void* context) {
    (void)hm;
    (void)context;
    // ble_start and ble_stop share one signature, so ble_switch can run either.
    return ble_switch(path, c, ble_start, "Unable to start BLE");
}

bool api_ble_disable_callback(const TovuString* path, struct mg_connection* c,
                              struct mg_http_message* hm, void* context) {
    (void)hm;
    (void)context;
    return ble_switch(path, c, ble_stop, "Unable to stop BLE");
}
