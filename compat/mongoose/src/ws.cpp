// WebSocket servers of the networking library (RFC 6455): the upgrade of an HTTP request, the
// frames of an upgraded connection (client frames masked; fragmented messages joined; pings
// answered with a pong; a close answered with a close) and the frames it sends.

#include "mongoose.h"
#include "mongoose_internal.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The fixed text that RFC 6455 has a server append to the client's key before hashing.
constexpr char WS_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// A client's key is the base64 of 16 bytes (24 characters); a longer one is not a key.
constexpr size_t WS_KEY_MAX = 64;
// Control frames carry at most 125 bytes (RFC 6455, 5.5).
constexpr size_t WS_CONTROL_MAX = 125;
// Close codes this side sends.
constexpr uint16_t WS_CLOSE_PROTOCOL_ERROR = 1002;
constexpr uint16_t WS_CLOSE_TOO_BIG = 1009;

// Bits of a frame's first byte (final fragment, reserved, opcode); WS_MASKED is the top bit of the
// second byte, whose other seven bits hold the length.
constexpr uint8_t WS_FIN = 0x80;
constexpr uint8_t WS_RSV = 0x70;
constexpr uint8_t WS_OPCODE = 0x0F;
constexpr uint8_t WS_MASKED = 0x80;

// ---- SHA-1 (FIPS 180-4), for the handshake's accept value only ----

struct Sha1 {
    uint32_t h[5];
    uint64_t length; // bytes
    uint8_t block[64];
    // Bytes waiting in block; below 64 between calls, since a full block is hashed at once.
    size_t used;
};

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit value.
uint32_t rol(uint32_t x, unsigned n) {
    return (x << n) | (x >> (32U - n));
}

