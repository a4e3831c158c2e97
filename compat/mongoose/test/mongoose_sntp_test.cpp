// The SNTP client over the loopback interface: a responder socket of the test answers the
// client's request with a reply of each case, and the client gives MG_EV_SNTP_TIME (in
// milliseconds) only for a server's reply to its own request from a server that keeps time;
// every other reply is refused with an error, and no reply closes the connection after 3 s.
// Runs in the kernel, with the stack started; nothing leaves 127.0.0.1.
#include "board_test_util.h"
#include "firmware_test.h"

#include "network.h"
#include "tovu_hal_cortex.h"
#include "tovu_hal_random.h"

#include "tovu/core/kernel.h"
#include "tovu/core/record.h"

#include "lwip/sockets.h"

#include <mongoose.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kServerPort = 12300;
// 2023-11-14 22:13:20.123 UTC
constexpr int64_t kUnixSeconds = 1700000000;
constexpr int64_t kNtpOffset = 2208988800;
constexpr uint32_t kFraction123 = 528280978; // just above 0.123 s in 2^-32 s

struct Seen {
    std::vector<int64_t> times;
    std::string error;
    bool closed = false;
};

void handler(struct mg_connection* c, int ev, void* ev_data) {
    Seen* seen = (Seen*)c->fn_data;
    if (ev == MG_EV_SNTP_TIME) {
        seen->times.push_back(*(int64_t*)ev_data);
    } else if (ev == MG_EV_ERROR) {
        seen->error = (const char*)ev_data;
    } else if (ev == MG_EV_CLOSE) {
        seen->closed = true;
    }
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

enum class Reply { Send, FromOtherPort, None };

struct Case {
    const char* name;
    uint8_t first;         // leap indicator, version and mode
    uint8_t stratum;
    bool echo_originate;   // the request's transmit time as originate
    uint32_t seconds;      // transmit time, NTP seconds
    uint32_t fraction;
    size_t length;
    Reply reply;
    int64_t expect_ms;     // -1: no time, refused (or none came)
};

constexpr uint32_t kNtp2023 = (uint32_t)(kUnixSeconds + kNtpOffset);
// 2040-01-01 00:00:00 UTC: NTP seconds past the 2036 wrap
constexpr int64_t kUnix2040 = 2208988800;
constexpr uint32_t kNtp2040 = (uint32_t)(kUnix2040 + kNtpOffset - 0x100000000LL);

const Case kCases[] = {
    {"server reply", 0x24, 2, true, kNtp2023, kFraction123, 48, Reply::Send,
     kUnixSeconds * 1000 + 123},
    {"stratum 1, leap second announced, 68 bytes", 0x64, 1, true, kNtp2023, 0, 68, Reply::Send,
     kUnixSeconds * 1000},
    {"stratum 15, version 3", 0x1c, 15, true, kNtp2023, 0, 48, Reply::Send, kUnixSeconds * 1000},
    {"past the 2036 wrap", 0x24, 2, true, kNtp2040, 0, 48, Reply::Send, kUnix2040 * 1000},
    {"client mode", 0x23, 2, true, kNtp2023, 0, 48, Reply::Send, -1},
    {"broadcast mode", 0x25, 2, true, kNtp2023, 0, 48, Reply::Send, -1},
    {"stratum 0 (kiss of death)", 0x24, 0, true, kNtp2023, 0, 48, Reply::Send, -1},
    {"stratum 16", 0x24, 16, true, kNtp2023, 0, 48, Reply::Send, -1},
    {"leap indicator 3", 0xe4, 2, true, kNtp2023, 0, 48, Reply::Send, -1},
    {"zero transmit time", 0x24, 2, true, 0, 0, 48, Reply::Send, -1},
    {"wrong originate time", 0x24, 2, false, kNtp2023, 0, 48, Reply::Send, -1},
    {"20 bytes", 0x24, 2, true, kNtp2023, 0, 20, Reply::Send, -1},
    {"from another port", 0x24, 2, true, kNtp2023, 0, 48, Reply::FromOtherPort, -1},
    {"no reply", 0, 0, false, 0, 0, 0, Reply::None, -1},
};

int udp_socket(uint16_t port) {
    int fd = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in sin = {};
    sin.sin_len = sizeof sin;
    sin.sin_family = AF_INET;
    sin.sin_port = lwip_htons(port);
    sin.sin_addr.s_addr = lwip_htonl(0x7f000001);
    EXPECT_EQ(lwip_bind(fd, (struct sockaddr*)&sin, sizeof sin), 0);
    struct timeval timeout = {};
    timeout.tv_sec = 2;
    lwip_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

void run_case(const Case& k, int server, int other) {
    SCOPED_TRACE(k.name);
    static struct mg_mgr mgr;
    Seen seen;
    mg_mgr_init(&mgr);
    struct mg_connection* c = mg_sntp_connect(&mgr, "udp://127.0.0.1:12300", handler, &seen);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->is_udp);
    uint32_t opened = tovu_get_tick();
    mg_mgr_poll(&mgr, 0); // the request goes out

    uint8_t request[64];
    struct sockaddr_in from = {};
    socklen_t from_len = sizeof from;
    long n = lwip_recvfrom(server, request, sizeof request, 0, (struct sockaddr*)&from, &from_len);
    ASSERT_EQ(n, 48);
    EXPECT_EQ(request[0], 0x23); // version 4, client
    if (k.reply != Reply::None) {
        uint8_t reply[68] = {};
        reply[0] = k.first;
        reply[1] = k.stratum;
        memcpy(reply + 24, request + 40, 8);
        if (!k.echo_originate) {
            reply[31] ^= 1; // one bit off
        }
        put32(reply + 40, k.seconds);
        put32(reply + 44, k.fraction);
        int out = k.reply == Reply::FromOtherPort ? other : server;
        ASSERT_EQ(lwip_sendto(out, reply, k.length, 0, (struct sockaddr*)&from, from_len),
                  (long)k.length);
    }
    for (int i = 0; i < 8 && !seen.closed; i++) {
        mg_mgr_poll(&mgr, 1000);
    }
    uint32_t took = tovu_get_tick() - opened;
    EXPECT_TRUE(seen.closed);
    if (k.expect_ms >= 0) {
        EXPECT_EQ(seen.times, std::vector<int64_t>{k.expect_ms});
        EXPECT_EQ(seen.error, "");
        EXPECT_LT(took, tovu_ms_to_ticks(1000)) << "the reply closes at once";
    } else {
        EXPECT_TRUE(seen.times.empty());
        if (k.reply == Reply::Send) {
            EXPECT_NE(seen.error.find("SNTP reply refused"), std::string::npos) << seen.error;
            EXPECT_LT(took, tovu_ms_to_ticks(1000)) << "a refused reply closes at once";
        } else {
            // Nothing it takes came: closed at the first poll 3 s after the opening
            EXPECT_EQ(seen.error, "");
            EXPECT_GE(took, tovu_ms_to_ticks(3000));
            EXPECT_LE(took, tovu_ms_to_ticks(4100));
        }
    }
    mg_mgr_free(&mgr);
}

TEST(MongooseSntp, RepliesTakenAndRefused) {
    auto r = dolv::test::run_firmware([] {
        // The request's nonce comes from the hardware random generator
        tovu_hal_cortex_init_early();
        tovu_hal_random_init();
        network_on_system_start();
        Network* network = (Network*)tovu_record_open(RECORD_NETWORK);
        network_init_current_thread(network);
        int server = udp_socket(kServerPort);
        int other = udp_socket(kServerPort + 1);
        for (const Case& k : kCases) {
            run_case(k, server, other);
        }
        lwip_close(server);
        lwip_close(other);

        // The SNTP client is a UDP client of mg_connect: a UDP URL needs its port, and only
        // udp:// serves SNTP
        static struct mg_mgr mgr;
        mg_mgr_init(&mgr);
        EXPECT_EQ(mg_connect(&mgr, "udp://127.0.0.1", handler, NULL), nullptr);
        EXPECT_EQ(mg_sntp_connect(&mgr, "tcp://127.0.0.1:123", handler, NULL), nullptr);
        mg_mgr_free(&mgr);
    }, board_test::board(true));
    EXPECT_CORE_PASSED(r);
}

} // namespace
