// The DHCP server on the TCP/IP stack: datagrams arrive as Ethernet frames on an interface of
// the test's own (10.0.4.20/24) and its replies are taken from that interface's output.
// Its CMake row marks it OWN_NETWORK: ctest runs it under `unshare --user --map-root-user --net`,
// in a network namespace of its own. The stack under test is in-process, with no host interface,
// and the namespace keeps even a mistake here away from the machine's network.

#include "firmware_test.h"

#include "dhserv.h"
#include "network.h"

#include "lwip/etharp.h"
#include "lwip/inet_chksum.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "netif/ethernet.h"

#include "tovu/core/kernel.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

using Mac = std::array<uint8_t, 6>;
using Bytes = std::vector<uint8_t>;

constexpr Mac kClients[4] = {{2, 0, 0, 0, 0, 1}, {2, 0, 0, 0, 0, 2}, {2, 0, 0, 0, 0, 3},
                             {2, 0, 0, 0, 0, 4}};

struct netif test_netif;
std::vector<Bytes> sent; // frames the interface sent, guarded by the core lock
dhcp_entry entries[3];
dhcp_config config;

err_t capture(struct netif*, struct pbuf* p) {
    Bytes frame(p->tot_len - ETH_PAD_SIZE);
    pbuf_copy_partial(p, frame.data(), (u16_t)frame.size(), ETH_PAD_SIZE);
    sent.push_back(frame);
    return ERR_OK;
}