// Mixes one 64-byte block into the running hash; sha1_update calls it whenever the block is full.
void sha1_block(Sha1* s, const uint8_t* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++) {
        w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 |
               (uint32_t)p[4 * i + 2] << 8 | (uint32_t)p[4 * i + 3];
    }
    // The 16 big-endian words of the block are stretched to 80, one for each round below.
    for (int i = 16; i < 80; i++) {
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    uint32_t a = s->h[0], b = s->h[1], c = s->h[2], d = s->h[3], e = s->h[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999U;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1U;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCU;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6U;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    s->h[0] += a;
    s->h[1] += b;
    s->h[2] += c;
    s->h[3] += d;
    s->h[4] += e;
}

void sha1_init(Sha1* s) {
    memset(s, 0, sizeof *s);
    s->h[0] = 0x67452301U;
    s->h[1] = 0xEFCDAB89U;
    s->h[2] = 0x98BADCFEU;
    s->h[3] = 0x10325476U;
    s->h[4] = 0xC3D2E1F0U;
}

// Takes input in pieces of any size: the key and the GUID arrive in two calls and hash as one
// text.
void sha1_update(Sha1* s, const void* data, size_t len) {
    const uint8_t* p = (const uint8_t*)data;
    s->length += len;
    while (len > 0) {
        size_t n = sizeof s->block - s->used;
        if (n > len) {
            n = len;
        }
        memcpy(s->block + s->used, p, n);
        s->used += n;
        p += n;
        len -= n;
        if (s->used == sizeof s->block) {
            sha1_block(s, s->block);
            s->used = 0;
        }
    }
}

void sha1_final(Sha1* s, uint8_t digest[20]) {
    // Taken before the padding, because sha1_update counts the padding bytes into length too.
    uint64_t bits = s->length * 8U;
    uint8_t pad = 0x80;
    sha1_update(s, &pad, 1);
    pad = 0;
    // Zeros up to byte 56 leave exactly 8 bytes for the bit count. With a 24-character key and the
    // 36-byte GUID, 60 bytes are in use and 0x80 makes 61, so the zeros first complete that block
    // and then fill the next one up to 56.
    while (s->used != 56) {
        sha1_update(s, &pad, 1);
    }
    uint8_t tail[8];
    for (int i = 0; i < 8; i++) {
        tail[i] = (uint8_t)(bits >> (56 - 8 * i));
    }
    // These 8 bytes fill the block, so this call also hashes it and h is final afterwards.
    sha1_update(s, tail, sizeof tail);
    for (int i = 0; i < 20; i++) {
        digest[i] = (uint8_t)(s->h[i / 4] >> (24 - 8 * (i % 4)));
    }
}

// Base64 of n bytes into out (4 * ((n + 2) / 3) + 1 bytes), NUL-terminated.
void base64(const uint8_t* p, size_t n, char* out) {
    static const char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t o = 0;
    // Three bytes become four characters, and missing bytes become '='. The 20-byte digest leaves
    // two bytes for its last group, so it gives 28 characters ending in one '='.
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = (uint32_t)p[i] << 16;
        if (i + 1 < n) {
            v |= (uint32_t)p[i + 1] << 8;
        }
        if (i + 2 < n) {
            v |= p[i + 2];
        }
        out[o++] = digits[(v >> 18) & 63];
        out[o++] = digits[(v >> 12) & 63];
        out[o++] = i + 1 < n ? digits[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < n ? digits[v & 63] : '=';
    }
    out[o] = '\0';
}

// ---- Frames ----

// A message being joined from its fragments (the connection's protocol data).
struct WsState {
    struct mg_iobuf message;
    uint8_t opcode; // of the first fragment; 0 while no message is open
};

// Writes the shortest of the three length forms and returns the header's size, at most 10 bytes. A
// length of 300 (0x012C) becomes 126, 0x01, 0x2C. The mask bit stays clear, as a server's frames
// are not masked.
size_t frame_header(uint8_t* h, uint8_t first, size_t len) {
    h[0] = first;
    if (len < 126) {
        h[1] = (uint8_t)len;
        return 2;
    }
    if (len <= 0xFFFF) {
        h[1] = 126;
        h[2] = (uint8_t)(len >> 8);
        h[3] = (uint8_t)len;
        return 4;
    }
    h[1] = 127;
    for (int i = 0; i < 8; i++) {
        h[2 + i] = (uint8_t)((uint64_t)len >> (56 - 8 * i));
    }
    return 10;
}

void send_close(struct mg_connection* c, uint16_t code) {
    // The code goes out high byte first: 1002 becomes 0x03, 0xEA.
    uint8_t payload[2] = {(uint8_t)(code >> 8), (uint8_t)code};
    mg_ws_send(c, payload, sizeof payload, WEBSOCKET_OP_CLOSE);
}

// A peer that breaks the protocol: a close frame with the code, then the connection ends.
void fail(struct mg_connection* c, uint16_t code, const char* why) {
    MG_ERROR(("%lu WebSocket: %s", c->id, why));
    send_close(c, code);
    c->is_draining = 1;
}

// Clearing the pointer makes a second call do nothing.
void free_state(struct mg_connection* c) {
    WsState* ws = (WsState*)c->pfn_data;
    if (ws != NULL) {
        mg_iobuf_free(&ws->message);
        free(ws);
        c->pfn_data = NULL;
    }
}

// One complete frame of the buffer: its length consumed, 0 while it is not all here, -1 when the
// connection is ending.
long handle_frame(struct mg_connection* c, uint8_t* buf, size_t len) {
    if (len < 2) {
        return 0;
    }
    uint8_t first = buf[0];
    uint8_t opcode = first & WS_OPCODE;
    bool fin = (first & WS_FIN) != 0;
    size_t header = 2;
    uint64_t payload = buf[1] & 0x7F;
    if (payload == 126) {
        if (len < 4) {
            return 0;
        }
        payload = (uint64_t)buf[2] << 8 | buf[3];
        header = 4;
    } else if (payload == 127) {
        if (len < 10) {
            return 0;
        }
        payload = 0;
        for (int i = 0; i < 8; i++) {
            payload = payload << 8 | buf[2 + i];
        }
        header = 10;
    }
    // The header is judged before the payload has arrived, so a bad frame ends the connection
    // without waiting for the rest of it.
    if ((first & WS_RSV) != 0) {
        fail(c, WS_CLOSE_PROTOCOL_ERROR, "reserved bits set");
        return -1;
    }
    if (!(buf[1] & WS_MASKED)) {
        fail(c, WS_CLOSE_PROTOCOL_ERROR, "unmasked client frame");
        return -1;
    }
    // Bit 3 of the opcode marks a control frame; such a frame may not be fragmented.
    bool control = (opcode & 0x08) != 0;
    if (control && (!fin || payload > WS_CONTROL_MAX)) {
        fail(c, WS_CLOSE_PROTOCOL_ERROR, "bad control frame");
        return -1;
    }
    // A 64-bit length can be near the top of its range. Bounding it here keeps header + payload
    // from wrapping below and refuses a frame larger than the receive limit.
    if (payload > MG_MAX_RECV_SIZE - header - 4) {
        fail(c, WS_CLOSE_TOO_BIG, "frame too big");
        return -1;
    }
    header += 4; // the mask
    // Nothing has been changed in the buffer up to here, so an incomplete frame can be parsed
    // again from its start when more arrives. Unmasking earlier would apply the mask twice and
    // restore the masked bytes.
    if (len < header + payload) {
        return 0;
    }
    const uint8_t* mask = buf + header - 4;
    uint8_t* data = buf + header;
    for (size_t i = 0; i < (size_t)payload; i++) {
        data[i] ^= mask[i % 4];
    }
    long consumed = (long)(header + payload);
    WsState* ws = (WsState*)c->pfn_data;

    // Control frames may come between the fragments of a message, so this branch leaves the joined
    // message and its opcode alone.
    if (control) {
        struct mg_ws_message wm = {mg_str_n((const char*)data, (size_t)payload), first};
        switch (opcode) {
            case WEBSOCKET_OP_PING:
                mg_ws_send(c, data, (size_t)payload, WEBSOCKET_OP_PONG);
                break;
            case WEBSOCKET_OP_PONG:
                break;
            case WEBSOCKET_OP_CLOSE:
                // Echo the status code (if any) and end once it is sent
                mg_ws_send(c, data, payload >= 2 ? 2 : 0, WEBSOCKET_OP_CLOSE);
                c->is_draining = 1;
                break;
            default:
                fail(c, WS_CLOSE_PROTOCOL_ERROR, "unknown control opcode");
                return -1;
        }
        mg_call(c, MG_EV_WS_CTL, &wm);
        // The handler may have ended the connection during the call, so the flags are read again
        // after it.
        return c->is_draining || c->is_closing ? -1 : consumed;
    }

    if (opcode != WEBSOCKET_OP_CONTINUE && opcode != WEBSOCKET_OP_TEXT &&
        opcode != WEBSOCKET_OP_BINARY) {
        fail(c, WS_CLOSE_PROTOCOL_ERROR, "unknown data opcode");
        return -1;
    }
    // A continuation needs an open message, and a text or binary frame needs that none is open;
    // the two sides differ exactly when one of these is broken.
    if ((opcode == WEBSOCKET_OP_CONTINUE) != (ws->opcode != 0)) {
        fail(c, WS_CLOSE_PROTOCOL_ERROR, "fragments out of order");
        return -1;
    }
    // A message in a single frame is handed over straight from the receive buffer, without passing
    // through the joined one.
    if (fin && opcode != WEBSOCKET_OP_CONTINUE) {
        struct mg_ws_message wm = {mg_str_n((const char*)data, (size_t)payload), first};
        mg_call(c, MG_EV_WS_MSG, &wm);
        return c->is_draining || c->is_closing ? -1 : consumed;
    }
    // A fragment: joined in the message buffer, delivered with its last one
    if (opcode != WEBSOCKET_OP_CONTINUE) {
        ws->opcode = opcode;
    }
    // The limit holds for the joined message as well, otherwise many small fragments could grow it
    // without end.
    if (ws->message.len + payload > MG_MAX_RECV_SIZE) {
        fail(c, WS_CLOSE_TOO_BIG, "message too big");
        return -1;
    }
    // An empty fragment skips the call, whose result of 0 is taken as out of memory.
    if (payload > 0 && mg_iobuf_add(&ws->message, ws->message.len, data, (size_t)payload) == 0) {
        mg_error(c, "out of memory joining a message");
        return -1;
    }
    // The last fragment's own opcode is 0, so the flags are rebuilt from the first: text sent as
    // 0x01 and then 0x80 is delivered with 0x81.
    if (fin) {
        struct mg_ws_message wm = {mg_str_n((const char*)ws->message.buf, ws->message.len),
                                   (uint8_t)(WS_FIN | ws->opcode)};
        mg_call(c, MG_EV_WS_MSG, &wm);
        mg_iobuf_free(&ws->message);
        ws->opcode = 0;
    }
    return c->is_draining || c->is_closing ? -1 : consumed;
}

// The connection's protocol handler after the upgrade: it feeds received bytes to handle_frame one
// frame at a time and frees the joining state on close.
void ws_cb(struct mg_connection* c, int ev, void* ev_data) {
    (void)ev_data;
    if (ev == MG_EV_CLOSE) {
        free_state(c);
        return;
    }
    // Frames that came with the upgrade request are taken up at the next poll
    if (ev != MG_EV_READ && !(ev == MG_EV_POLL && c->recv.len > 0)) {
        return;
    }
    // Bytes of the frames handled so far; they are removed together after the loop, so the
    // pointers given to handlers stay in place while it runs.
    size_t ofs = 0;
    while (ofs < c->recv.len && !c->is_draining && !c->is_closing) {
        long n = handle_frame(c, c->recv.buf + ofs, c->recv.len - ofs);
        // With 0 the partial frame stays in the buffer for the next read.
        if (n <= 0) {
            if (n < 0) {
                ofs = c->recv.len; // the connection ends: nothing more is read
            }
            break;
        }
        ofs += (size_t)n;
    }
    if (ofs > 0) {
        mg_iobuf_del(&c->recv, 0, ofs);
        if (c->recv.len == 0) {
            mg_iobuf_free(&c->recv);
        }
    }
}

} // namespace

