// MQTT 3.1.1 clients of the networking library (the protocol as OASIS specifies it): the
// CONNECT sent once the connection is up, packets read from the receive buffer as they
// complete, QoS 1 and 2 acknowledged, and every inbound QoS 2 message given once.

#include "mongoose.h"
#include "mongoose_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The largest remaining length the protocol's four length bytes can say.
constexpr size_t REMAINING_MAX = 268435455;
// QoS 2 messages received and not yet released by the broker, at most.
constexpr size_t AWAITING_MAX = 64;
constexpr size_t CLIENT_ID_HEX = 16;

// Per-connection state, allocated zeroed by mg_mqtt_connect, kept in c->pfn_data and freed by
// mqtt_cb at MG_EV_CLOSE. The first awaiting_len entries of awaiting are in use, in no particular
// order.
struct Mqtt {
    uint16_t next_id;      // the packet id of the next subscription or publication
    bool connack_seen;     // the broker's first packet has come
    uint64_t keepalive_ms; // 0: no pings and no deadlines
    uint64_t opened_ms;    // when the connect began
    uint64_t sent_ms;      // when the last packet was queued
    uint64_t ping_ms;      // when the unanswered PINGREQ went, or 0
    size_t awaiting_len;   // QoS 2 messages given and awaiting the broker's PUBREL
    uint16_t awaiting[AWAITING_MAX];
};

// The cast checks nothing: c must come from mg_mqtt_connect. The result is NULL once mqtt_cb has
// handled MG_EV_CLOSE, which is why the public functions test it first.
Mqtt* mqtt_of(struct mg_connection* c) {
    return (Mqtt*)c->pfn_data;
}

// Zero is not a legal packet id, so it is stepped over: a fresh state starts at 1, and after 65535
// the 16-bit counter wraps to 0 and the next call gives 1 again. Ids still in flight are not
// looked up.
uint16_t take_id(Mqtt* m) {
    if (m->next_id == 0) {
        m->next_id = 1;
    }
    return m->next_id++;
}

// The remaining length in the protocol's variable-length form: its byte count.
size_t encode_length(size_t len, uint8_t out[4]) {
    // Seven bits go into each byte, lowest first, with the top bit set while more follow. For 321:
    // 321 % 128 = 65 gives 0xC1, then 2 gives 0x02, so two bytes. Callers keep len within
    // REMAINING_MAX, or the fourth byte would cut the value short.
    size_t n = 0;
    do {
        uint8_t byte = (uint8_t)(len % 128);
        len /= 128;
        out[n++] = (uint8_t)(byte | (len > 0 ? 0x80 : 0));
    } while (len > 0 && n < 4);
    return n;
}

// Queues a packet's fixed header.
bool send_header(struct mg_connection* c, uint8_t first, size_t remaining) {
    // Packets start here, so this one stamp is enough to put off the next PINGREQ. The caller must
    // then queue exactly `remaining` bytes, or the broker would read the following packet from the
    // wrong place.
    mqtt_of(c)->sent_ms = mg_millis();
    uint8_t head[5];
    head[0] = first;
    size_t n = encode_length(remaining, head + 1);
    return mg_send(c, head, n + 1);
}

bool send_u16(struct mg_connection* c, uint16_t value) {
    uint8_t bytes[2] = {(uint8_t)(value >> 8), (uint8_t)value};
    return mg_send(c, bytes, sizeof bytes);
}

// The length is cut to 16 bits, so callers refuse texts longer than 65535 bytes beforehand.
bool send_text(struct mg_connection* c, struct mg_str text) {
    return send_u16(c, (uint16_t)text.len) && mg_send(c, text.buf, text.len);
}

void send_ack(struct mg_connection* c, uint8_t first, uint16_t id) {
    if (send_header(c, first, 2)) {
        send_u16(c, id);
    }
}

// Big-endian, as the protocol sends its numbers: 0x01 0x2C is 300. The caller makes sure that two
// bytes are there.
uint16_t get_u16(const uint8_t* p) {
    return (uint16_t)((p[0] << 8) | p[1]);
}

bool awaiting_find(Mqtt* m, uint16_t id, size_t* at) {
    for (size_t i = 0; i < m->awaiting_len; i++) {
        if (m->awaiting[i] == id) {
            *at = i;
            return true;
        }
    }
    return false;
}

