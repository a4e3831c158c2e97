// HTTP clients of the networking library: a response's head gives MG_EV_HTTP_HDRS, the whole
// message MG_EV_HTTP_MSG (its body by Content-Length, or up to the close without one), unless
// the handler took the bytes over at the head.

#include "mongoose.h"
#include "mongoose_internal.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The body's announced length: true with it in *len, false when none is announced.
bool content_length(struct mg_http_message* hm, size_t* len) {
    struct mg_str* value = mg_http_get_header(hm, "Content-Length");
    if (value == NULL) {
        return false;
    }
    size_t n = 0;
    for (size_t i = 0; i < value->len; i++) {
        char ch = value->buf[i];
        if (ch < '0' || ch > '9' || n > (SIZE_MAX - 9) / 10) {
            *len = SIZE_MAX; // not a length a buffer holds
            return true;
        }
        n = n * 10 + (size_t)(ch - '0');
    }
    *len = n;
    return true;
}

void deliver_message(struct mg_connection* c, struct mg_http_message* hm, size_t body_len) {
    hm->body = mg_str_n(hm->head.buf + hm->head.len, body_len);
    hm->message = mg_str_n(hm->head.buf, hm->head.len + body_len);
    c->is_hdrs_done = 0;
    mg_call(c, MG_EV_HTTP_MSG, hm);
    if (c->pfn != NULL) {
        mg_iobuf_del(&c->recv, 0, hm->message.len);
    }
}

void http_client_cb(struct mg_connection* c, int ev, void* ev_data) {
    (void)ev_data;
    if ((ev != MG_EV_READ && ev != MG_EV_CLOSE) || c->recv.len == 0) {
        return;
    }
    struct mg_http_message hm;
    int head_len = mg_http_parse((const char*)c->recv.buf, c->recv.len, &hm);
    if (head_len < 0 || (head_len > 0 && mg_http_status(&hm) == 0)) {
        if (ev == MG_EV_READ) {
            mg_error(c, "HTTP response unreadable");
        }
        return;
    }
    if (head_len == 0) {
        if (ev == MG_EV_CLOSE) {
            MG_ERROR(("%lu closed before the response head ended", c->id));
        }
        return;
    }
    if (!c->is_hdrs_done) {
        c->is_hdrs_done = 1;
        size_t old_len = c->recv.len;
        unsigned char* old_buf = c->recv.buf;
        mg_call(c, MG_EV_HTTP_HDRS, &hm);
        if (c->recv.len != old_len || c->recv.buf != old_buf || c->pfn != http_client_cb) {
            // The handler took the received bytes over: they are no longer parsed as HTTP
            if (c->pfn == http_client_cb) {
                c->pfn = NULL;
            }
            return;
        }
        struct mg_str* te = mg_http_get_header(&hm, "Transfer-Encoding");
        if (te != NULL && mg_strcasecmp(*te, mg_str("identity")) != 0) {
            mg_error(c, "HTTP response: chunked bodies are not supported");
            return;
        }
    }
    size_t body = 0;
    size_t have = c->recv.len - (size_t)head_len;
    if (content_length(&hm, &body)) {
        if (body > MG_MAX_RECV_SIZE) {
            mg_error(c, "HTTP response body too large for the buffer");
        } else if (have >= body) {
            deliver_message(c, &hm, body);
        } else if (ev == MG_EV_CLOSE) {
            MG_ERROR(("%lu closed %lu bytes into a body of %lu", c->id, (unsigned long)have,
                      (unsigned long)body));
        }
    } else if (ev == MG_EV_CLOSE) {
        deliver_message(c, &hm, have); // the body is what came up to the close
    }
}

} // namespace

struct mg_connection* mg_http_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                      void* fn_data) {
    struct mg_connection* c = mg_connect(mgr, url, fn, fn_data);
    if (c != NULL) {
        c->pfn = http_client_cb;
    }
    return c;
}
