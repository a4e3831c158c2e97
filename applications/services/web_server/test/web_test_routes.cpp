// Root routes of the web server's test build (dolv-sim-web): rows that show the dispatch rules
// to real clients, ahead of the firmware's own API and static routes. This object defines the root
// table, so the library's own is not linked.

#include "http_api.h"

#include <stdlib.h>
#include <string.h>

namespace {

// A leaf: answers only its own path.
bool leaf_request(const TovuString* path, struct mg_connection* c, struct mg_http_message* hm,
                  void* context) {
    (void)hm;
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    mg_http_reply(c, 200, HTTP_CORS_HEADERS, "leaf\n");
    return true;
}

// A prefix with a context of its own: tells what reached it.
void* prefix_alloc(void) {
    return calloc(1, sizeof(unsigned));
}

void prefix_free(void* context) {
    free(context);
}

bool prefix_request(const TovuString* path, struct mg_connection* c, struct mg_http_message* hm,
                    void* context) {
    unsigned* calls = (unsigned*)context;
    ++*calls;
    mg_http_reply(c, 200, HTTP_CORS_HEADERS, "prefix rest=[%s] method=%.*s calls=%u body=%lu\n",
                  tovu_string_get_cstr(path), (int)hm->method.len, hm->method.buf, *calls,
                  (unsigned long)hm->body.len);
    return true;
}

// Answers at the header stage, before the body; its request stage would answer otherwise.
bool header_headers(const TovuString* path, struct mg_connection* c, struct mg_http_message* hm,
                    void* context) {
    (void)path;
    (void)hm;
    (void)context;
    mg_http_reply(c, 200, HTTP_CORS_HEADERS "Connection: close\r\n", "header stage\n");
    c->is_draining = 1;
    return true;
}

bool stage_request(const TovuString* path, struct mg_connection* c, struct mg_http_message* hm,
                   void* context) {
    (void)path;
    (void)hm;
    (void)context;
    mg_http_reply(c, 200, HTTP_CORS_HEADERS, "request stage\n");
    return true;
}

// An upload: takes the connection over at the header stage and counts the body's bytes.
struct Upload {
    unsigned long expected;
    unsigned long received;
    unsigned long reads;
};

void upload_data(struct mg_connection* c, struct mg_iobuf* recv) {
    Upload* up = (Upload*)web_srv_connection_context(c)->context;
    up->received += (unsigned long)recv->len;
    up->reads++;
    mg_iobuf_del(recv, 0, recv->len);
    if (up->received >= up->expected && !c->is_draining) {
        mg_http_reply(c, 200, HTTP_CORS_HEADERS "Connection: close\r\n", "took %lu\n",
                      up->received);
        c->is_draining = 1;
    }
}

void upload_close(struct mg_connection* c) {
    ConnectionContext* ctx = web_srv_connection_context(c);
    free(ctx->context);
    memset(ctx, 0, sizeof *ctx);
}

bool upload_headers(const TovuString* path, struct mg_connection* c, struct mg_http_message* hm,
                    void* context) {
    (void)path;
    (void)context;
    struct mg_str* length = mg_http_get_header(hm, "content-length");
    Upload* up = (Upload*)calloc(1, sizeof *up);
    if (length == NULL || up == NULL) {
        free(up);
        mg_http_reply(c, 411, HTTP_CORS_HEADERS "Connection: close\r\n", "length required\n");
        c->is_draining = 1;
        return true;
    }
    up->expected = strtoul(length->buf, NULL, 10);
    ConnectionContext* ctx = web_srv_connection_context(c);
    ctx->on_data = upload_data;
    ctx->on_close = upload_close;
    ctx->context = up;
    mg_iobuf_del(&c->recv, 0, hm->head.len);
    c->pfn = NULL;
    upload_data(c, &c->recv);
    return true;
}

bool upload_request(const TovuString* path, struct mg_connection* c, struct mg_http_message* hm,
                    void* context) {
    (void)path;
    (void)hm;
    (void)context;
    mg_http_reply(c, 200, HTTP_CORS_HEADERS, "message event after the take-over\n");
    return true;
}

} // namespace

const HttpHandler handlers_root[] = {
    {"/t/leaf", "GET", HttpHandlerCustom, {.custom = {NULL, NULL, leaf_request, NULL}}},
    {"/t/pre", "*", HttpHandlerCustom,
     {.custom = {prefix_alloc, prefix_free, prefix_request, NULL}}},
    {"/t/stage", "POST", HttpHandlerCustom,
     {.custom = {NULL, NULL, stage_request, header_headers}}},
    {"/t/upload", "P*", HttpHandlerCustom,
     {.custom = {NULL, NULL, upload_request, upload_headers}}},
    {"/t/file", "GET", HttpHandlerFile,
     {.file = {"/ext/apps_assets/dolv/sounds/session_completed.snd", "snd=audio/x-dolv-pcm",
               HTTP_CORS_HEADERS}}},
    {"/api", "*", HttpHandlerCustom,
     {.custom = {http_api_root_alloc, http_api_root_free, http_api_root_callback,
                 http_api_root_hdr_callback}}},
    {"/api", "OPTIONS", HttpHandlerCustom,
     {.custom = {NULL, NULL, http_api_options_callback, NULL}}},
    {"", "GET", HttpHandlerDir, {.file = {"/assets/www/", NULL, HTTP_CORS_HEADERS}}},
};

const size_t handlers_root_count = sizeof handlers_root / sizeof handlers_root[0];