// Checks the fields before queueing anything, so a refused option leaves no half packet in the
// send buffer. The payload order is fixed by the protocol: client id, then user name, then
// password.
void send_connect(struct mg_connection* c, const struct mg_mqtt_opts* opts) {
    char generated[CLIENT_ID_HEX + 1];
    struct mg_str id = opts->client_id;
    if (id.len == 0) {
        uint8_t random[CLIENT_ID_HEX / 2];
        if (!mg_random(random, sizeof random)) {
            mg_error(c, "MQTT: no random client id");
            return;
        }
        // Each step writes two hex digits and a NUL that the next step overwrites; the last NUL
        // lands at index 16, hence the extra byte in generated.
        for (size_t i = 0; i < sizeof random; i++) {
            snprintf(generated + 2 * i, 3, "%02x", random[i]);
        }
        id = mg_str_n(generated, CLIENT_ID_HEX);
    }
    bool with_user = opts->user.len > 0;
    // MQTT 3.1.1 forbids a password without a user name, so a password given alone is left out.
    bool with_pass = with_user && opts->pass.len > 0;
    if (id.len > 0xFFFF || opts->user.len > 0xFFFF || opts->pass.len > 0xFFFF) {
        mg_error(c, "MQTT: a connect field is longer than 65535 bytes");
        return;
    }
    uint8_t flags =
        (uint8_t)((with_user ? 0x80 : 0) | (with_pass ? 0x40 : 0) | (opts->clean ? 0x02 : 0));
    // Ten bytes of variable header, then each text with its two length bytes. A generated id alone
    // gives 10 + 2 + 16 = 28; user "bob" and password "pw" add 5 and 4, making 37. The conditions
    // must match those of the sends below.
    size_t remaining = 10 + 2 + id.len + (with_user ? 2 + opts->user.len : 0) +
                       (with_pass ? 2 + opts->pass.len : 0);
    // The protocol's name and level (4: 3.1.1), the flags, the keep-alive
    const uint8_t alive_hi = (uint8_t)(opts->keepalive >> 8);
    const uint8_t alive_lo = (uint8_t)opts->keepalive;
    const uint8_t variable[10] = {0, 4, 'M', 'Q', 'T', 'T', 4, flags, alive_hi, alive_lo};
    if (!send_header(c, MQTT_CMD_CONNECT << 4, remaining) || !mg_send(c, variable, 10) ||
        !send_text(c, id)) {
        return;
    }
    if (with_user && !send_text(c, opts->user)) {
        return;
    }
    if (with_pass) {
        send_text(c, opts->pass);
    }
}

// A PUBLISH received: the message given unless it is a resent QoS 2 one; its acknowledgement.
void on_publish(struct mg_connection* c, struct mg_mqtt_message* mm, uint8_t flags,
                const uint8_t* body, size_t len) {
    Mqtt* m = mqtt_of(c);
    // Bits 1 and 2 of the flags hold the QoS; the value 3 is reserved and ends the connection.
    mm->qos = (uint8_t)((flags >> 1) & 3);
    if (mm->qos == 3 || len < 2) {
        mg_error(c, "MQTT PUBLISH malformed");
        return;
    }
    size_t topic_len = get_u16(body);
    // `at` walks over the body. With QoS 1, a 5-byte topic and a 12-byte body, the id sits at 7,
    // the data starts at 9 and is 3 bytes long. The bounds are tested before the id or the topic
    // is touched.
    size_t at = 2 + topic_len;
    if (at > len || (mm->qos > 0 && at + 2 > len)) {
        mg_error(c, "MQTT PUBLISH malformed");
        return;
    }
    mm->topic = mg_str_n((const char*)body + 2, topic_len);
    if (mm->qos > 0) {
        mm->id = get_u16(body + at);
        at += 2;
        if (mm->id == 0) {
            mg_error(c, "MQTT PUBLISH without a packet id");
            return;
        }
    }
    mm->data = mg_str_n((const char*)body + at, len - at);
    // Handlers get this event for resent QoS 2 messages too; only MG_EV_MQTT_MSG is held back for
    // those. Topic and data point into the receive buffer, so a handler that needs them later must
    // copy them.
    mg_call(c, MG_EV_MQTT_CMD, mm);
    if (mm->qos < 2) {
        mg_call(c, MG_EV_MQTT_MSG, mm);
        // The acknowledgement follows the handler, so a connection the handler has closed sends
        // none and the broker may still count the message as undelivered.
        if (mm->qos == 1 && !c->is_closing) {
            send_ack(c, MQTT_CMD_PUBACK << 4, mm->id);
        }
        return;
    }
    size_t index = 0;
    if (!awaiting_find(m, mm->id, &index)) {
        if (m->awaiting_len == AWAITING_MAX) {
            mg_error(c, "MQTT: more than %u QoS 2 messages awaiting release",
                     (unsigned)AWAITING_MAX);
            return;
        }
        // The id is recorded before the handler runs. Should the same id come again before its
        // PUBREL, it is found here and answered with a PUBREC alone.
        m->awaiting[m->awaiting_len++] = mm->id;
        mg_call(c, MG_EV_MQTT_MSG, mm);
    }
    if (!c->is_closing) {
        send_ack(c, MQTT_CMD_PUBREC << 4, mm->id);
    }
}

