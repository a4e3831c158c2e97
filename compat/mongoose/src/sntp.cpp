// The SNTP client of the networking library: one request over a UDP client connection
// (mg_connect), the server's transmit time from its reply as MG_EV_SNTP_TIME, and the close after
// the reply or 3 s after the connection opened without one.
//
// A reply is outside input: only one that answers this request from a server that keeps time is
// taken. Its originate time must echo our request's transmit time, which holds random bytes
// rather than our clock (the server copies it back unread), so a sender that did not see the
// request cannot forge an answer to it.

#include "mongoose.h"
#include "mongoose_internal.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The library's default time server.
constexpr const char* SNTP_DEFAULT_URL = "udp://time.google.com:123";
// How long a connection waits for its reply, from its opening.
constexpr uint64_t SNTP_TIMEOUT_MS = 3000;

constexpr size_t SNTP_PACKET_SIZE = 48;
constexpr size_t SNTP_ORIGINATE_AT = 24;
constexpr size_t SNTP_TRANSMIT_AT = 40;
constexpr uint8_t SNTP_VERSION = 4;
constexpr uint8_t SNTP_MODE_CLIENT = 3;
constexpr uint8_t SNTP_MODE_SERVER = 4;
constexpr uint8_t SNTP_LEAP_UNSYNCHRONISED = 3;
constexpr uint8_t SNTP_STRATUM_MAX = 15;
// Seconds from the NTP epoch (1900) to the Unix epoch (1970).
constexpr int64_t SNTP_UNIX_OFFSET = 2208988800LL;

// One SNTP connection's state (its protocol data, freed with the connection).
struct Sntp {
    uint64_t expires;               // mg_millis() when it closes without a reply
    uint8_t sent[8];                // the transmit time of the last request
    bool requested;                 // a request has gone
};

uint32_t be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

// Why the reply in buf is not taken, or NULL when it is.
const char* refusal(const Sntp* s, const uint8_t* buf, size_t len) {
    if (len < SNTP_PACKET_SIZE) {
        return "shorter than 48 bytes";
    }
    if ((buf[0] & 7) != SNTP_MODE_SERVER) {
        return "not a server's reply";
    }
    if (buf[0] >> 6 == SNTP_LEAP_UNSYNCHRONISED) {
        return "the server's clock is not synchronised";
    }
    if (buf[1] == 0) {
        return "the server refuses (stratum 0)";
    }
    if (buf[1] > SNTP_STRATUM_MAX) {
        return "the server's stratum is above 15";
    }
    if (!s->requested || memcmp(buf + SNTP_ORIGINATE_AT, s->sent, sizeof s->sent) != 0) {
        return "not the answer to our request";
    }
    if (be32(buf + SNTP_TRANSMIT_AT) == 0 && be32(buf + SNTP_TRANSMIT_AT + 4) == 0) {
        return "no transmit time";
    }
    return NULL;
}

// The transmit time of a reply in milliseconds since 1970. NTP seconds wrap in 2036: a count
// with its top bit clear is taken to lie in the next era (2036 to 2104).
int64_t transmit_ms(const uint8_t* buf) {
    int64_t seconds = be32(buf + SNTP_TRANSMIT_AT);
    if ((seconds & 0x80000000LL) == 0) {
        seconds += 0x100000000LL;
    }
    uint64_t fraction = be32(buf + SNTP_TRANSMIT_AT + 4);
    return (seconds - SNTP_UNIX_OFFSET) * 1000 + (int64_t)((fraction * 1000) >> 32);
}

void sntp_reply(struct mg_connection* c, Sntp* s) {
    const char* why = refusal(s, c->recv.buf, c->recv.len);
    if (why != NULL) {
        mg_error(c, "SNTP reply refused: %s", why);
    } else {
        int64_t ms = transmit_ms(c->recv.buf);
        MG_DEBUG(("%lu got time: %lld ms from epoch", c->id, (long long)ms));
        mg_call(c, MG_EV_SNTP_TIME, &ms);
    }
    // One reply ends the exchange, whatever it said
    mg_iobuf_del(&c->recv, 0, c->recv.len);
    c->is_closing = 1;
}

void sntp_cb(struct mg_connection* c, int ev, void* ev_data) {
    (void)ev_data;
    Sntp* s = (Sntp*)c->pfn_data;
    switch (ev) {
        case MG_EV_OPEN:
            s->expires = mg_millis() + SNTP_TIMEOUT_MS;
            break;
        case MG_EV_CONNECT:
            mg_sntp_request(c);
            break;
        case MG_EV_READ:
            if (!c->is_closing) {
                sntp_reply(c, s);
            }
            break;
        case MG_EV_POLL:
            if (!c->is_closing && mg_millis() >= s->expires) {
                MG_DEBUG(("%lu SNTP: no reply", c->id));
                c->is_closing = 1;
            }
            break;
        case MG_EV_CLOSE:
            free(s);
            c->pfn = NULL;
            c->pfn_data = NULL;
            break;
        default:
            break;
    }
}

} // namespace

struct mg_connection* mg_sntp_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                      void* fn_data) {
    if (url == NULL) {
        url = SNTP_DEFAULT_URL;
    }
    if (mg_ncasecmp(url, "udp://", 6) != 0) {
        MG_ERROR(("SNTP needs a udp:// URL, not %s", url));
        return NULL;
    }
    Sntp* s = (Sntp*)calloc(1, sizeof *s);
    if (s == NULL) {
        MG_ERROR(("%s: out of memory", url));
        return NULL;
    }
    struct mg_connection* c = mg_connect_svc(mgr, url, fn, fn_data, sntp_cb, s);
    if (c == NULL) {
        free(s); // no connection, so no close that would free it
    }
    return c;
}

void mg_sntp_request(struct mg_connection* c) {
    Sntp* s = (Sntp*)c->pfn_data;
    if (c->pfn != sntp_cb || s == NULL || !c->is_udp || c->is_closing || (intptr_t)c->fd < 0) {
        MG_ERROR(("%lu not an open SNTP connection", c->id));
        return;
    }
    uint8_t buf[SNTP_PACKET_SIZE] = {};
    buf[0] = (uint8_t)(SNTP_VERSION << 3 | SNTP_MODE_CLIENT);
    if (!mg_random(s->sent, sizeof s->sent)) {
        mg_error(c, "SNTP: no random bytes for the request");
        return;
    }
    memcpy(buf + SNTP_TRANSMIT_AT, s->sent, sizeof s->sent);
    s->requested = true;
    mg_send(c, buf, sizeof buf);
}
