// The networking library's clients against peers scripted byte by byte in a firmware thread,
// over the stack's loopback interface. MQTT 3.1.1: the CONNECT and SUBSCRIBE it sends, QoS 2
// given exactly once both ways (a resend with DUP before the release is acknowledged, not given
// again; its own publication released after PUBREC), QoS 1 acknowledged; brokers that break the
// protocol end the connection with an error, never a halt. HTTP: response bodies by length, by
// chunks (decoded) and up to the close, and responses it cannot read. Also the manager's timers,
// which the MQTT client's reconnects use.
#include "firmware_test.h"

#include "network.h"

#include "lwip/sockets.h"

#include "tovu/core/kernel.h"
#include "tovu/core/memmgr_heap_i.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <mongoose.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::string;

int32_t hook(void* context) {
    (void)context;
    network_on_system_start();
    return 0;
}

// The stack. (The client ids are given: a random one needs the board's random generator.)
void start_network() {
    TovuThread* t = tovu_thread_alloc_ex("Hook thread", 8192, hook, NULL);
    tovu_thread_start(t);
    tovu_thread_join(t);
    tovu_thread_free(t);
    network_init_current_thread((Network*)tovu_record_open(RECORD_NETWORK));
}

// ---- The scripted broker ------------------------------------------------------------------------

struct Broker {
    uint16_t port;
    void (*script)(Broker* b);
    int fd = -1;
    bool peer_closed = false; // the client's end came (recv 0) where the script waited for it
    bool done = false;
    std::vector<Bytes> received; // every packet the client sent, whole
};

bool recv_all(int fd, char* buf, size_t len) {
    for (size_t got = 0; got < len;) {
        ssize_t n = lwip_recv(fd, buf + got, len - got, 0);
        if (n <= 0) {
            return false;
        }
        got += (size_t)n;
    }
    return true;
}

// The client's next packet, whole; empty at its end.
Bytes next_packet(Broker* b) {
    char first;
    if (!recv_all(b->fd, &first, 1)) {
        b->peer_closed = true;
        return Bytes();
    }
    Bytes packet(1, first);
    size_t remaining = 0;
    for (int shift = 0; shift < 28; shift += 7) {
        char byte;
        if (!recv_all(b->fd, &byte, 1)) {
            return Bytes();
        }
        packet += byte;
        remaining |= (size_t)(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            break;
        }
    }
    Bytes body(remaining, '\0');
    if (!recv_all(b->fd, body.data(), remaining)) {
        return Bytes();
    }
    packet += body;
    b->received.push_back(packet);
    return packet;
}

