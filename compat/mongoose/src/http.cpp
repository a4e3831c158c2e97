// HTTP servers of the networking library: requests parsed with http-parser (heads, bodies by
// length or chunked), the headers and message events, replies, headers and form variables.

#include "mongoose.h"
#include "mongoose_internal.h"

#include <http_parser.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// What one parse of the receive buffer found.
struct Parse {
    struct mg_http_message* hm;
    // Headers begun so far; the one being filled is at index headers - 1.
    size_t headers;
    // Tells a further piece of the same name from the start of a new header, as the parser reports
    // both through on_header_field.
    bool in_value;
    bool too_many;
    bool head_done;
    bool message_done;
    char* body_out; // chunked bodies: where the next decoded bytes go (the second pass only)
    // Decoded body bytes, without the chunk framing.
    size_t body_len;
};

// The parser may report one name, value or URL in several pieces. They lie in one buffer, so the
// string is stretched to the end of the newest piece: 3 bytes at offset 10, then 4 at offset 13,
// give 7 bytes at 10. Nothing is copied, so the result lives only as long as the buffer.
void extend(struct mg_str* s, const char* at, size_t len) {
    if (s->buf == NULL) {
        s->buf = (char*)at;
        s->len = len;
    } else {
        s->len = (size_t)(at + len - s->buf);
    }
}

int on_url(http_parser* p, const char* at, size_t len) {
    extend(&((Parse*)p->data)->hm->uri, at, len);
    return 0;
}

// A new header begins when the previous one has had its value, or when there is none yet. A
// non-zero return stops the parser with an error, which parse_head turns into -1. Trailer fields
// of a chunked body come through here too and join the same headers.
int on_header_field(http_parser* p, const char* at, size_t len) {
    Parse* parse = (Parse*)p->data;
    if (parse->in_value || parse->headers == 0) {
        if (parse->headers >= MG_MAX_HTTP_HEADERS) {
            parse->too_many = true;
            return 1;
        }
        parse->headers++;
        parse->in_value = false;
    }
    struct mg_http_header* h = &parse->hm->headers[parse->headers - 1];
    extend(&h->name, at, len);
    // Until value bytes are reported the value is an empty string just behind the name, not a null
    // pointer.
    h->value = mg_str_n(h->name.buf + h->name.len, 0);
    return 0;
}

int on_header_value(http_parser* p, const char* at, size_t len) {
    Parse* parse = (Parse*)p->data;
    struct mg_http_header* h = &parse->hm->headers[parse->headers - 1];
    if (!parse->in_value) {
        h->value = mg_str_n(at, 0);
        parse->in_value = true;
    }
    extend(&h->value, at, len);
    return 0;
}

int on_headers_complete(http_parser* p) {
    ((Parse*)p->data)->head_done = true;
    // Pausing makes http_parser_execute return at the end of the head, so the headers event can be
    // raised before any body byte is parsed.
    http_parser_pause(p, 1);
    return 0;
}

int on_body(http_parser* p, const char* at, size_t len) {
    Parse* parse = (Parse*)p->data;
    // During the first pass body_out is null: bytes are only counted and the buffer stays as
    // received.
    if (parse->body_out != NULL) {
        // Decoded bytes move towards the start, never over bytes not parsed yet
        memmove(parse->body_out, at, len);
        parse->body_out += len;
    }
    parse->body_len += len;
    return 0;
}

int on_message_complete(http_parser* p) {
    ((Parse*)p->data)->message_done = true;
    // Stops the parser at the end of this message, so that a request following it in the buffer is
    // not run into.
    http_parser_pause(p, 1);
    return 0;
}

// The entries are positional and must keep the member order of http_parser_settings; the null ones
// are events not needed here.
const http_parser_settings parser_settings = {
    NULL, on_url, NULL, on_header_field, on_header_value, on_headers_complete,
    on_body, on_message_complete, NULL, NULL,
};

// The first line of a response head: the protocol as method, the status code as uri and the
// reason as proto (as the library's users read them).
void split_status_line(char* buf, size_t head_len, struct mg_http_message* hm) {
    char* end = buf + head_len;
    char* p = buf;
    while (p < end && (*p == '\r' || *p == '\n')) {
        p++;
    }
    struct mg_str* parts[3] = {&hm->method, &hm->uri, &hm->proto};
    for (int i = 0; i < 3; i++) {
        while (i > 0 && p < end && *p == ' ') {
            p++;
        }
        char* start = p;
        // Only the third part may contain spaces: "HTTP/1.1 404 Not Found" gives "HTTP/1.1", "404"
        // and "Not Found".
        while (p < end && *p != '\r' && *p != '\n' && (i == 2 || *p != ' ')) {
            p++;
        }
        *parts[i] = mg_str_n(start, (size_t)(p - start));
    }
}