// One whole packet: its fixed header's first byte, its body.
void on_packet(struct mg_connection* c, uint8_t first, const uint8_t* body, size_t len,
               struct mg_str dgram) {
    Mqtt* m = mqtt_of(c);
    m->ping_ms = 0; // whatever comes shows that the broker is there
    struct mg_mqtt_message mm;
    // Zeroed so that handlers read 0 or an empty string in the fields a packet type does not
    // carry.
    memset(&mm, 0, sizeof mm);
    mm.cmd = (uint8_t)(first >> 4);
    mm.dgram = dgram;
    uint8_t flags = (uint8_t)(first & 0x0F);
    if (!m->connack_seen && mm.cmd != MQTT_CMD_CONNACK) {
        mg_error(c, "MQTT: packet type %u before CONNACK", (unsigned)mm.cmd);
        return;
    }
    switch (mm.cmd) {
        case MQTT_CMD_CONNACK: {
            if (m->connack_seen || len != 2 || flags != 0) {
                mg_error(c, "MQTT CONNACK malformed");
                return;
            }
            m->connack_seen = true;
            mm.ack = body[1];
            // The second byte is the broker's return code, 0 meaning accepted. Handlers receive it
            // through MG_EV_MQTT_OPEN even for a refusal, before the connection is marked for
            // closing.
            int code = body[1];
            mg_call(c, MG_EV_MQTT_CMD, &mm);
            mg_call(c, MG_EV_MQTT_OPEN, &code);
            if (code != 0) {
                MG_ERROR(("%lu MQTT connect refused, code %d", c->id, code));
                c->is_closing = 1;
            }
            return;
        }
        case MQTT_CMD_PUBLISH:
            on_publish(c, &mm, flags, body, len);
            return;
        case MQTT_CMD_PUBACK:
        case MQTT_CMD_PUBREC:
        case MQTT_CMD_PUBREL:
        case MQTT_CMD_PUBCOMP:
        case MQTT_CMD_UNSUBACK: {
            // The protocol fixes the flags of these packets: 0010 for PUBREL, 0 for the others.
            uint8_t wanted = mm.cmd == MQTT_CMD_PUBREL ? 2 : 0;
            if (len != 2 || flags != wanted) {
                mg_error(c, "MQTT packet type %u malformed", (unsigned)mm.cmd);
                return;
            }
            mm.id = get_u16(body);
            mg_call(c, MG_EV_MQTT_CMD, &mm);
            if (c->is_closing) {
                return;
            }
            size_t index = 0;
            if (mm.cmd == MQTT_CMD_PUBREC) {
                // This client's own QoS 2 publication, second step: PUBREC is answered with
                // PUBREL, whose first byte must be 0x62. No record of the publication is needed
                // for it.
                send_ack(c, (MQTT_CMD_PUBREL << 4) | 2, mm.id);
            } else if (mm.cmd == MQTT_CMD_PUBREL) {
                if (awaiting_find(m, mm.id, &index)) {
                    // The last entry fills the gap, which is fine because order has no meaning
                    // here. From now on the broker may use this id for a new message.
                    m->awaiting[index] = m->awaiting[--m->awaiting_len];
                }
                // Sent for an unknown id as well: a broker repeating its PUBREL would otherwise
                // wait for an answer that does not come.
                send_ack(c, MQTT_CMD_PUBCOMP << 4, mm.id);
            }
            return;
        }
        case MQTT_CMD_SUBACK:
            if (len < 3 || flags != 0) {
                mg_error(c, "MQTT SUBACK malformed");
                return;
            }
            mm.id = get_u16(body);
            // One return code is enough, because mg_mqtt_sub asks for one topic per packet. 0x80
            // is the protocol's failure code; the handlers still get the event and can read it in
            // mm.ack.
            mm.ack = body[2];
            if (mm.ack == 0x80) {
                MG_ERROR(("%lu MQTT subscription %u refused", c->id, (unsigned)mm.id));
            }
            mg_call(c, MG_EV_MQTT_CMD, &mm);
            return;
        case MQTT_CMD_PINGRESP:
            if (len != 0 || flags != 0) {
                mg_error(c, "MQTT PINGRESP malformed");
                return;
            }
            mg_call(c, MG_EV_MQTT_CMD, &mm);
            return;
        default:
            mg_error(c, "MQTT: a broker does not send packet type %u", (unsigned)mm.cmd);
            return;
    }
}

