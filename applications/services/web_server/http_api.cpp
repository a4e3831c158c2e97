// The API's root: who may use it (the access setting, shared with the TCP command line), which
// API versions it answers, the version query, the access endpoint and the OPTIONS answer.

#include "http_api.h"
#include "http_api_display.h"

#include "api_access.h"
#include "http_api_assets.h"
#include "http_api_storage.h"
#include "http_api_audio.h"
#include "http_api_ble.h"
#include "http_api_input.h"
#include "http_api_status.h"
#include "http_api_streaming.h"
#include "http_api_update.h"
#include "http_api_wifi.h"
#include "usb_network.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <stdlib.h>
#include <string.h>

#define TAG "HttpApi"

namespace {

// Context of the "/api" row. It owns the handler list, while the access setting is shared through
// its record and usb_network is borrowed.
struct ApiRootCtx {
    HttpHandlersList_t handlers;
    ApiAccess* access; // the device's one setting, published as a record
    UsbNetwork* usb_network;
};

// Query variables whose values are secrets: logged masked.
const char* const kSecretVariables[] = {"key", "x-api-token"};
// Fixed in length, so the log does not reveal how long the secret was.
const char* const kMask = "***";

// name points into the query and has no NUL, so the lengths are compared first; "keys" does not
// match "key", but "Key" does.
bool is_secret_variable(const char* name, size_t length) {
    for (const char* secret : kSecretVariables) {
        if (strlen(secret) == length && mg_ncasecmp(name, secret, length) == 0) {
            return true;
        }
    }
    return false;
}

// The query with the value of every secret variable replaced by the mask.
TovuString* masked_query(struct mg_str query) {
    // Walks the query pair by pair. For "key=abc&mode=x" the first pair ends at the "&", shown_end
    // lands just after the "=", and the output becomes "key=***&mode=x". The caller frees the
    // returned string.
    TovuString* out = tovu_string_alloc();
    tovu_string_reserve(out, query.len + 1);
    const char* p = query.buf;
    const char* end = query.buf + query.len;
    while (p < end) {
        const char* amp = (const char*)memchr(p, '&', (size_t)(end - p));
        const char* pair_end = amp != NULL ? amp : end;
        // The search stops at pair_end, so a name without "=" cannot pick up the "=" of the next
        // pair.
        const char* eq = (const char*)memchr(p, '=', (size_t)(pair_end - p));
        const char* shown_end = pair_end;
        if (eq != NULL && is_secret_variable(p, (size_t)(eq - p))) {
            shown_end = eq + 1;
        }
        for (const char* q = p; q < shown_end; q++) {
            tovu_string_push_back(out, *q);
        }
        // Equal ends mean nothing was cut: the pair is not secret, or its value is empty as in
        // "key=&a=1", which gets no mask.
        if (shown_end != pair_end) {
            tovu_string_cat_str(out, kMask);
        }
        if (amp != NULL) {
            tovu_string_push_back(out, '&');
        }
        p = pair_end + 1;
    }
    return out;
}

void log_request(struct mg_http_message* hm) {
    // mg_str pieces are not NUL-terminated, hence "%.*s" with an int length.
    TOVU_LOG_D(TAG, "%.*s %.*s", (int)hm->method.len, hm->method.buf, (int)hm->uri.len,
               hm->uri.buf);
    if (hm->query.len > 0) {
        TovuString* query = masked_query(hm->query);
        TOVU_LOG_D(TAG, "Query %s", tovu_string_get_cstr(query));
        tovu_string_free(query);
    }
}

// The access check and the version gate both use this test to choose between the query and a
// header as the source of their value.
bool is_websocket_upgrade(struct mg_http_message* hm) {
    return mg_strcmp(hm->method, mg_str("GET")) == 0 &&
           mg_http_get_header(hm, "Sec-WebSocket-Key") != NULL;
}

// A refusal at the header stage: the reply, then the connection closes after it. The request
// head leaves the receive buffer and the HTTP parsing is detached, so no message event follows
// (hm points into the buffer and is not used after).
void refuse(struct mg_connection* c, struct mg_http_message* hm, int status, const char* message) {
    mg_http_reply(c, status, HTTP_JSON_HEADERS "Connection: close\r\n", "{\"error\":\"%s\"}\n",
                  message);
    // The head need not start at the front of the buffer. If it lay before the buffer, the
    // subtraction would wrap to a huge size_t and the test would skip the deletion.
    size_t offset = (size_t)((const unsigned char*)hm->head.buf - c->recv.buf);
    if (offset <= c->recv.len) {
        mg_iobuf_del(&c->recv, offset, hm->head.len);
    }
    // pfn is Mongoose's protocol handler; without it, bytes that still arrive are not parsed as
    // HTTP. Draining lets the queued reply go out first, which is_closing would cut off.
    c->pfn = NULL;
    c->is_draining = 1;
}

// Mongoose and lwIP both keep IPv4 addresses in network byte order, so the four bytes are copied
// unswapped. Callers must rule out IPv6 first.
void ip4_of(const struct mg_addr* addr, ip4_addr_t* ip) {
    memcpy(&ip->addr, addr->ip, sizeof ip->addr);
}

// Tries the address pair first, then the access setting, so a peer accepted by its addresses needs
// no token in any mode. It sends nothing itself; the caller answers false with 403.
bool http_api_is_access_allowed(ApiRootCtx* ctx, struct mg_connection* c,
                                struct mg_http_message* hm) {
    if (!c->loc.is_ip6 && !c->rem.is_ip6) {
        ip4_addr_t local;
        ip4_addr_t remote;
        ip4_of(&c->loc, &local);
        ip4_of(&c->rem, &remote);
        if (usb_network_is_trusted_peer(ctx->usb_network, &local, &remote)) {
            return true;
        }
    }
    switch (api_access_get_mode(ctx->access)) {
        case ApiAccessEnabled:
            return true;
        case ApiAccessKeyRequired: {
            // An upgrade carries its token in the query (browsers cannot add headers to it)
            if (is_websocket_upgrade(hm)) {
                char token[HTTP_API_QUERY_TOKEN_MAX + 1];
                // Returns the decoded length, or a negative number when the variable is absent or
                // does not fit. The limit is 10, so an 11-character token gives -3 and is never
                // compared.
                int n = mg_http_get_var(&hm->query, "x-api-token", token, sizeof token);
                bool allowed = n >= 0 && api_access_key_matches(ctx->access, token, (size_t)n);
                memset(token, 0, sizeof token);
                return allowed;
            }
            struct mg_str* token = mg_http_get_header(hm, "X-API-Token");
            return token != NULL && api_access_key_matches(ctx->access, token->buf, token->len);
        }
        // A mode without a case of its own keeps the client out, including one added to the enum
        // later.
        default:
            return false;
    }
}

// The major number of a version text: the digits before the first "."; false when they are
// none, not all digits, or more than a byte holds.
bool parse_major(struct mg_str version, unsigned* major) {
    const char* dot = (const char*)memchr(version.buf, '.', version.len);
    // The text may lack a NUL, so the search is bounded by its length. Without a "." the whole
    // text is the major number: "0" and "0.3.1" both give 0.
    size_t length = dot != NULL ? (size_t)(dot - version.buf) : version.len;
    if (length == 0) {
        return false;
    }
    unsigned value = 0;
    for (size_t i = 0; i < length; i++) {
        char ch = version.buf[i];
        if (ch < '0' || ch > '9') {
            return false;
        }
        value = value * 10U + (unsigned)(ch - '0');
        // Tested after each digit, so value is at most 255 before the next multiplication and
        // cannot overflow: "256" fails at its third digit, 25 * 10 + 6.
        if (value > UINT8_MAX) {
            return false;
        }
    }
    *major = value;
    return true;
}

// A client that names no version passes; a different major number gets 405 and an unreadable one
// 400. After false the reply is already queued and hm must not be used, because refuse removed the
// request head.
bool http_api_is_version_allowed(struct mg_connection* c, struct mg_http_message* hm) {
    char text[HTTP_API_QUERY_VERSION_MAX + 1];
    struct mg_str version;
    if (is_websocket_upgrade(hm)) {
        int n = mg_http_get_var(&hm->query, "x-api-sem-ver", text, sizeof text);
        if (n <= 0) {
            return true; // none, empty or too long
        }
        // version points into text, which is declared outside this block so that it is still alive
        // for parse_major.
        version = mg_str_n(text, (size_t)n);
    } else {
        struct mg_str* header = mg_http_get_header(hm, "X-API-Sem-Ver");
        if (header == NULL) {
            return true;
        }
        version = *header;
    }
    // The version query answers whatever version a client speaks
    if (mg_match(hm->uri, mg_str("#/version"), NULL)) {
        return true;
    }
    unsigned major = 0;
    if (!parse_major(version, &major)) {
        refuse(c, hm, 400, "Bad Request");
        return false;
    }
    // Minor and patch are not compared: with major 0, "0.9" passes and "1.0" is refused.
    if (major != HTTP_API_VERSION_MAJOR) {
        refuse(c, hm, 405, "Incompatible API version");
        return false;
    }
    return true;
}

bool http_api_access_get_callback(ApiRootCtx* ctx, struct mg_connection* c) {
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"mode\":\"%s\",\"key_valid\":%s}\n",
                  api_access_mode_name(api_access_get_mode(ctx->access)),
                  api_access_is_key_valid(ctx->access) ? "true" : "false");
    return true;
}