// A request (or response) head found in buf: its pieces in hm, its length; 0 while it is
// incomplete, -1 when it is not HTTP (or has more headers than the message holds).
long parse_head(char* buf, size_t len, struct mg_http_message* hm, http_parser* parser,
                Parse* parse, enum http_parser_type type = HTTP_REQUEST) {
    // Clearing matters: extend takes a null pointer as the start of a string, and
    // mg_http_get_header stops at the first empty name.
    memset(hm, 0, sizeof *hm);
    memset(parse, 0, sizeof *parse);
    parse->hm = hm;
    http_parser_init(parser, type);
    parser->data = parse;
    size_t n = http_parser_execute(parser, &parser_settings, buf, len);
    enum http_errno err = HTTP_PARSER_ERRNO(parser);
    if (err == HPE_PAUSED && parse->head_done && type == HTTP_RESPONSE) {
        size_t head_len = n + 1;
        split_status_line(buf, head_len, hm);
        hm->head = mg_str_n(buf, head_len);
        return (long)head_len;
    }
    if (err == HPE_PAUSED && parse->head_done) {
        // Paused on the head's last line feed, which is not counted yet
        size_t head_len = n + 1;
        // The parser reports no text for the method, so it is cut from the buffer: blank lines
        // before the request line are skipped, then everything up to the first space is taken.
        char* p = buf;
        while (p < hm->uri.buf && (*p == '\r' || *p == '\n')) {
            p++;
        }
        char* space = (char*)memchr(p, ' ', (size_t)(hm->uri.buf - p));
        hm->method = mg_str_n(p, space != NULL ? (size_t)(space - p) : 0);
        // The parser reports path and query as one URL. "/a?b=1" has 6 bytes with the '?' at
        // offset 2, leaving "/a" as uri and "b=1" as query.
        char* q = (char*)memchr(hm->uri.buf, '?', hm->uri.len);
        if (q != NULL) {
            hm->query = mg_str_n(q + 1, (size_t)(hm->uri.buf + hm->uri.len - q - 1));
            hm->uri.len = (size_t)(q - hm->uri.buf);
        }
        // The protocol follows the whole URL, so the query and its '?' are added back: 2 + 3 + 1 =
        // 6 bytes in the example above.
        char* proto = hm->uri.buf + hm->uri.len + (q != NULL ? hm->query.len + 1 : 0);
        while (proto < buf + head_len && *proto == ' ') {
            proto++;
        }
        char* end = proto;
        while (end < buf + head_len && *end != '\r' && *end != '\n') {
            end++;
        }
        hm->proto = mg_str_n(proto, (size_t)(end - proto));
        hm->head = mg_str_n(buf, head_len);
        return (long)head_len;
    }
    // With no error and no pause the parser has used up all bytes and wants more, which is the 0
    // below.
    if (err != HPE_OK || parse->too_many) {
        return -1;
    }
    return 0;
}