// Takes every whole packet from the receive buffer.
void read_packets(struct mg_connection* c) {
    // buf is fetched anew on each turn, since deleting a packet changes the buffer. An error or a
    // handler that closes the connection stops the loop with later packets unread.
    while (!c->is_closing && c->recv.len >= 2) {
        const uint8_t* buf = c->recv.buf;
        size_t remaining = 0;
        size_t head = 1;
        bool complete = false;
        for (size_t shift = 0; head < c->recv.len && head <= 4; shift += 7) {
            uint8_t byte = buf[head++];
            // The reverse of encode_length: 0xC1 0x02 gives 65 + (2 << 7) = 321 and leaves head at
            // 3, the offset of the body.
            remaining |= (size_t)(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                complete = true;
                break;
            }
        }
        if (!complete) {
            // head reaches 5 only after four length bytes that all announce another one, which the
            // protocol does not allow. A smaller head means that the buffer ran out first.
            if (head > 4) {
                mg_error(c, "MQTT packet length malformed");
            }
            return; // more length bytes to come
        }
        // Such a packet could not fit into the receive buffer, so it is refused as soon as its
        // length is known rather than after the buffer has filled.
        if (remaining > MG_MAX_RECV_SIZE - head) {
            mg_error(c, "MQTT packet of %lu bytes too large", (unsigned long)remaining);
            return;
        }
        if (c->recv.len - head < remaining) {
            return; // the rest is still to come
        }
        size_t total = head + remaining;
        on_packet(c, buf[0], buf + head, remaining, mg_str_n((const char*)buf, total));
        // Must come after on_packet, whose message strings point into these bytes.
        mg_iobuf_del(&c->recv, 0, total);
    }
}

// Time since `since` (0 when it is later: the poll's time is taken before its handlers run).
uint64_t elapsed(uint64_t now, uint64_t since) {
    return now > since ? now - since : 0;
}

// With a keep-alive: a PINGREQ once nothing was sent for that long; the connection ends when
// CONNACK, or an answer to the PINGREQ, has not come within it.
void keep_alive(struct mg_connection* c, uint64_t now) {
    Mqtt* m = mqtt_of(c);
    if (m->keepalive_ms == 0 || c->is_closing) {
        return;
    }
    // One period serves three limits. With a keep-alive of 30 s and the last packet queued at 100
    // s, the first poll from 130 s on sends PINGREQ; if no packet arrives within 30 s after that,
    // the connection ends. Any packet clears ping_ms in on_packet.
    unsigned seconds = (unsigned)(m->keepalive_ms / 1000);
    if (!m->connack_seen) {
        if (elapsed(now, m->opened_ms) >= m->keepalive_ms) {
            mg_error(c, "MQTT: no CONNACK within %u s", seconds);
        }
    } else if (m->ping_ms != 0) {
        if (elapsed(now, m->ping_ms) >= m->keepalive_ms) {
            mg_error(c, "MQTT: no answer to PINGREQ within %u s", seconds);
        }
    } else if (elapsed(now, m->sent_ms) >= m->keepalive_ms) {
        if (send_header(c, MQTT_CMD_PINGREQ << 4, 0)) {
            m->ping_ms = now;
        }
    }
}