bool http_api_access_set_callback(ApiRootCtx* ctx, struct mg_connection* c,
                                  struct mg_http_message* hm) {
    char mode[10 + 1];
    char key[API_ACCESS_KEY_LENGTH_MAX + 1];
    bool done = false;
    // A mode or key longer than the buffer does not fit (-3): refused like any other bad value
    int mode_length =
        hm->query.len > 0 ? mg_http_get_var(&hm->query, "mode", mode, sizeof mode) : -1;
    if (mode_length > 0) {
        // An absent key (-4) and an empty one (0) differ: the first passes NULL to api_access_set,
        // the second an empty string. For "mode=enabled", mode_length is 7 and key_length is -4,
        // so NULL goes through.
        int key_length = mg_http_get_var(&hm->query, "key", key, sizeof key);
        if (key_length >= 0) {
            done = api_access_set(ctx->access, mode, key);
        } else if (key_length == -4) {
            done = api_access_set(ctx->access, mode, NULL);
        }
    }
    memset(key, 0, sizeof key);
    if (done) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, 400, "Bad Request");
    }
    return true;
}

bool http_api_access_callback(ApiRootCtx* ctx, struct mg_connection* c,
                              struct mg_http_message* hm) {
    // Methods other than GET and POST, OPTIONS included, reach the final false with no reply sent.
    if (mg_strcmp(hm->method, mg_str("GET")) == 0) {
        return http_api_access_get_callback(ctx, c);
    }
    if (mg_strcmp(hm->method, mg_str("POST")) == 0) {
        return http_api_access_set_callback(ctx, c, hm);
    }
    return false;
}

} // namespace