err_t test_netif_init(struct netif* n) {
    n->hwaddr_len = 6;
    const uint8_t mac[6] = {2, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(n->hwaddr, mac, 6);
    n->mtu = 1500;
    n->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET | NETIF_FLAG_LINK_UP;
    n->output = etharp_output;
    n->linkoutput = capture;
    return ERR_OK;
}

// The stack, the interface (up) and the server with the pool 10.0.4.21-23, leases of a day and
// the domain "usb", as the USB network sets it up.
void start_server(const char* router = "0.0.0.0") {
    TovuThread* t = tovu_thread_alloc_ex(
        "Hook thread", 8192,
        [](void*) -> int32_t {
            network_on_system_start();
            return 0;
        },
        nullptr);
    tovu_thread_start(t);
    tovu_thread_join(t);
    tovu_thread_free(t);

    LOCK_TCPIP_CORE();
    ip4_addr_t ip, mask, gw;
    IP4_ADDR(&ip, 10, 0, 4, 20);
    IP4_ADDR(&mask, 255, 255, 255, 0);
    ip4_addr_set_zero(&gw);
    netif_add(&test_netif, &ip, &mask, &gw, nullptr, test_netif_init, tcpip_input);
    netif_set_up(&test_netif);
    for (int i = 0; i < 3; i++) {
        IP4_ADDR(&entries[i].addr, 10, 0, 4, 21 + i);
        entries[i].lease = 86400;
    }
    config.netif = &test_netif;
    ip4addr_aton(router, &config.router);
    config.port = 67;
    ip4_addr_set_zero(&config.dns);
    config.domain = "usb";
    config.num_entry = 3;
    config.entries = entries;
    EXPECT_EQ(dhserv_init(&config), ERR_OK);
    UNLOCK_TCPIP_CORE();
}

// A DHCP message: the fixed part with its cookie and these option bytes.
Bytes dhcp_message(const Mac& mac, uint32_t xid, const Bytes& options, const char* ciaddr = nullptr) {
    Bytes m(240, 0);
    m[0] = 1;
    m[1] = 1;
    m[2] = 6;
    m[4] = xid >> 24;
    m[5] = xid >> 16;
    m[6] = xid >> 8;
    m[7] = xid;
    if (ciaddr != nullptr) {
        ip4_addr_t a;
        ip4addr_aton(ciaddr, &a);
        memcpy(&m[12], &a, 4);
    }
    memcpy(&m[28], mac.data(), 6);
    m[236] = 99;
    m[237] = 130;
    m[238] = 83;
    m[239] = 99;
    m.insert(m.end(), options.begin(), options.end());
    return m;
}

Bytes discover(const Mac& mac, uint32_t xid) {
    return dhcp_message(mac, xid, {53, 1, 1, 55, 3, 1, 3, 6, 255});
}

Bytes request(const Mac& mac, uint32_t xid, uint8_t last_byte) {
    return dhcp_message(mac, xid, {53, 1, 3, 50, 4, 10, 0, 4, last_byte, 54, 4, 10, 0, 4, 20, 255});
}

// Sends the payload as a UDP datagram from 0.0.0.0:68 to 255.255.255.255:67 in an Ethernet
// frame; with split, the frame comes in two buffers, the second holding everything after the
// first `split` bytes of the payload.
void deliver(const Mac& mac, const Bytes& payload, size_t split = 0) {
    Bytes frame(14 + 20 + 8, 0);
    memset(&frame[0], 0xFF, 6);
    memcpy(&frame[6], mac.data(), 6);
    frame[12] = 0x08;
    uint8_t* ip = &frame[14];
    size_t ip_length = 20 + 8 + payload.size();
    ip[0] = 0x45;
    ip[2] = ip_length >> 8;
    ip[3] = ip_length;
    ip[8] = 64;
    ip[9] = 17;
    memset(&ip[16], 0xFF, 4);
    uint16_t sum = inet_chksum(ip, 20);
    memcpy(&ip[10], &sum, 2);
    uint8_t* udp = &frame[34];
    udp[1] = 68;
    udp[3] = 67;
    udp[4] = (8 + payload.size()) >> 8;
    udp[5] = 8 + payload.size();
    frame.insert(frame.end(), payload.begin(), payload.end());

    size_t first = split == 0 ? frame.size() : 42 + split;
    struct pbuf* p = pbuf_alloc(PBUF_RAW, (u16_t)(first + ETH_PAD_SIZE), PBUF_RAM);
    ASSERT_NE(p, nullptr);
    memset(p->payload, 0, ETH_PAD_SIZE);
    memcpy((uint8_t*)p->payload + ETH_PAD_SIZE, frame.data(), first);
    if (first < frame.size()) {
        struct pbuf* rest = pbuf_alloc(PBUF_RAW, (u16_t)(frame.size() - first), PBUF_RAM);
        ASSERT_NE(rest, nullptr);
        memcpy(rest->payload, frame.data() + first, frame.size() - first);
        pbuf_cat(p, rest);
    }
    ASSERT_EQ(test_netif.input(p, &test_netif), ERR_OK);
}

struct Reply {
    uint16_t port = 0;
    uint32_t xid = 0;
    uint8_t op = 0;
    std::string yiaddr;
    Mac chaddr{};
    Bytes options; // up to and with the end marker
};

// The next DHCP reply the interface sent (waiting a bounded time), or none.
std::optional<Reply> next_reply() {
    for (int i = 0; i < 50; i++) {
        tovu_delay_ms(10);
        LOCK_TCPIP_CORE();
        std::optional<Bytes> frame;
        if (!sent.empty()) {
            frame = sent.front();
            sent.erase(sent.begin());
        }
        UNLOCK_TCPIP_CORE();
        // Only the server's datagrams (the interface also announces itself with ARP)
        if (!frame || frame->size() < 42 || (*frame)[12] != 0x08 || (*frame)[13] != 0x00 ||
            (*frame)[23] != 17 || (*frame)[34] != 0 || (*frame)[35] != 67) {
            continue;
        }
        const Bytes& f = *frame;
        EXPECT_EQ(f.size(), 14u + 20 + 8 + 516);
        if (f.size() < 14 + 20 + 8 + 516) {
            return std::nullopt;
        }
        EXPECT_TRUE(std::all_of(f.begin(), f.begin() + 6, [](uint8_t b) { return b == 0xFF; }));
        const uint8_t* ip = &f[14];
        EXPECT_TRUE(std::all_of(ip + 16, ip + 20, [](uint8_t b) { return b == 0xFF; }));
        const uint8_t* udp = ip + 20;
        EXPECT_EQ((udp[0] << 8) | udp[1], 67);
        const uint8_t* m = udp + 8;
        Reply r;
        r.port = (udp[2] << 8) | udp[3];
        r.op = m[0];
        r.xid = (uint32_t)m[4] << 24 | m[5] << 16 | m[6] << 8 | m[7];
        char text[16];
        snprintf(text, sizeof(text), "%u.%u.%u.%u", m[16], m[17], m[18], m[19]);
        r.yiaddr = text;
        memcpy(r.chaddr.data(), m + 28, 6);
        EXPECT_EQ(Bytes(m + 236, m + 240), (Bytes{99, 130, 83, 99}));
        // The records up to and with the end marker
        size_t i = 240;
        while (i < 516 && m[i] != 255) {
            i += 2 + m[i + 1];
        }
        EXPECT_LT(i, 516u);
        r.options.assign(m + 240, m + std::min<size_t>(i + 1, 516));
        return r;
    }
    return std::nullopt;
}

// Options of every reply for the default USB configuration but the message type.
Bytes usb_options(uint8_t type) {
    return {53, 1, type, 54, 4, 10, 0, 4, 20, 51, 4, 0, 1, 0x51, 0x80, 1, 4, 255, 255, 255, 0,
            15, 3, 'u', 's', 'b', 255};
}

TEST(DhcpServer, OffersAndAcknowledgesWithTheUsbOptions) {
    CoreResult r = run_firmware([] {
        start_server();
        deliver(kClients[0], discover(kClients[0], 0x11223344));
        std::optional<Reply> offer = next_reply();
        ASSERT_TRUE(offer);
        EXPECT_EQ(offer->port, 68);
        EXPECT_EQ(offer->op, 2);
        EXPECT_EQ(offer->xid, 0x11223344u);
        EXPECT_EQ(offer->chaddr, kClients[0]);
        EXPECT_EQ(offer->yiaddr, "10.0.4.21");
        EXPECT_EQ(offer->options, usb_options(2));

        // An offer reserves nothing: the same client is offered the first free entry again
        deliver(kClients[0], discover(kClients[0], 2));
        ASSERT_TRUE((offer = next_reply()));
        EXPECT_EQ(offer->yiaddr, "10.0.4.21");

        deliver(kClients[0], request(kClients[0], 3, 21));
        std::optional<Reply> ack = next_reply();
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->yiaddr, "10.0.4.21");
        EXPECT_EQ(ack->options, usb_options(5));
        EXPECT_EQ(Bytes(entries[0].mac, entries[0].mac + 6), Bytes(kClients[0].begin(), kClients[0].end()));
    });
    EXPECT_CORE_PASSED(r);
}