// The whole message, once the head is parsed: its length, 0 while the body is not all here, -1
// when the body is malformed. Chunked bodies are decoded in place once they are complete.
long parse_body(char* buf, size_t len, size_t head_len, struct mg_http_message* hm,
                http_parser* parser, Parse* parse) {
    if (!(parser->flags & F_CHUNKED)) {
        // http-parser leaves content_length at its maximum when no length was given; such a
        // request has no body.
        uint64_t body = parser->content_length == UINT64_MAX ? 0 : parser->content_length;
        // A body over the limit is refused at once instead of being waited for. The check also
        // comes before the length is narrowed to size_t.
        if (body > MG_MAX_RECV_SIZE) {
            return -1;
        }
        if (len - head_len < body) {
            return 0;
        }
        hm->body = mg_str_n(buf + head_len, (size_t)body);
        hm->message = mg_str_n(buf, head_len + (size_t)body);
        return (long)(head_len + body);
    }
    // First pass: is the chunked body complete?
    http_parser scan = *parser;
    // Parser and state are copied, so an incomplete body leaves the originals standing at the end
    // of the head, where the second pass has to start.
    Parse scan_parse = *parse;
    scan.data = &scan_parse;
    http_parser_pause(&scan, 0);
    // Parsing resumes at the head's last line feed, because the pause came before it was counted;
    // hence the - 1 and + 1.
    size_t n = http_parser_execute(&scan, &parser_settings, buf + head_len - 1, len - head_len + 1);
    if (!scan_parse.message_done) {
        // No error here means the bytes ran out before the end of the body.
        return HTTP_PARSER_ERRNO(&scan) == HPE_OK ? 0 : -1;
    }
    // With a head of 50 bytes and the body "5\r\nhello\r\n0\r\n\r\n" (15 bytes), n is 16 with the
    // line feed, so the message has 50 - 1 + 16 = 65 bytes.
    size_t message_len = head_len - 1 + n;
    // Second pass: the same bytes again, the data moved together after the head
    http_parser_pause(parser, 0);
    parse->body_out = buf + head_len;
    // Ends exactly at this message. In the example "hello" moves from offset 53 to 50 and body_len
    // becomes 5, while the message keeps its received length of 65.
    http_parser_execute(parser, &parser_settings, buf + head_len - 1, message_len - head_len + 1);
    hm->body = mg_str_n(buf + head_len, parse->body_len);
    hm->message = mg_str_n(buf, message_len);
    return (long)message_len;
}

// Works through the requests in the receive buffer one after another. An incomplete request stays
// there and its head is parsed anew at the next call; is_hdrs_done remembers that its headers
// event was already raised.
void http_server_cb(struct mg_connection* c, int ev, void* ev_data) {
    (void)ev_data;
    // Requests that waited in the buffer (behind a file being sent) are taken up at a poll
    if (ev != MG_EV_READ && !(ev == MG_EV_POLL && c->recv.len > 0 && !c->is_hdrs_done)) {
        return;
    }
    // Bytes finished with so far. They are removed after the loop, since hm points into the buffer
    // while the handlers run.
    size_t ofs = 0;
    // A handler may end the connection or replace pfn; the loop then stops, and bytes not yet
    // counted in ofs stay in the buffer.
    while (ofs < c->recv.len && !c->is_draining && !c->is_closing && c->pfn == http_server_cb) {
        struct mg_http_message hm;
        http_parser parser;
        Parse parse;
        char* buf = (char*)c->recv.buf + ofs;
        size_t len = c->recv.len - ofs;
        long head_len = parse_head(buf, len, &hm, &parser, &parse);
        if (head_len < 0) {
            MG_ERROR(("%lu HTTP parse error, %lu bytes", c->id, (unsigned long)len));
            mg_http_reply(c, 400, "Connection: close\r\n", "Bad Request\n");
            c->is_draining = 1;
            c->is_unread = 1;
            // Everything received is dropped: after a parse error there is no telling where a next
            // request would begin.
            ofs = c->recv.len;
            break;
        }
        if (head_len == 0) {
            break; // the head is not all here yet
        }
        // Read while the parser stands right behind the head, before parse_body runs it further.
        bool keep_alive = http_should_keep_alive(&parser) != 0;
        if (!c->is_hdrs_done) {
            c->is_hdrs_done = 1;
            struct mg_str* expect = mg_http_get_header(&hm, "Expect");
            bool expects_continue =
                expect != NULL && mg_strcasecmp(*expect, mg_str("100-continue")) == 0;
            // The headers event sees the body's announced length (its bytes may not be here yet)
            if (!(parser.flags & F_CHUNKED) && parser.content_length != UINT64_MAX) {
                // In this event body.len may go beyond the bytes received, so a handler can judge
                // the size but must not read that far. Lengths too large for size_t are capped.
                uint64_t announced = parser.content_length;
                hm.body = mg_str_n(buf + head_len,
                                   announced > SIZE_MAX ? SIZE_MAX : (size_t)announced);
            }
            // Length, address and pfn are noted to see whether the handler changed one of them,
            // which counts as taking the connection over.
            size_t old_len = c->recv.len;
            unsigned char* old_buf = c->recv.buf;
            mg_call(c, MG_EV_HTTP_HDRS, &hm);
            if (c->recv.len != old_len || c->recv.buf != old_buf || c->pfn != http_server_cb) {
                // The handler took the received bytes over: they are no longer HTTP. A client
                // waiting to be asked for the body is asked, unless the handler already answered
                MG_DEBUG(("%lu detaching HTTP handler", c->id));
                c->is_hdrs_done = 0;
                // A pfn the handler installed itself is kept; only this function is taken out.
                if (c->pfn == http_server_cb) {
                    c->pfn = NULL;
                }
                if (expects_continue && !c->is_draining && !c->is_closing) {
                    mg_printf(c, "HTTP/1.1 100 Continue\r\n\r\n");
                }
                return;
            }
            // The announced length was for the event alone; parse_body sets the real body.
            hm.body = mg_str_n(NULL, 0);
            if (c->is_draining || c->is_closing) {
                ofs = c->recv.len; // refused: the rest is not read
                c->is_unread = 1;
                break;
            }
            // Reached only in the round that raised the headers event, so the client is told to go
            // on once per request.
            if (expects_continue) {
                mg_printf(c, "HTTP/1.1 100 Continue\r\n\r\n");
            }
        }
        long message_len = parse_body(buf, len, (size_t)head_len, &hm, &parser, &parse);
        if (message_len < 0) {
            MG_ERROR(("%lu HTTP body error", c->id));
            mg_http_reply(c, 400, "Connection: close\r\n", "Bad Request\n");
            c->is_draining = 1;
            c->is_unread = 1;
            ofs = c->recv.len;
            break;
        }
        if (message_len == 0) {
            break; // the body is not all here yet
        }
        // Reset before the event, so that the next request raises its own headers event.
        c->is_hdrs_done = 0;
        mg_call(c, MG_EV_HTTP_MSG, &hm);
        ofs += (size_t)message_len;
        if (!keep_alive && c->pfn == http_server_cb) { // not once upgraded
            c->is_draining = 1;
        }
    }
    if (ofs > 0) {
        mg_iobuf_del(&c->recv, 0, ofs);
        if (c->recv.len == 0) {
            mg_iobuf_free(&c->recv);
        }
    }
}