void* http_api_root_alloc(void) {
    ApiRootCtx* ctx = (ApiRootCtx*)calloc(1, sizeof *ctx);
    tovu_check(ctx != NULL);
    http_handler_add_table(&ctx->handlers, handlers_api_root, handlers_api_root_count);
    ctx->usb_network = (UsbNetwork*)tovu_record_open(RECORD_USB_NETWORK);
    // The setting is allocated before its record is created, so whoever opens the record finds a
    // complete object.
    ctx->access = api_access_alloc(API_ACCESS_FILE);
    tovu_record_create(RECORD_API_ACCESS, ctx->access);
    return ctx;
}

// Undoes http_api_root_alloc. When tovu_record_destroy returns false, the ApiAccess stays
// allocated for its remaining user.
void http_api_root_free(void* context) {
    ApiRootCtx* ctx = (ApiRootCtx*)context;
    http_handler_list_free(&ctx->handlers);
    // The setting outlives the routes while the command line holds it
    if (tovu_record_destroy(RECORD_API_ACCESS)) {
        api_access_free(ctx->access);
    }
    tovu_record_close(RECORD_USB_NETWORK);
    free(ctx);
}

bool http_api_root_hdr_callback(const TovuString* path, struct mg_connection* c,
                                struct mg_http_message* hm, void* context) {
    ApiRootCtx* ctx = (ApiRootCtx*)context;
    log_request(hm);
    // Access is checked before the version, so a client without access gets 403 whatever version
    // it names. Each refusal returns at once, since hm is no longer usable.
    if (!http_api_is_access_allowed(ctx, c, hm)) {
        refuse(c, hm, 403, "Forbidden");
        return true;
    }
    if (!http_api_is_version_allowed(c, hm)) {
        return false; // refused and answered
    }
    return http_handle_headers(path, &ctx->handlers, c, hm);
}