void send_bytes(Broker* b, const Bytes& bytes) {
    ASSERT_EQ(lwip_send(b->fd, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
}

// Waits for the client to close (the script has nothing more to say).
void await_close(Broker* b) {
    while (!next_packet(b).empty()) {
    }
}

int32_t broker_thread(void* context) {
    Broker* b = (Broker*)context;
    network_init_current_thread(nullptr);
    int lsn = lwip_socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    lwip_setsockopt(lsn, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_len = sizeof addr;
    addr.sin_family = AF_INET;
    addr.sin_port = lwip_htons(b->port);
    addr.sin_addr.s_addr = lwip_htonl(INADDR_LOOPBACK);
    if (lwip_bind(lsn, (sockaddr*)&addr, sizeof addr) == 0 && lwip_listen(lsn, 1) == 0) {
        b->fd = lwip_accept(lsn, nullptr, nullptr);
        if (b->fd >= 0) {
            timeval limit{20, 0};
            lwip_setsockopt(b->fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            b->script(b);
            lwip_close(b->fd);
        }
    }
    lwip_close(lsn);
    b->done = true;
    return 0;
}

Bytes u16(uint16_t v) {
    return Bytes{(char)(v >> 8), (char)(v & 0xFF)};
}

Bytes publish(uint8_t first, const Bytes& topic, uint16_t id, const Bytes& payload) {
    Bytes body =
        u16((uint16_t)topic.size()) + topic + (((first >> 1) & 3) != 0 ? u16(id) : "") + payload;
    return Bytes(1, (char)first) + Bytes(1, (char)body.size()) + body;
}

const Bytes kConnack("\x20\x02\x00\x00", 4);

// ---- The client under test
// ------------------------------------------------------------------------

struct Seen {
    std::vector<std::string> events;
    std::vector<std::string> messages; // "QOS topic payload"
    bool closed = false;
    uint16_t published_id = 0;
    uint32_t error_tick = 0;
};

void client_handler(struct mg_connection* c, int ev, void* ev_data) {
    Seen* seen = (Seen*)c->fn_data;
    if (ev == MG_EV_ERROR) {
        seen->events.push_back(std::string("error ") + (const char*)ev_data);
        seen->error_tick = tovu_get_tick();
    } else if (ev == MG_EV_MQTT_OPEN) {
        seen->events.push_back("open " + std::to_string(*(int*)ev_data));
        if (*(int*)ev_data == 0) {
            struct mg_mqtt_opts sub = {};
            sub.topic = mg_str("api/#");
            sub.qos = 2;
            mg_mqtt_sub(c, &sub);
        }
    } else if (ev == MG_EV_MQTT_CMD) {
        seen->events.push_back("cmd " + std::to_string(((struct mg_mqtt_message*)ev_data)->cmd));
    } else if (ev == MG_EV_MQTT_MSG) {
        struct mg_mqtt_message* mm = (struct mg_mqtt_message*)ev_data;
        std::string payload(mm->data.buf, mm->data.len);
        seen->messages.push_back(std::to_string(mm->qos) + " " +
                                 std::string(mm->topic.buf, mm->topic.len) + " " + payload);
        if (payload == "q0") {
            struct mg_mqtt_opts pub = {};
            pub.topic = mg_str("api/status/get/response");
            pub.message = mg_str("{\"ok\":1}");
            pub.qos = 2;
            seen->published_id = mg_mqtt_pub(c, &pub);
        }
    } else if (ev == MG_EV_CLOSE) {
        seen->closed = true;
    }
}

// Runs the peer's script against the client that connect makes (scheme://127.0.0.1:port) on a
// manager of its own; polls until both ends are done (*closed: the client's).
template <typename Connect>
void run_against(Broker* peer, const char* scheme, Connect connect, const bool* closed) {
    TovuThread* t = tovu_thread_alloc_ex("Peer", 4096, broker_thread, peer);
    tovu_thread_start(t);
    tovu_delay_ms(10); // listening
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(peer->port);
    ASSERT_NE(connect(&mgr, url.c_str()), nullptr);
    for (int i = 0; i < 400 && !(peer->done && *closed); i++) {
        mg_mgr_poll(&mgr, 50);
    }
    EXPECT_TRUE(peer->done);
    EXPECT_TRUE(*closed);
    mg_mgr_free(&mgr);
    tovu_thread_join(t);
    tovu_thread_free(t);
}

// The script against an MQTT client connected with opts.
void run_session(Broker* broker, Seen* seen, const struct mg_mqtt_opts& opts) {
    run_against(
        broker, "mqtt",
        [&](struct mg_mgr* mgr, const char* url) {
            return mg_mqtt_connect(mgr, url, &opts, client_handler, seen);
        },
        &seen->closed);
}

void exactly_once_script(Broker* b) {
    Bytes connect = next_packet(b);
    send_bytes(b, kConnack);
    Bytes subscribe = next_packet(b);
    ASSERT_EQ(subscribe.size(), 12u);
    Bytes sub_id = subscribe.substr(2, 2);
    send_bytes(b, Bytes("\x90\x03", 2) + sub_id + Bytes("\x02", 1));
    // A QoS 2 message, resent with DUP before the release
    send_bytes(b, publish(0x34, "api/a", 7, "one"));
    send_bytes(b, publish(0x3C, "api/a", 7, "one"));
    EXPECT_EQ(next_packet(b), Bytes("\x50\x02\x00\x07", 4));
    EXPECT_EQ(next_packet(b), Bytes("\x50\x02\x00\x07", 4));
    send_bytes(b, Bytes("\x62\x02\x00\x07", 4));
    EXPECT_EQ(next_packet(b), Bytes("\x70\x02\x00\x07", 4));
    // Once released, the id is a new message's
    send_bytes(b, publish(0x34, "api/a", 7, "two"));
    EXPECT_EQ(next_packet(b), Bytes("\x50\x02\x00\x07", 4));
    send_bytes(b, Bytes("\x62\x02\x00\x07", 4));
    EXPECT_EQ(next_packet(b), Bytes("\x70\x02\x00\x07", 4));
    // QoS 1 is acknowledged (and given at each resend); QoS 0 is not
    send_bytes(b, publish(0x32, "api/b", 8, "q1"));
    EXPECT_EQ(next_packet(b), Bytes("\x40\x02\x00\x08", 4));
    send_bytes(b, publish(0x30, "api/c", 0, "q0"));
    // The client's own QoS 2 publication: PUBREC gets PUBREL
    Bytes pub = next_packet(b);
    ASSERT_GE(pub.size(), 4u);
    EXPECT_EQ((uint8_t)pub[0], 0x34);
    Bytes topic = "api/status/get/response";
    EXPECT_EQ(pub.substr(2, 2 + topic.size()), u16((uint16_t)topic.size()) + topic);
    Bytes id = pub.substr(4 + topic.size(), 2);
    EXPECT_EQ(pub.substr(6 + topic.size()), "{\"ok\":1}");
    send_bytes(b, Bytes("\x50\x02", 2) + id);
    EXPECT_EQ(next_packet(b), Bytes("\x62\x02", 2) + id);
    send_bytes(b, Bytes("\x70\x02", 2) + id);
    (void)connect;
}

TEST(MongooseMqtt, ExactlyOnceBothWays) {
    auto r = dolv::test::run_firmware([] {
        start_network();
        static Broker broker{8201, exactly_once_script, -1, false, false, {}};
        static Seen seen;
        struct mg_mqtt_opts opts = {};
        opts.client_id = mg_str("dolv-test");
        opts.user = mg_str("device_test");
        opts.pass = mg_str("secret");
        opts.clean = true;
        run_session(&broker, &seen, opts);

        ASSERT_GE(broker.received.size(), 2u);
        // CONNECT: MQTT 3.1.1, user, password and clean session, keep-alive 0, the client id,
        // the user and the password
        const Bytes& connect = broker.received[0];
        Bytes head("\x10\x2A\x00\x04MQTT\x04\xC2\x00\x00", 12);
        EXPECT_EQ(connect,
                  head + u16(9) + "dolv-test" + u16(11) + "device_test" + u16(6) + "secret");
        // SUBSCRIBE: flags 2, a packet id, the filter and QoS 2
        const Bytes& subscribe = broker.received[1];
        EXPECT_EQ(subscribe.substr(0, 2), Bytes("\x82\x0A", 2));
        EXPECT_NE(subscribe.substr(2, 2), Bytes(2, '\0'));
        EXPECT_EQ(subscribe.substr(4), u16(5) + "api/#" + Bytes("\x02", 1));

        const std::vector<std::string> messages = {"2 api/a one", "2 api/a two", "1 api/b q1",
                                                   "0 api/c q0"};
        EXPECT_EQ(seen.messages, messages);
        EXPECT_NE(seen.published_id, 0);
        // Every packet is a command event; the CONNACK also opens
        const std::vector<std::string> events = {"cmd 2", "open 0", "cmd 9", "cmd 3",
                                                 "cmd 3", "cmd 6",  "cmd 3", "cmd 6",
                                                 "cmd 3", "cmd 3",  "cmd 5", "cmd 7"};
        EXPECT_EQ(seen.events, events);
    });
    EXPECT_CORE_PASSED(r);
}

// ---- Brokers that break the protocol
// --------------------------------------------------------------

struct BrokenCase {
    const char* name;
    Bytes sent;        // after the CONNECT
    const char* error; // the start of the error, or NULL: closed without one
};

const BrokenCase* current_case = nullptr;

void broken_script(Broker* b) {
    if (next_packet(b).empty()) {
        return;
    }
    send_bytes(b, current_case->sent);
    await_close(b);
}

Bytes many_unreleased(int count) {
    Bytes bytes = kConnack;
    for (int id = 1; id <= count; id++) {
        bytes += publish(0x34, "t", (uint16_t)id, "x");
    }
    return bytes;
}

TEST(MongooseMqtt, BrokersThatBreakTheProtocolEndTheConnection) {
    static const BrokenCase cases[] = {
        {"a packet before CONNACK", Bytes("\x90\x03\x00\x01\x00", 5),
         "MQTT: packet type 9 before CONNACK"},
        {"a second CONNACK", kConnack + kConnack, "MQTT CONNACK malformed"},
        {"a length of five bytes", kConnack + Bytes("\x30\xFF\xFF\xFF\xFF\x7F", 6),
         "MQTT packet length malformed"},
        {"a packet larger than a receive buffer", kConnack + Bytes("\x30\xFF\xFF\xFF\x7F", 5),
         "MQTT packet of 268435455 bytes too large"},
        {"a packet just over a receive buffer",
         kConnack + Bytes(1, '\x30') + Bytes{(char)0x81, (char)0x80, (char)0x02},
         "MQTT packet of 32769 bytes too large"},
        {"QoS 3", kConnack + Bytes("\x36\x05\x00\x01t\x00\x01", 7), "MQTT PUBLISH malformed"},
        {"a topic beyond the packet", kConnack + Bytes("\x30\x03\x00\x09t", 5),
         "MQTT PUBLISH malformed"},
        {"QoS 1 without an id", kConnack + Bytes("\x32\x05\x00\x01t\x00\x00", 7),
         "MQTT PUBLISH without a packet id"},
        {"PUBREL without its flags", kConnack + Bytes("\x60\x02\x00\x01", 4),
         "MQTT packet type 6 malformed"},
        {"a PUBACK of three bytes", kConnack + Bytes("\x40\x03\x00\x01\x00", 5),
         "MQTT packet type 4 malformed"},
        {"a SUBSCRIBE from the broker", kConnack + Bytes("\x82\x06\x00\x01\x00\x01t\x00", 8),
         "MQTT: a broker does not send packet type 8"},
        {"a packet of type 0", kConnack + Bytes("\x00\x00", 2),
         "MQTT: a broker does not send packet type 0"},
        {"65 QoS 2 messages unreleased", many_unreleased(65),
         "MQTT: more than 64 QoS 2 messages awaiting release"},
        {"a refused connect", Bytes("\x20\x02\x00\x05", 4), nullptr},
    };
    auto r = dolv::test::run_firmware([] {
        start_network();
        uint16_t port = 8210;
        for (const BrokenCase& c : cases) {
            current_case = &c;
            static Broker broker{0, nullptr, -1, false, false, {}};
            broker = Broker{port++, broken_script, -1, false, false, {}};
            static Seen seen;
            seen = Seen();
            struct mg_mqtt_opts opts = {};
            opts.client_id = mg_str("dolv-test");
            run_session(&broker, &seen, opts);
            std::string errors;
            for (const std::string& e : seen.events) {
                if (e.rfind("error ", 0) == 0) {
                    errors += e.substr(6) + ";";
                }
            }
            if (c.error != nullptr) {
                EXPECT_EQ(errors.rfind(c.error, 0), 0u) << c.name << ": " << errors;
            } else {
                EXPECT_EQ(errors, "") << c.name;
                EXPECT_EQ(seen.events.back(), "open 5") << c.name;
            }
            EXPECT_TRUE(broker.peer_closed) << c.name;
        }
    });
    EXPECT_CORE_PASSED(r);
}

// ---- Keep-alive ---------------------------------------------------------------------------------

void silent_script(Broker* b) {
    next_packet(b); // CONNECT, and never an answer
    await_close(b);
}

void silent_after_connack_script(Broker* b) {
    next_packet(b);
    send_bytes(b, kConnack);
    await_close(b); // the SUBSCRIBE and the PINGREQ, unanswered
}

void pinging_script(Broker* b) {
    next_packet(b);
    send_bytes(b, kConnack);
    next_packet(b); // SUBSCRIBE, unanswered: a PINGRESP is answer enough
    for (int i = 0; i < 3; i++) {
        if (next_packet(b) == Bytes("\xC0\x00", 2)) {
            send_bytes(b, Bytes("\xD0\x00", 2));
        }
    }
}

TEST(MongooseMqtt, KeepAlivePingsAndEndsSilentConnections) {
    auto r = dolv::test::run_firmware([] {
        start_network();
        struct Case {
            const char* name;
            void (*script)(Broker*);
            const char* error;    // NULL: closed by the broker
            uint32_t error_after; // ms after the connect
        };
        static const Case cases[] = {
            {"no CONNACK", silent_script, "MQTT: no CONNACK within 2 s", 2000},
            // The SUBSCRIBE goes at once, the PINGREQ 2 s after it, the end 2 s after that
            {"no answer to PINGREQ", silent_after_connack_script,
             "MQTT: no answer to PINGREQ within 2 s", 4000},
            {"answered", pinging_script, nullptr, 0},
        };
        uint16_t port = 8230;
        for (const Case& c : cases) {
            static Broker broker{0, nullptr, -1, false, false, {}};
            broker = Broker{port++, c.script, -1, false, false, {}};
            static Seen seen;
            seen = Seen();
            struct mg_mqtt_opts opts = {};
            opts.client_id = mg_str("dolv-test");
            opts.keepalive = 2;
            uint32_t start = tovu_get_tick() + tovu_ms_to_ticks(10); // after the peer's start
            run_session(&broker, &seen, opts);
            ASSERT_GE(broker.received.size(), 1u) << c.name;
            EXPECT_EQ(broker.received[0].substr(10, 2), u16(2)) << c.name; // sent in CONNECT
            size_t pings = 0;
            for (const Bytes& p : broker.received) {
                pings += p == Bytes("\xC0\x00", 2);
            }
            if (c.error != nullptr) {
                ASSERT_FALSE(seen.events.empty()) << c.name;
                EXPECT_EQ(seen.events.back(), std::string("error ") + c.error) << c.name;
                uint32_t after = seen.error_tick - start;
                EXPECT_GE(after, tovu_ms_to_ticks(c.error_after)) << c.name;
                EXPECT_LE(after, tovu_ms_to_ticks(c.error_after + 150)) << c.name;
                EXPECT_EQ(pings, c.error_after > 2000 ? 1u : 0u) << c.name;
            } else {
                for (const std::string& e : seen.events) {
                    EXPECT_NE(e.rfind("error", 0), 0u) << c.name << ": " << e;
                }
                EXPECT_EQ(pings, 3u) << c.name;
            }
        }
    });
    EXPECT_CORE_PASSED(r);
}

// ---- HTTP responses
// -------------------------------------------------------------------------------

struct HttpCase {
    const char* name;
    std::vector<Bytes> parts; // sent one after the other, a little apart, then the close
    const char* body;         // the message's body, or NULL: none is given
    const char* error;        // the start of the error, or NULL
};

const HttpCase* http_case = nullptr;

void http_script(Broker* b) {
    // The request's head, then the response in its parts
    Bytes request;
    char ch;
    while (request.find("\r\n\r\n") == Bytes::npos && recv_all(b->fd, &ch, 1)) {
        request += ch;
    }
    b->received.push_back(request);
    for (const Bytes& part : http_case->parts) {
        send_bytes(b, part);
        tovu_delay_ms(20);
    }
}

struct HttpSeen {
    std::vector<std::string> bodies;
    std::string errors;
    bool closed = false;
};

void http_handler(struct mg_connection* c, int ev, void* ev_data) {
    HttpSeen* seen = (HttpSeen*)c->fn_data;
    if (ev == MG_EV_CONNECT) {
        mg_printf(c, "GET /x HTTP/1.1\r\n\r\n");
    } else if (ev == MG_EV_HTTP_MSG) {
        struct mg_http_message* hm = (struct mg_http_message*)ev_data;
        seen->bodies.emplace_back(hm->body.buf, hm->body.len);
    } else if (ev == MG_EV_ERROR) {
        seen->errors += std::string((const char*)ev_data) + ";";
    } else if (ev == MG_EV_CLOSE) {
        seen->closed = true;
    }
}

TEST(MongooseHttpClient, ResponseBodies) {
    const Bytes head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    static const HttpCase cases[] = {
        {"by length", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", "lo"}, "hello", nullptr},
        {"up to the close", {"HTTP/1.0 200 OK\r\n\r\nsome", " text"}, "some text", nullptr},
        {"chunks in pieces, an extension and a trailer",
         {head + "7\r\n{\"a\"", ":1}\r\nA;x=y\r\n,\"b\":[1,2]\r\n0\r\nX-T: 1\r", "\n\r\n"},
         "{\"a\":1},\"b\":[1,2]",
         nullptr},
        {"upper-case hex, then the close",
         {head + "1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n"},
         "abcdefghijklmnopqrstuvwxyz",
         nullptr},
        {"an empty chunked body", {head + "0\r\n\r\n"}, "", nullptr},
        {"a size that is no number",
         {head + "zz\r\nab\r\n0\r\n\r\n"},
         nullptr,
         "HTTP response: chunks malformed"},
        {"a chunk without its line end",
         {head + "2\r\nabXX0\r\n\r\n"},
         nullptr,
         "HTTP response: chunks malformed"},
        {"a bare LF", {head + "2\nab\r\n0\r\n\r\n"}, nullptr, "HTTP response: chunks malformed"},
        {"closed inside the chunks", {head + "10\r\nonly part"}, nullptr, nullptr},
        {"another transfer coding",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxxxx"},
         nullptr,
         "HTTP response: transfer coding not supported"},
        {"a length beyond the buffer",
         {"HTTP/1.1 200 OK\r\nContent-Length: 999999999\r\n\r\nx"},
         nullptr,
         "HTTP response body too large for the buffer"},
    };
    auto r = dolv::test::run_firmware([] {
        start_network();
        uint16_t port = 8240;
        for (const HttpCase& c : cases) {
            http_case = &c;
            static Broker server{0, nullptr, -1, false, false, {}};
            server = Broker{port++, http_script, -1, false, false, {}};
            static HttpSeen seen;
            seen = HttpSeen();
            run_against(
                &server, "http",
                [](struct mg_mgr* mgr, const char* url) {
                    return mg_http_connect(mgr, url, http_handler, &seen);
                },
                &seen.closed);
            if (c.body != nullptr) {
                EXPECT_EQ(seen.bodies, std::vector<std::string>{c.body}) << c.name;
            } else {
                EXPECT_TRUE(seen.bodies.empty()) << c.name;
            }
            if (c.error != nullptr) {
                EXPECT_EQ(seen.errors.rfind(c.error, 0), 0u) << c.name << ": " << seen.errors;
            } else {
                EXPECT_EQ(seen.errors, "") << c.name;
            }
        }
    });
    EXPECT_CORE_PASSED(r);
}

// ---- Timers
// ---------------------------------------------------------------------------------------

struct Fired {
    struct mg_mgr* mgr;
    std::vector<uint32_t> ticks;
    bool add_again = false;
};

void on_timer(void* arg) {
    Fired* f = (Fired*)arg;
    f->ticks.push_back(tovu_get_tick());
    if (f->add_again) {
        f->add_again = false;
        mg_timer_add(f->mgr, 0, MG_TIMER_ONCE, on_timer, f);
    }
}

TEST(MongooseTimer, OnceRepeatRunNowAndTheWait) {
    auto r = dolv::test::run_firmware([] {
        start_network();
        static struct mg_mgr mgr;
        mg_mgr_init(&mgr);
        static Fired once{&mgr, {}};
        static Fired repeat{&mgr, {}};
        static Fired now{&mgr, {}};
        static Fired cancelled{&mgr, {}};
        uint32_t start = tovu_get_tick();
        ASSERT_NE(mg_timer_add(&mgr, 300, MG_TIMER_ONCE, on_timer, &once), nullptr);
        ASSERT_NE(mg_timer_add(&mgr, 100, MG_TIMER_REPEAT | MG_TIMER_RUN_NOW, on_timer, &repeat),
                  nullptr);
        now.add_again = true; // its callback adds a timer due at once: that one fires next poll
        ASSERT_NE(mg_timer_add(&mgr, 5000, MG_TIMER_ONCE | MG_TIMER_RUN_NOW, on_timer, &now),
                  nullptr);
        struct mg_timer* gone = mg_timer_add(&mgr, 50, MG_TIMER_ONCE, on_timer, &cancelled);
        mg_timer_free(&mgr.timers, gone);
        memmgr_heap_free(gone); // taken off: the caller's again (the firmware's heap)

        mg_mgr_poll(&mgr, 0);
        EXPECT_EQ(now.ticks.size(), 1u);
        EXPECT_EQ(repeat.ticks.size(), 1u);
        mg_mgr_poll(&mgr, 0);
        EXPECT_EQ(now.ticks.size(), 2u); // the one its callback added
        // The poll's wait ends when a timer is due, not at its own limit
        while (tovu_get_tick() - start < tovu_ms_to_ticks(450)) {
            uint32_t before = tovu_get_tick();
            mg_mgr_poll(&mgr, 10000);
            EXPECT_LE(tovu_get_tick() - before, tovu_ms_to_ticks(120));
        }
        ASSERT_EQ(once.ticks.size(), 1u);
        EXPECT_GE(once.ticks[0] - start, tovu_ms_to_ticks(300));
        EXPECT_LE(once.ticks[0] - start, tovu_ms_to_ticks(310));
        EXPECT_EQ(repeat.ticks.size(), 6u); // at 0, 100, ... 500
        EXPECT_EQ(now.ticks.size(), 2u);    // once timers do not come back
        EXPECT_TRUE(cancelled.ticks.empty());
        // Only the repeating timer is left
        ASSERT_NE(mgr.timers, nullptr);
        EXPECT_EQ(mgr.timers->next, nullptr);
        mg_mgr_free(&mgr);
        EXPECT_EQ(mgr.timers, nullptr);
    });
    EXPECT_CORE_PASSED(r);
}

} // namespace