// A code not listed gets "OK" as its reason.
const char* status_text(int code) {
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 423: return "Locked";
        case 426: return "Upgrade Required";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "OK";
    }
}

} // namespace

// Parses only a head, taking text that starts with "HTTP/" as a response. Returns the head's
// length, 0 when incomplete or -1 when invalid. On success the body is an empty string at the end
// of the head, whatever follows there, and all strings in hm point into s.
int mg_http_parse(const char* s, size_t len, struct mg_http_message* hm) {
    http_parser parser;
    Parse parse;
    bool response = len >= 5 && memcmp(s, "HTTP/", 5) == 0;
    long n = parse_head((char*)s, len, hm, &parser, &parse, response ? HTTP_RESPONSE : HTTP_REQUEST);
    if (n > 0) {
        hm->message = hm->head;
        hm->body = mg_str_n(s + n, 0);
    }
    return (int)n;
}

// Reads the code from uri, where split_status_line puts it. Anything but exactly three digits
// gives 0: "404" grows through 4 and 40 to 404, while "2000" fails on its length.
int mg_http_status(const struct mg_http_message* hm) {
    int code = 0;
    for (size_t i = 0; i < hm->uri.len && i < 3; i++) {
        if (hm->uri.buf[i] < '0' || hm->uri.buf[i] > '9') {
            return 0;
        }
        code = code * 10 + (hm->uri.buf[i] - '0');
    }
    return hm->uri.len == 3 ? code : 0;
}

const char* mg_http_status_text(int code) {
    return status_text(code);
}

struct mg_connection* mg_http_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                     void* fn_data) {
    struct mg_connection* c = mg_listen(mgr, url, fn, fn_data);
    if (c != NULL) {
        c->pfn = http_server_cb;
    }
    return c;
}