bool http_api_root_callback(const TovuString* path, struct mg_connection* c,
                            struct mg_http_message* hm, void* context) {
    ApiRootCtx* ctx = (ApiRootCtx*)context;
    log_request(hm);
    if (tovu_string_equal_str(path, "access")) {
        return http_api_access_callback(ctx, c, hm);
    }
    return http_handle_request(path, &ctx->handlers, c, hm);
}

bool http_api_options_callback(const TovuString* path, struct mg_connection* c,
                               struct mg_http_message* hm, void* context) {
    (void)path;
    (void)hm;
    (void)context;
    mg_http_reply(c, 200, HTTP_CORS_HEADERS, "%s", "");
    return true;
}

bool http_api_version_callback(const TovuString* path, struct mg_connection* c,
                               struct mg_http_message* hm, void* context) {
    (void)hm;
    (void)context;
    // path holds what follows "version"; a remainder, as in "version/x", is not this endpoint.
    if (!tovu_string_empty(path)) {
        return false;
    }
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"api_semver\":\"%u.%u.%u\"}\n",
                  HTTP_API_VERSION_MAJOR, HTTP_API_VERSION_MINOR, HTTP_API_VERSION_PATCH);
    return true;
}

// The API's routes, in the order they are tried.
const HttpHandler handlers_api_root[] = {
    {"version", "GET", HttpHandlerCustom,
     {.custom = {NULL, NULL, http_api_version_callback, NULL}}},
    {"display", "*", HttpHandlerCustom,
     {.custom = {http_api_display_alloc, http_api_display_free, http_api_display_callback, NULL}}},
    {"screen", "*", HttpHandlerCustom,
     {.custom = {NULL, NULL, http_api_streaming_single_frame_callback, NULL}}},
    HTTP_API_STREAMING_ROW,
    {"assets", "*", HttpHandlerCustom,
     {.custom = {http_api_assets_alloc, http_api_assets_free, http_api_assets_callback,
                 http_api_assets_hdr_callback}}},
    {"storage", "*", HttpHandlerCustom,
     {.custom = {http_api_storage_alloc, http_api_storage_free, http_api_storage_callback,
                 http_api_storage_hdr_callback}}},
    HTTP_API_AUDIO_ROW,
    HTTP_API_INPUT_ROW,
    HTTP_API_STATUS_ROW,
    HTTP_API_BLE_ROW,
    {"wifi", "*", HttpHandlerCustom,
     {.custom = {http_api_wifi_alloc, http_api_wifi_free, http_api_wifi_callback, NULL}}},
    HTTP_API_UPDATE_ROW,
};

// Computed next to the definition because the header declares the array without a size, where
// sizeof cannot work.
const size_t handlers_api_root_count = sizeof handlers_api_root / sizeof handlers_api_root[0];