TEST(DhcpServer, RouterOptionOnlyWhenSet) {
    CoreResult r = run_firmware([] {
        start_server("10.0.4.1");
        deliver(kClients[0], discover(kClients[0], 1));
        std::optional<Reply> offer = next_reply();
        ASSERT_TRUE(offer);
        Bytes expected = usb_options(2);
        Bytes router = {3, 4, 10, 0, 4, 1};
        expected.insert(expected.begin() + 21, router.begin(), router.end());
        EXPECT_EQ(offer->options, expected);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(DhcpServer, EachClientHoldsOneEntryOfThePool) {
    CoreResult r = run_firmware([] {
        start_server();
        for (int i = 0; i < 3; i++) {
            deliver(kClients[i], discover(kClients[i], 10 + i));
            std::optional<Reply> offer = next_reply();
            ASSERT_TRUE(offer);
            std::string expected = "10.0.4." + std::to_string(21 + i);
            EXPECT_EQ(offer->yiaddr, expected);
            deliver(kClients[i], request(kClients[i], 20 + i, 21 + i));
            std::optional<Reply> ack = next_reply();
            ASSERT_TRUE(ack);
            EXPECT_EQ(ack->yiaddr, expected);
        }
        // The pool is taken: a fourth client is not answered
        deliver(kClients[3], discover(kClients[3], 30));
        EXPECT_FALSE(next_reply());
        // A client that holds an entry is offered it again
        deliver(kClients[1], discover(kClients[1], 31));
        std::optional<Reply> offer = next_reply();
        ASSERT_TRUE(offer);
        EXPECT_EQ(offer->yiaddr, "10.0.4.22");

        // Asking for another's address, or one outside the pool, gets nothing and frees the
        // asker's own entry, which the fourth client is then given
        deliver(kClients[2], request(kClients[2], 32, 21));
        EXPECT_FALSE(next_reply());
        deliver(kClients[3], request(kClients[3], 33, 23));
        std::optional<Reply> ack = next_reply();
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->yiaddr, "10.0.4.23");
        deliver(kClients[1], request(kClients[1], 34, 99));
        EXPECT_FALSE(next_reply());
        EXPECT_TRUE(std::all_of(entries[1].mac, entries[1].mac + 6, [](uint8_t b) { return b == 0; }));

        // A renewal names its address in ciaddr, without option 50
        deliver(kClients[0], dhcp_message(kClients[0], 35, {53, 1, 3, 255}, "10.0.4.21"));
        ASSERT_TRUE((ack = next_reply()));
        EXPECT_EQ(ack->yiaddr, "10.0.4.21");
        EXPECT_EQ(ack->xid, 35u);
        // Neither option 50 nor ciaddr: nothing to grant
        deliver(kClients[0], dhcp_message(kClients[0], 36, {53, 1, 3, 255}));
        EXPECT_FALSE(next_reply());
        // Option 50 of the wrong length
        deliver(kClients[0], dhcp_message(kClients[0], 37, {53, 1, 3, 50, 3, 10, 0, 4, 255}));
        EXPECT_FALSE(next_reply());
    });
    EXPECT_CORE_PASSED(r);
}

TEST(DhcpServer, MalformedDatagramsGetNoReply) {
    CoreResult r = run_firmware([] {
        start_server();
        struct Case {
            const char* what;
            Bytes datagram;
        };
        Bytes no_cookie = discover(kClients[0], 1);
        no_cookie[236] = 0;
        Bytes reply_op = discover(kClients[0], 1);
        reply_op[0] = 2;
        Bytes after_end = dhcp_message(kClients[0], 1, {255, 53, 1, 1});
        Bytes runs_past = dhcp_message(kClients[0], 1, {53, 5, 1});
        Bytes short_one = discover(kClients[0], 1);
        short_one.resize(239);
        const Case cases[] = {
            {"10 bytes", Bytes(10, 1)},
            {"the fixed part alone, no option 53", dhcp_message(kClients[0], 1, {})},
            {"239 bytes", short_one},
            {"no cookie", no_cookie},
            {"a reply", reply_op},
            {"option 53 after the end marker", after_end},
            {"option 53 running past the datagram", runs_past},
        };
        for (const Case& c : cases) {
            // Another client's full DISCOVER first, so that a server that kept its bytes would
            // answer the datagram with them
            deliver(kClients[1], discover(kClients[1], 99));
            ASSERT_TRUE(next_reply()) << c.what;
            deliver(kClients[0], c.datagram);
            EXPECT_FALSE(next_reply()) << c.what;
        }
        // And the next well-formed DISCOVER is answered right
        deliver(kClients[2], discover(kClients[2], 7));
        std::optional<Reply> offer = next_reply();
        ASSERT_TRUE(offer);
        EXPECT_EQ(offer->xid, 7u);
        EXPECT_EQ(offer->chaddr, kClients[2]);
        EXPECT_EQ(offer->yiaddr, "10.0.4.21");
    });
    EXPECT_CORE_PASSED(r);
}

TEST(DhcpServer, ReadsPaddingAndChainedBuffers) {
    CoreResult r = run_firmware([] {
        start_server();
        // Pad bytes before the message type are single bytes, not records
        deliver(kClients[0], dhcp_message(kClients[0], 1, {0, 0, 0, 53, 1, 1, 255}));
        std::optional<Reply> offer = next_reply();
        ASSERT_TRUE(offer);
        EXPECT_EQ(offer->yiaddr, "10.0.4.21");

        // A datagram whose options come in a second buffer is read whole
        deliver(kClients[0], request(kClients[0], 2, 22), 100);
        std::optional<Reply> ack = next_reply();
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->yiaddr, "10.0.4.22");
        EXPECT_EQ(ack->xid, 2u);
    });
    EXPECT_CORE_PASSED(r);
}

} // namespace