// The body is formatted twice: first to measure it, as Content-Length goes ahead of it, then
// straight into the send buffer. The text in headers is inserted as it is, so each of its lines
// must end with "\r\n".
void mg_http_reply(struct mg_connection* c, int status_code, const char* headers,
                   const char* body_fmt, ...) {
    va_list ap;
    va_start(ap, body_fmt);
    int len = vsnprintf(NULL, 0, body_fmt, ap);
    va_end(ap);
    if (len < 0) {
        len = 0;
    }
    mg_printf(c, "HTTP/1.1 %d %s\r\n%sContent-Length: %d\r\n\r\n", status_code,
              status_text(status_code), headers != NULL ? headers : "", len);
    if (len > 0) {
        size_t old = c->send.len;
        // One byte more than the body, for the zero that vsnprintf appends; the length set below
        // leaves it out, so it is not sent.
        if (mg_iobuf_add(&c->send, old, NULL, (size_t)len + 1) == 0) {
            mg_error(c, "out of memory replying");
            return;
        }
        // The first vsnprintf used up the argument list, so it has to be started again.
        va_start(ap, body_fmt);
        vsnprintf((char*)c->send.buf + old, (size_t)len + 1, body_fmt, ap);
        va_end(ap);
        c->send.len = old + (size_t)len;
    }
}

// A chunk is its length in hex, the data and a line end: 26 bytes are announced as "1a".
void mg_http_write_chunk(struct mg_connection* c, const char* buf, size_t len) {
    // Each step that cannot be had ends the connection (a chunk cut short breaks the framing)
    if (mg_printf(c, "%lx\r\n", (unsigned long)len) > 0 && mg_send(c, buf, len)) {
        mg_send(c, "\r\n", 2);
    }
}

// Measures the text first, because the chunk's length precedes it, then formats it into the send
// buffer as mg_http_reply does. An empty text gives "0\r\n\r\n", which ends a chunked body.
void mg_http_printf_chunk(struct mg_connection* c, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int len = vsnprintf(NULL, 0, fmt, ap);
    va_end(ap);
    if (len < 0) {
        len = 0;
    }
    if (mg_printf(c, "%lx\r\n", (unsigned long)len) == 0) {
        return; // the connection ends
    }
    if (len > 0) {
        size_t old = c->send.len;
        if (mg_iobuf_add(&c->send, old, NULL, (size_t)len + 1) == 0) {
            mg_error(c, "out of memory sending a chunk");
            return;
        }
        va_start(ap, fmt);
        vsnprintf((char*)c->send.buf + old, (size_t)len + 1, fmt, ap);
        va_end(ap);
        c->send.len = old + (size_t)len;
    }
    mg_send(c, "\r\n", 2);
}

// Names are compared without regard to case and the first match wins. The result points into hm
// and is valid only as long as hm and the buffer behind it.
struct mg_str* mg_http_get_header(struct mg_http_message* hm, const char* name) {
    struct mg_str wanted = mg_str(name);
    for (size_t i = 0; i < MG_MAX_HTTP_HEADERS && hm->headers[i].name.len > 0; i++) {
        if (mg_strcasecmp(hm->headers[i].name, wanted) == 0) {
            return &hm->headers[i].value;
        }
    }
    return NULL;
}

// Looks for name in "a=1&b=2" text and decodes its value into dst. Returns the decoder's result,
// or -1 without input, -2 without room in dst, -3 when decoding fails and -4 when the name is
// absent. dst is emptied first, so it holds a valid string when nothing is found.
int mg_http_get_var(const struct mg_str* buf, const char* name, char* dst, size_t dst_len) {
    if (dst != NULL && dst_len > 0) {
        dst[0] = '\0';
    }
    if (dst == NULL || dst_len == 0) {
        return -2;
    }
    if (buf == NULL || buf->buf == NULL || name == NULL || buf->len == 0) {
        return -1;
    }
    size_t name_len = strlen(name);
    const char* p = buf->buf;
    const char* end = buf->buf + buf->len;
    while (p < end) {
        const char* amp = (const char*)memchr(p, '&', (size_t)(end - p));
        const char* pair_end = amp != NULL ? amp : end;
        // The '=' is looked for only inside the current pair: in "a&b=2" the key a has none and
        // gets an empty value instead of running into b.
        const char* eq = (const char*)memchr(p, '=', (size_t)(pair_end - p));
        const char* key_end = eq != NULL ? eq : pair_end;
        // Comparing lengths first keeps a name from matching a longer key that merely starts with
        // it.
        if ((size_t)(key_end - p) == name_len && mg_ncasecmp(p, name, name_len) == 0) {
            const char* value = eq != NULL ? eq + 1 : pair_end;
            int n = mg_url_decode(value, (size_t)(pair_end - value), dst, dst_len, 1);
            return n < 0 ? -3 : n;
        }
        p = pair_end + 1;
    }
    return -4;
}