void mqtt_cb(struct mg_connection* c, int ev, void* ev_data) {
    if (ev == MG_EV_READ) {
        read_packets(c);
    } else if (ev == MG_EV_POLL) {
        keep_alive(c, *(uint64_t*)ev_data);
    } else if (ev == MG_EV_CLOSE) {
        // mg_call runs this handler before the user's, so during the user's MG_EV_CLOSE the state
        // is gone already and a publish or subscribe made there is refused.
        free(c->pfn_data);
        c->pfn_data = NULL;
        c->pfn = NULL;
    }
}

} // namespace

struct mg_connection* mg_mqtt_connect(struct mg_mgr* mgr, const char* url,
                                      const struct mg_mqtt_opts* opts, mg_event_handler_t fn,
                                      void* fn_data) {
    // NULL means that no connection exists. Later failures return the connection marked as
    // closing, with the reason given to fn as MG_EV_ERROR, and the next poll closes it.
    struct mg_connection* c = mg_connect(mgr, url, fn, fn_data);
    if (c == NULL) {
        return NULL;
    }
    Mqtt* m = (Mqtt*)calloc(1, sizeof *m);
    if (m == NULL) {
        mg_error(c, "MQTT: out of memory");
        return c;
    }
    c->pfn = mqtt_cb;
    c->pfn_data = m;
    // Zeroed memory already stands for "no CONNACK, no ping, nothing awaiting"; just the clocks
    // need values. sent_ms starts at the connect time.
    m->keepalive_ms = (uint64_t)opts->keepalive * 1000;
    m->opened_ms = mg_millis();
    m->sent_ms = m->opened_ms;
    if (opts->version != 0 && opts->version != 4) {
        mg_error(c, "MQTT version %u is not spoken", (unsigned)opts->version);
        return c;
    }
    if (!c->is_closing) {
        send_connect(c, opts); // goes once the connection (and its handshake) is up
    }
    return c;
}

void mg_mqtt_sub(struct mg_connection* c, const struct mg_mqtt_opts* opts) {
    Mqtt* m = mqtt_of(c);
    if (m == NULL || opts->topic.len == 0 || opts->topic.len > 0xFFFF || opts->qos > 2) {
        mg_error(c, "MQTT: cannot subscribe to this topic");
        return;
    }
    // Id, topic length, topic and one QoS byte: a 3-byte topic gives 2 + 2 + 3 + 1 = 8. The
    // protocol demands the flag bits 0010. The && chain keeps the fields in order and stops at the
    // first that cannot be queued.
    if (send_header(c, (MQTT_CMD_SUBSCRIBE << 4) | 2, 2 + 2 + opts->topic.len + 1) &&
        send_u16(c, take_id(m)) && send_text(c, opts->topic)) {
        uint8_t qos = opts->qos;
        mg_send(c, &qos, 1);
    }
}

uint16_t mg_mqtt_pub(struct mg_connection* c, const struct mg_mqtt_opts* opts) {
    Mqtt* m = mqtt_of(c);
    // Topic "a/b" at QoS 1 with 10 bytes of message gives 2 + 3 + 2 + 10 = 17. The sum could wrap
    // where size_t has 32 bits, so the test below also limits message.len by itself.
    size_t remaining = 2 + opts->topic.len + (opts->qos > 0 ? 2 : 0) + opts->message.len;
    if (m == NULL || opts->topic.len == 0 || opts->topic.len > 0xFFFF || opts->qos > 2 ||
        opts->message.len > REMAINING_MAX || remaining > REMAINING_MAX) {
        mg_error(c, "MQTT: cannot publish this message");
        return 0;
    }
    // QoS 0 carries no id, so 0 is returned both for a queued QoS 0 message and for a failure.
    // Otherwise handlers find this id in mm.id of the broker's PUBACK, PUBREC and PUBCOMP.
    uint16_t id = opts->qos > 0 ? take_id(m) : 0;
    uint8_t first = (uint8_t)((MQTT_CMD_PUBLISH << 4) | (opts->qos << 1) | (opts->retain ? 1 : 0));
    if (!send_header(c, first, remaining) || !send_text(c, opts->topic) ||
        (opts->qos > 0 && !send_u16(c, id)) || !mg_send(c, opts->message.buf, opts->message.len)) {
        return 0;
    }
    return id;
}
