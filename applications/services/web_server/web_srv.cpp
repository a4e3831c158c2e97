// The web server's route lists, their two walks and the library's events (the thread is in
// web_srv_main.cpp, so that what uses the walks needs none of the routes).

#include "web_server.h"

#include "mongoose_glue.h"
#include "network.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <stdlib.h>
#include <string.h>

// Turns the networking library's events into calls on route rows and on the callbacks each
// connection carries. A request walks the route list at the header stage and again as a whole
// message, and the first row that reports it handled ends each walk. A header callback may take
// the connection over by setting on_data in its record: reads then go there and the message event
// is ignored. The list travels as the connection's fn_data and must outlive every connection.
#define TAG "WebSrv"

// The record is laid over c->data, so a larger one would overwrite the fields of mg_connection
// that follow it.
static_assert(sizeof(ConnectionContext) <= MG_DATA_SIZE,
              "the connection's user-data area must hold its handler record");

namespace {

// The string of a piece of the request (NUL-free by the parser's rules).
TovuString* string_of(struct mg_str s) {
    TovuString* out = tovu_string_alloc();
    tovu_string_reserve(out, s.len + 1);
    // The piece points into the request's buffer and has no terminator, so it is copied by length.
    for (size_t i = 0; i < s.len; i++) {
        tovu_string_push_back(out, s.buf[i]);
    }
    return out;
}

// The row's method is a glob: "P*" takes both POST and PUT, "*" takes every method.
bool method_matches(const HttpHandler* h, struct mg_http_message* hm) {
    return mg_match(hm->method, mg_str(h->method), NULL);
}

// The path after the row's prefix and one "/" that follows it.
TovuString* remaining_path(const TovuString* path, const HttpHandler* h) {
    // For the row "/api" and the path "/api/a/b" this leaves "/a/b" and then "a/b"; for "/api"
    // alone it leaves "". Only one slash goes, so "/api//a" leaves "/a".
    TovuString* rest = tovu_string_alloc_set(path);
    tovu_string_right(rest, strlen(h->uri));
    if (!tovu_string_empty(rest) && tovu_string_get_char(rest, 0) == '/') {
        tovu_string_right(rest, 1);
    }
    return rest;
}

bool call_route(HttpHandlerCallback callback, const TovuString* path, const HttpHandlerInstance* i,
                struct mg_connection* c, struct mg_http_message* hm) {
    TovuString* rest = remaining_path(path, i->handler);
    bool handled = callback(rest, c, hm, i->context);
    // The rest lives only for the call, so a callback that needs it later must copy it.
    tovu_string_free(rest);
    return handled;
}

// The body length a request announces: false when it has none or it does not fit 64 bits.
bool announced_body(struct mg_http_message* hm, uint64_t* length) {
    struct mg_str* value = mg_http_get_header(hm, "Content-Length");
    if (value == NULL || value->len == 0) {
        return false;
    }
    uint64_t n = 0;
    for (size_t i = 0; i < value->len; i++) {
        char ch = value->buf[i];
        // Text that is not plain decimal, or that could overflow, reports UINT64_MAX and counts as
        // announced, so the caller refuses it. The bound is tested before the multiplication,
        // which keeps n * 10 + 9 within 64 bits.
        if (ch < '0' || ch > '9' || n > (UINT64_MAX - 9) / 10) {
            *length = UINT64_MAX;
            return true;
        }
        n = n * 10 + (uint64_t)(ch - '0');
    }
    *length = n;
    return true;
}

void on_headers(struct mg_connection* c, struct mg_http_message* hm, HttpHandlersList_t* routes) {
    TovuString* path = string_of(hm->uri);
    bool handled = http_handle_headers(path, routes, c, hm);
    tovu_string_free(path);
    ConnectionContext* ctx = web_srv_connection_context(c);
    // A route that took the connection over reads the body itself, and a draining or closing
    // connection already has its answer; a 413 here would be a second reply.
    if (handled || ctx->on_data != NULL || c->is_draining || c->is_closing) {
        return;
    }
    // A body that nobody streams is buffered whole: a large one is refused before it comes
    uint64_t length = 0;
    // The limit itself passes: 16384 bytes are accepted, 16385 are refused.
    if (announced_body(hm, &length) && length > WEB_SRV_MAX_BODY_SIZE) {
        TOVU_LOG_W(TAG, "Refusing a body of %llu bytes", (unsigned long long)length);
        mg_http_reply(c, 413, HTTP_JSON_HEADERS "Connection: close\r\n",
                      "{\"error\":\"%s\"}\n", "Payload Too Large");
        // Draining sends the reply out and then closes, so the body is not waited for.
        c->is_draining = 1;
    }
}

void on_message(struct mg_connection* c, struct mg_http_message* hm, HttpHandlersList_t* routes) {
    if (web_srv_connection_context(c)->on_data != NULL) {
        return; // taken over by an upload
    }
    TovuString* path = string_of(hm->uri);
    bool handled = http_handle_request(path, routes, c, hm);
    tovu_string_free(path);
    // A path no row knows and a route that declined look the same here: both get 400.
    if (!handled) {
        http_reply_error(c, 400, "Bad Request");
    }
}

} // namespace