// Answers the request with the 101 response and turns the connection over to ws_cb. fmt, if given,
// adds header lines, each of which must bring its own "\r\n"; the blank line that ends the head is
// added here.
void mg_ws_upgrade(struct mg_connection* c, struct mg_http_message* hm, const char* fmt, ...) {
    struct mg_str* key = mg_http_get_header(hm, "Sec-WebSocket-Key");
    if (key == NULL || key->len == 0 || key->len > WS_KEY_MAX) {
        mg_http_reply(c, 426, "Sec-WebSocket-Version: 13\r\n", "WS upgrade expected\n");
        c->is_draining = 1;
        return;
    }
    // Allocated before the 101 is sent, so that running out of memory can still be answered with a
    // plain HTTP error.
    WsState* ws = (WsState*)calloc(1, sizeof *ws);
    if (ws == NULL) {
        mg_http_reply(c, 503, "Connection: close\r\n", "Out of memory\n");
        c->is_draining = 1;
        return;
    }
    ws->message.align = MG_IO_SIZE;
    Sha1 sha;
    sha1_init(&sha);
    sha1_update(&sha, key->buf, key->len);
    // The GUID's terminating NUL is not part of the hash.
    sha1_update(&sha, WS_GUID, sizeof WS_GUID - 1);
    uint8_t digest[20];
    sha1_final(&sha, digest);
    // For 20 bytes this is 4 * 7 + 1 = 29: 28 characters and the NUL.
    char accept[4 * ((sizeof digest + 2) / 3) + 1];
    base64(digest, sizeof digest, accept);
    mg_printf(c,
              "HTTP/1.1 101 Switching Protocols\r\n"
              "Upgrade: websocket\r\n"
              "Connection: Upgrade\r\n"
              "Sec-WebSocket-Accept: %s\r\n",
              accept);
    if (fmt != NULL) {
        va_list ap;
        va_start(ap, fmt);
        mg_vprintf(c, fmt, &ap);
        va_end(ap);
    }
    mg_printf(c, "\r\n");
    c->is_websocket = 1;
    // Handler and state are in place before the open event, since handle_frame uses pfn_data for
    // data frames without checking it for NULL.
    c->pfn = ws_cb;
    c->pfn_data = ws;
    mg_call(c, MG_EV_WS_OPEN, hm);
}

// Sends buf as one unfragmented frame. The result counts the header too, so 5 bytes of text give
// 7, and even an empty message differs from the 0 that means failure.
size_t mg_ws_send(struct mg_connection* c, const void* buf, size_t len, int op) {
    uint8_t header[10];
    size_t n = frame_header(header, (uint8_t)(WS_FIN | (op & WS_OPCODE)), len);
    if (!mg_send(c, header, n) || !mg_send(c, buf, len)) {
        return 0;
    }
    return n + len;
}
