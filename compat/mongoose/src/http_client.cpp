// HTTP clients of the networking library: a response's head gives MG_EV_HTTP_HDRS, the whole
// message MG_EV_HTTP_MSG (its body by Content-Length, by its chunks, or up to the close without
// either), unless the handler took the bytes over at the head.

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

// Gives the message whose body lies right behind the head; consumed is what it took of the
// receive buffer (more than head and body when the body came in chunks).
void deliver_message(struct mg_connection* c, struct mg_http_message* hm, size_t body_len,
                     size_t consumed) {
    hm->body = mg_str_n(hm->head.buf + hm->head.len, body_len);
    hm->message = mg_str_n(hm->head.buf, hm->head.len + body_len);
    c->is_hdrs_done = 0;
    mg_call(c, MG_EV_HTTP_MSG, hm);
    if (c->pfn != NULL) {
        mg_iobuf_del(&c->recv, 0, consumed);
    }
}

// A response that cannot be read: the error, and no more parsing (nothing is given at the
// close either).
void refuse_response(struct mg_connection* c, const char* why) {
    mg_error(c, "%s", why);
    c->pfn = NULL;
}

// The longest chunk-size or trailer line taken (hex digits, extensions).
constexpr size_t CHUNK_LINE_MAX = 256;

enum class Chunks { Incomplete, Complete, Broken };

// The line that starts at `at` (before len): its end (the CR of its CRLF) in *end.
Chunks line_at(const char* buf, size_t len, size_t at, size_t* end) {
    for (size_t i = at; i < len && i - at <= CHUNK_LINE_MAX; i++) {
        if (buf[i] == '\n') {
            if (i == at || buf[i - 1] != '\r') {
                return Chunks::Broken;
            }
            *end = i - 1;
            return Chunks::Complete;
        }
    }
    return len - at > CHUNK_LINE_MAX ? Chunks::Broken : Chunks::Incomplete;
}

// Walks a chunked body (RFC 9112, 7.1) from `at`; with decode, moves the data of each chunk
// together behind `at`. Complete: *body_len is the data's length and *raw_len what the chunks,
// the last chunk and the trailers took.
Chunks walk_chunks(char* buf, size_t len, size_t at, bool decode, size_t* body_len,
                   size_t* raw_len) {
    size_t in = at;
    size_t out = at;
    for (;;) {
        size_t end = 0;
        Chunks line = line_at(buf, len, in, &end);
        if (line != Chunks::Complete) {
            return line;
        }
        size_t size = 0;
        size_t digits = 0;
        for (size_t i = in; i < end && buf[i] != ';'; i++, digits++) {
            char ch = buf[i];
            int v = ch >= '0' && ch <= '9'   ? ch - '0'
                    : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                    : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                             : -1;
            if (v < 0 || size > (MG_MAX_RECV_SIZE >> 4)) {
                return Chunks::Broken;
            }
            size = size * 16 + (size_t)v;
        }
        if (digits == 0) {
            return Chunks::Broken;
        }
        in = end + 2;
        if (size == 0) {
            // Trailer lines, up to an empty one
            for (;;) {
                line = line_at(buf, len, in, &end);
                if (line != Chunks::Complete) {
                    return line;
                }
                bool empty = end == in;
                in = end + 2;
                if (empty) {
                    break;
                }
            }
            *body_len = out - at;
            *raw_len = in - at;
            return Chunks::Complete;
        }
        if (len - in < size + 2) {
            return Chunks::Incomplete;
        }
        if (buf[in + size] != '\r' || buf[in + size + 1] != '\n') {
            return Chunks::Broken;
        }
        if (decode) {
            memmove(buf + out, buf + in, size);
        }
        out += size;
        in += size + 2;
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
            refuse_response(c, "HTTP response unreadable");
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
    }
    struct mg_str* te = mg_http_get_header(&hm, "Transfer-Encoding");
    bool chunked = te != NULL && mg_strcasecmp(*te, mg_str("chunked")) == 0;
    if (te != NULL && !chunked && mg_strcasecmp(*te, mg_str("identity")) != 0) {
        refuse_response(c, "HTTP response: transfer coding not supported");
        return;
    }
    size_t body = 0;
    size_t have = c->recv.len - (size_t)head_len;
    if (chunked) {
        size_t raw = 0;
        char* buf = (char*)c->recv.buf;
        Chunks state = walk_chunks(buf, c->recv.len, (size_t)head_len, false, &body, &raw);
        if (state == Chunks::Broken) {
            refuse_response(c, "HTTP response: chunks malformed");
        } else if (state == Chunks::Complete) {
            walk_chunks(buf, c->recv.len, (size_t)head_len, true, &body, &raw);
            deliver_message(c, &hm, body, (size_t)head_len + raw);
        } else if (ev == MG_EV_CLOSE) {
            MG_ERROR(("%lu closed inside a chunked body", c->id));
        }
    } else if (content_length(&hm, &body)) {
        if (body > MG_MAX_RECV_SIZE) {
            refuse_response(c, "HTTP response body too large for the buffer");
        } else if (have >= body) {
            deliver_message(c, &hm, body, (size_t)head_len + body);
        } else if (ev == MG_EV_CLOSE) {
            MG_ERROR(("%lu closed %lu bytes into a body of %lu", c->id, (unsigned long)have,
                      (unsigned long)body));
        }
    } else if (ev == MG_EV_CLOSE) {
        deliver_message(c, &hm, have, c->recv.len); // the body is what came up to the close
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