void http_handler_add(HttpHandlersList_t* list, const HttpHandler* handler) {
    HttpHandlerInstance* instance = (HttpHandlerInstance*)malloc(sizeof *instance);
    tovu_check(instance != NULL);
    instance->handler = handler;
    instance->context = NULL;
    // The type is tested first because custom and file share a union; in a file row these bytes
    // are strings, not functions.
    if (handler->type == HttpHandlerCustom && handler->custom.ctx_alloc != NULL) {
        instance->context = handler->custom.ctx_alloc();
    }
    // The newest row becomes the head and is therefore tried first.
    instance->next = list->head;
    list->head = instance;
}

void http_handler_add_table(HttpHandlersList_t* list, const HttpHandler* table, size_t count) {
    // Rows go in from last to first because each is put at the head: A, B, C are added as C, B, A
    // and walked as A, B, C. Counting one above the index keeps the unsigned counter from
    // wrapping, and a count of 0 adds nothing.
    for (size_t i = count; i > 0; i--) {
        http_handler_add(list, &table[i - 1]);
    }
}

void http_handler_list_free(HttpHandlersList_t* list) {
    while (list->head != NULL) {
        HttpHandlerInstance* instance = list->head;
        list->head = instance->next;
        const HttpHandler* h = instance->handler;
        // ctx_free gets the context as it stands, which is NULL when the row has no ctx_alloc.
        if (h->type == HttpHandlerCustom && h->custom.ctx_free != NULL) {
            h->custom.ctx_free(instance->context);
        }
        free(instance);
    }
}

bool http_handle_request(const TovuString* path, HttpHandlersList_t* list,
                         struct mg_connection* c, struct mg_http_message* hm) {
    for (HttpHandlerInstance* i = list->head; i != NULL; i = i->next) {
        const HttpHandler* h = i->handler;
        if (!tovu_string_start_with_str(path, h->uri) || !method_matches(h, hm)) {
            continue;
        }
        if (h->type == HttpHandlerFile || h->type == HttpHandlerDir) {
            struct mg_http_serve_opts opts = {};
            opts.root_dir = h->file.path;
            opts.extra_headers = h->file.extra_headers;
            opts.mime_types = h->file.mime_types_custom;
            opts.fs = http_fs_get();
            if (h->type == HttpHandlerFile) {
                mg_http_serve_file(c, hm, h->file.path, &opts);
            } else {
                mg_http_serve_dir(c, hm, &opts);
            }
            // A file or directory row ends the walk whatever the library replied, a missing file
            // included, so a row that matches every path belongs last.
            return true;
        }
        // A callback that returns false passes the request on to the next matching row, which lets
        // two rows share a prefix as the "/api" rows do.
        if (h->custom.on_request != NULL && call_route(h->custom.on_request, path, i, c, hm)) {
            return true;
        }
    }
    return false;
}

bool http_handle_headers(const TovuString* path, HttpHandlersList_t* list,
                         struct mg_connection* c, struct mg_http_message* hm) {
    for (HttpHandlerInstance* i = list->head; i != NULL; i = i->next) {
        const HttpHandler* h = i->handler;
        // File and directory rows have no header stage, and their type must be ruled out before
        // the union's on_headers is read.
        if (h->type != HttpHandlerCustom || h->custom.on_headers == NULL ||
            !tovu_string_start_with_str(path, h->uri) || !method_matches(h, hm)) {
            continue;
        }
        if (call_route(h->custom.on_headers, path, i, c, hm)) {
            return true;
        }
    }
    return false;
}

void http_event_handler(struct mg_connection* c, int ev, void* ev_data) {
    HttpHandlersList_t* routes = (HttpHandlersList_t*)c->fn_data;
    ConnectionContext* ctx = web_srv_connection_context(c);
    switch (ev) {
        case MG_EV_READ:
            // on_data shares its storage with on_open, so on a WebSocket this pointer would be the
            // wrong function.
            if (!c->is_websocket && ctx->on_data != NULL) {
                ctx->on_data(c, &c->recv);
            }
            break;
        case MG_EV_WRITE:
        case MG_EV_POLL:
            // Polls count as well as writes, so a streamed reply that had nothing to add last time
            // gets another turn without a write to wake it.
            if (!c->is_websocket && ctx->on_write != NULL) {
                ctx->on_write(c);
            }
            break;
        case MG_EV_CLOSE:
            if (ctx->on_close != NULL) {
                ctx->on_close(c);
            }
            break;
        case MG_EV_HTTP_HDRS:
            on_headers(c, (struct mg_http_message*)ev_data, routes);
            break;
        case MG_EV_HTTP_MSG:
            on_message(c, (struct mg_http_message*)ev_data, routes);
            break;
        case MG_EV_WS_OPEN:
            if (ctx->on_open != NULL) {
                ctx->on_open(c);
            }
            break;
        case MG_EV_WS_MSG:
        // Control frames arrive at the same callback as data frames; it has to tell them apart by
        // the message's flags.
        case MG_EV_WS_CTL:
            if (ctx->on_message != NULL) {
                ctx->on_message(c, (struct mg_ws_message*)ev_data);
            }
            break;
        case MG_EV_WAKEUP:
            if (ctx->on_wakeup != NULL) {
                struct mg_str* data = (struct mg_str*)ev_data;
                ctx->on_wakeup(c, data->buf, data->len);
            }
            break;
        default:
            break;
    }
}

void http_reply_ok(struct mg_connection* c) {
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"result\":\"OK\"}\n");
}

void http_reply_error(struct mg_connection* c, int status, const char* message) {
    // The message goes between the quotes as it is, so callers pass text that needs no JSON
    // escaping.
    mg_http_reply(c, status, HTTP_JSON_HEADERS, "{\"error\":\"%s\"}\n", message);
}
