// The USB network's own parts on the emulated core: its settings file on a card served by the
// storage service, the pool, the descriptors and vendor requests, and the interface "EX" with
// its DHCP server, driven through the network class's callbacks. The device stack under them is
// the small double below: its state is set by the tests and what it is handed is kept.
// Its CMake row marks it OWN_NETWORK: ctest runs it under `unshare --user --map-root-user --net`,
// in a network namespace of its own. The stack under test is in-process, with no host interface,
// and the namespace keeps even a mistake here away from the machine's network.

#include "storage_test_util.h"

#include "network.h"
#include "usb_network.h"

#include "lwip/inet_chksum.h"
#include "lwip/tcpip.h"

#include "tovu/core/kernel.h"
#include "tovu/core/record.h"

#include <tusb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
using dolv::test::CoreResult;

// ---- The device stack's side, as the tests set it ---------------------------------------------

namespace {
tusb_speed_t speed = TUSB_SPEED_FULL;
bool configured = false;
Bytes control_data;           // the last answer of tud_control_xfer
std::vector<Bytes> sent;      // frames handed to the class (LwipWorker)
int renewals = 0;
} // namespace

tusb_speed_t tud_speed_get(void) {
    return speed;
}
bool tud_ready(void) {
    return configured;
}
bool tud_mounted(void) {
    return configured;
}
bool tud_suspended(void) {
    return false;
}
bool tud_network_can_xmit(uint16_t) {
    return configured;
}
void tud_network_xmit(void* ref, uint16_t arg) {
    Bytes frame(2048);
    frame.resize(tud_network_xmit_cb(frame.data(), ref, arg));
    sent.push_back(frame);
}
void tud_network_recv_renew(void) {
    renewals++;
}
bool tud_control_xfer(uint8_t, const tusb_control_request_t* request, void* buffer, uint16_t len) {
    uint16_t n = len < request->wLength ? len : request->wLength;
    control_data.assign((uint8_t*)buffer, (uint8_t*)buffer + n);
    return true;
}

namespace {

void start_network() {
    storage_test::join_thread(storage_test::start_thread("Hook thread", "hook", [] {
        network_on_system_start();
    }));
}

void write_settings(Storage* storage, const std::string& text) {
    storage_simply_mkdir(storage, "/ext/data");
    storage_simply_mkdir(storage, "/ext/data/settings");
    storage_test::write_text(storage, "/ext/data/settings/usb_network_settings.json", text);
}

// The log without its colours.
std::string plain(const std::string& output) {
    std::string text;
    for (size_t i = 0; i < output.size(); i++) {
        if (output[i] == '\x1b') {
            size_t end = output.find('m', i);
            if (end != std::string::npos) {
                i = end;
                continue;
            }
        }
        text += output[i];
    }
    return text;
}

std::string ip_text(const UsbNetworkIp& ip) {
    return std::to_string(ip.a) + "." + std::to_string(ip.b) + "." + std::to_string(ip.c) + "." +
           std::to_string(ip.d);
}

TEST(UsbNetworkSettings, FileValuesAndTheirDefaults) {
    std::string dir = storage_test::repartitioned_board();
    CoreResult r = storage_test::on_board(dir, [](Storage* storage) {
        // Without the file: the defaults
        usb_network_settings_load();
        EXPECT_STREQ(tovu_string_get_cstr(usb_network_settings_get_hostname()), "dolvbar");
        EXPECT_EQ(ip_text(usb_network_settings_get_address()->ip), "10.0.4.20");

        struct Case {
            const char* file;
            const char* hostname;
            const char* ip;
            const char* netmask;
        };
        std::string long_name(63, 'a');
        std::string longer_name(64, 'a');
        std::string big = "{\"ip\": \"10.0.4.99\", \"pad\": \"" + std::string(5000, ' ') + "\"}";
        std::string named_63 = "{\"hostname\": \"" + long_name + "\"}";
        std::string named_64 = "{\"hostname\": \"" + longer_name + "\"}";
        const Case cases[] = {
            {"{\"hostname\": \"desk-7\", \"ip\": \"10.0.4.22\", \"netmask\": \"255.255.0.0\"}",
             "desk-7", "10.0.4.22", "255.255.0.0"},
            {"{\"ip\": \"10.0.4.300\"}", "dolvbar", "10.0.4.20", "255.255.255.0"},
            {"{\"ip\": \"10.0.4\", \"netmask\": 24}", "dolvbar", "10.0.4.20", "255.255.255.0"},
            {"{\"ip\": \"10.0.4.5x\"}", "dolvbar", "10.0.4.20", "255.255.255.0"},
            {"{\"netmask\": \"255.0.255.0\"}", "dolvbar", "10.0.4.20", "255.255.255.0"},
            {named_63.c_str(), long_name.c_str(), "10.0.4.20", "255.255.255.0"},
            {named_64.c_str(), "dolvbar", "10.0.4.20", "255.255.255.0"},
            {"{\"hostname\": \"\"}", "dolvbar", "10.0.4.20", "255.255.255.0"},
            {"{\"hostname\": \"my bar.local\"}", "dolvbar", "10.0.4.20", "255.255.255.0"},
            {"{\"hostname\": 7}", "dolvbar", "10.0.4.20", "255.255.255.0"},
            {"not json", "dolvbar", "10.0.4.20", "255.255.255.0"},
            {"", "dolvbar", "10.0.4.20", "255.255.255.0"},
            // Too large to be a settings file: not read at all
            {big.c_str(), "dolvbar", "10.0.4.20", "255.255.255.0"},
        };
        for (const Case& c : cases) {
            write_settings(storage, c.file);
            usb_network_settings_load();
            const UsbNetworkAddress* a = usb_network_settings_get_address();
            std::string what = std::string(c.file).substr(0, 60);
            EXPECT_STREQ(tovu_string_get_cstr(usb_network_settings_get_hostname()), c.hostname)
                << what;
            EXPECT_EQ(ip_text(a->ip), c.ip) << what;
            EXPECT_EQ(ip_text(a->netmask), c.netmask) << what;
            EXPECT_EQ(ip_text(a->gateway), "0.0.0.0") << what;
        }
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string log = plain(r.output);
    for (const char* line : {"[W][UsbNetCfg] Settings file size is 0",
                             "[W][UsbNetCfg] Failed to parse settings file",
                             "[W][UsbNetCfg] Settings file is too large: 5030 bytes"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

TEST(UsbNetworkPool, StaysInsideTheSubnet) {
    struct Case {
        UsbNetworkAddress address;
        std::vector<std::string> pool;
    };
    const Case cases[] = {
        {{{10, 0, 4, 20}, {255, 255, 255, 0}, {}}, {"10.0.4.21", "10.0.4.22", "10.0.4.23"}},
        {{{10, 0, 4, 22}, {255, 255, 255, 0}, {}}, {"10.0.4.23", "10.0.4.24", "10.0.4.25"}},
        // Past the top: wraps to the first host, never the broadcast or network address
        {{{10, 0, 4, 253}, {255, 255, 255, 0}, {}}, {"10.0.4.254", "10.0.4.1", "10.0.4.2"}},
        {{{10, 0, 4, 254}, {255, 255, 255, 0}, {}}, {"10.0.4.1", "10.0.4.2", "10.0.4.3"}},
        {{{10, 0, 4, 255}, {255, 255, 0, 0}, {}}, {"10.0.5.0", "10.0.5.1", "10.0.5.2"}},
        {{{192, 168, 7, 9}, {255, 255, 255, 248}, {}}, {"192.168.7.10", "192.168.7.11", "192.168.7.12"}},
        {{{192, 168, 7, 13}, {255, 255, 255, 248}, {}}, {"192.168.7.14", "192.168.7.9", "192.168.7.10"}},
        // Small subnets give what they hold
        {{{192, 168, 7, 1}, {255, 255, 255, 252}, {}}, {"192.168.7.2"}},
        {{{192, 168, 7, 1}, {255, 255, 255, 255}, {}}, {}},
    };
    for (const Case& c : cases) {
        dhcp_entry entries[3];
        memset(entries, 0xAA, sizeof(entries));
        int n = usb_network_fill_pool(&c.address, entries, 3);
        std::vector<std::string> got;
        for (int i = 0; i < n; i++) {
            char text[16];
            ip4addr_ntoa_r(&entries[i].addr, text, sizeof(text));
            got.push_back(text);
            EXPECT_EQ(entries[i].lease, 86400u);
            EXPECT_TRUE(std::all_of(entries[i].mac, entries[i].mac + 6, [](uint8_t b) { return b == 0; }));
        }
        EXPECT_EQ(got, c.pool) << ip_text(c.address.ip);
    }
}

// ---- Descriptors ------------------------------------------------------------------------------

uint16_t le16(const uint8_t* p) {
    return p[0] | p[1] << 8;
}

// Walks a configuration descriptor: each record's length and type, and the sum of lengths.
TEST(UsbDescriptors, LayoutsByteForByte) {
    CoreResult r = dolv::test::run_firmware([] {
        const uint8_t* d = tud_descriptor_device_cb();
        EXPECT_EQ(Bytes(d, d + 18), (Bytes{18, 1, 0x10, 0x02, 0xEF, 2, 1, 64, 0x09, 0x12, 0x01,
                                           0x00, 0x01, 0x01, 1, 2, 3, 1}));
        const uint8_t* q = tud_descriptor_device_qualifier_cb();
        EXPECT_EQ(Bytes(q, q + 10), (Bytes{10, 6, 0x10, 0x02, 0xEF, 2, 1, 64, 1, 0}));

        for (tusb_speed_t s : {TUSB_SPEED_FULL, TUSB_SPEED_HIGH}) {
            speed = s;
            const uint8_t* c = tud_descriptor_configuration_cb(0);
            ASSERT_NE(c, nullptr);
            ASSERT_EQ(le16(c + 2), 94);
            // Records as USB 2.0 and CDC-NCM lay them out, with the lengths summing to 94
            std::vector<std::pair<int, int>> records;
            for (int i = 0; i < 94; i += c[i]) {
                ASSERT_GT(c[i], 0);
                records.emplace_back(c[i], c[i + 1]);
            }
            EXPECT_EQ(records, (std::vector<std::pair<int, int>>{
                                   {9, 2}, {8, 11}, {9, 4}, {5, 0x24}, {5, 0x24}, {13, 0x24},
                                   {6, 0x24}, {7, 5}, {9, 4}, {9, 4}, {7, 5}, {7, 5}}));
            uint16_t bulk = s == TUSB_SPEED_HIGH ? 512 : 64;
            Bytes expected = {
                9, 2, 94, 0, 2, 1, 0, 0x80, 250,
                8, 11, 0, 2, 2, 0x0D, 0, 0,
                9, 4, 0, 0, 1, 2, 0x0D, 0, 4,
                5, 0x24, 0x00, 0x10, 0x01,
                5, 0x24, 0x06, 0, 1,
                13, 0x24, 0x0F, 5, 0, 0, 0, 0, 0xEA, 0x05, 0, 0, 0,
                6, 0x24, 0x1A, 0x00, 0x01, 0,
                7, 5, 0x81, 3, 64, 0, uint8_t(s == TUSB_SPEED_HIGH ? 9 : 50),
                9, 4, 1, 0, 0, 0x0A, 0, 1, 0,
                9, 4, 1, 1, 2, 0x0A, 0, 1, 0,
                7, 5, 0x82, 2, uint8_t(bulk & 0xFF), uint8_t(bulk >> 8), 0,
                7, 5, 0x02, 2, uint8_t(bulk & 0xFF), uint8_t(bulk >> 8), 0,
            };
            EXPECT_EQ(Bytes(c, c + 94), expected);
            // The other speed's set, as an other-speed configuration
            const uint8_t* o = tud_descriptor_other_speed_configuration_cb(0);
            EXPECT_EQ(o[1], 7);
            EXPECT_EQ(le16(o + 94 - 3), s == TUSB_SPEED_HIGH ? 64 : 512);
            EXPECT_EQ(tud_descriptor_configuration_cb(1), nullptr);
        }

        const uint8_t* b = tud_descriptor_bos_cb();
        ASSERT_EQ(le16(b + 2), 57);
        EXPECT_EQ(Bytes(b, b + 5), (Bytes{5, 15, 57, 0, 2}));
        EXPECT_EQ(Bytes(b + 5, b + 5 + 24),
                  (Bytes{24, 16, 5, 0, 0x38, 0xB6, 0x08, 0x34, 0xA9, 0x09, 0xA0, 0x47, 0x8B, 0xFD,
                         0xA0, 0x76, 0x88, 0x15, 0xB6, 0x65, 0x00, 0x01, 1, 1}));
        EXPECT_EQ(Bytes(b + 29, b + 57),
                  (Bytes{28, 16, 5, 0, 0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C, 0x9C, 0xD2,
                         0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F, 0x00, 0x00, 0x03, 0x06, 178, 0, 2, 0}));

        // Strings: UTF-16, language 0x0409, the MAC in upper-case digits, none past 5
        auto text = [](uint8_t index) {
            const uint16_t* s = tud_descriptor_string_cb(index, 0x0409);
            std::string t;
            if (s == nullptr) {
                return std::string("(none)");
            }
            EXPECT_EQ(s[0] >> 8, 3);
            for (int i = 1; i < (s[0] & 0xFF) / 2; i++) {
                t += char(s[i]);
            }
            return t;
        };
        const uint16_t* lang = tud_descriptor_string_cb(0, 0);
        EXPECT_EQ(lang[0], 0x0304);
        EXPECT_EQ(lang[1], 0x0409);
        EXPECT_EQ(text(2), "DOLV Bar USB Ethernet");
        EXPECT_EQ(text(3), "0");
        EXPECT_EQ(text(4), "Network Interface");
        const uint8_t* mac = usb_network_settings_get_mac_address();
        char hex[13];
        snprintf(hex, sizeof(hex), "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                 mac[4], mac[5]);
        EXPECT_EQ(text(5), hex);
        EXPECT_EQ(text(6), "(none)");
    });
    EXPECT_CORE_PASSED(r);
}

tusb_control_request_t vendor_request(uint8_t request, uint16_t index, uint16_t length) {
    tusb_control_request_t r = {};
    r.bmRequestType = 0xC0; // device to host, vendor, device
    r.bRequest = request;
    r.wIndex = index;
    r.wLength = length;
    return r;
}

TEST(UsbDescriptors, VendorRequests) {
    std::string dir = storage_test::repartitioned_board();
    CoreResult r = storage_test::on_board(dir, [](Storage* storage) {
        usb_network_settings_load();
        tusb_control_request_t url = vendor_request(1, 2, 255);
        EXPECT_TRUE(tud_vendor_control_xfer_cb(0, CONTROL_STAGE_SETUP, &url));
        Bytes expected = {16, 3, 0};
        for (char c : std::string("dolvbar.local")) {
            expected.push_back(uint8_t(c));
        }
        EXPECT_EQ(control_data, expected);

        // The longest host name still fits the length byte
        write_settings(storage, "{\"hostname\": \"" + std::string(63, 'h') + "\"}");
        usb_network_settings_load();
        EXPECT_TRUE(tud_vendor_control_xfer_cb(0, CONTROL_STAGE_SETUP, &url));
        ASSERT_EQ(control_data.size(), 72u);
        EXPECT_EQ(control_data[0], 72);

        tusb_control_request_t os20 = vendor_request(2, 7, 178);
        EXPECT_TRUE(tud_vendor_control_xfer_cb(0, CONTROL_STAGE_SETUP, &os20));
        ASSERT_EQ(control_data.size(), 178u);
        const uint8_t* s = control_data.data();
        EXPECT_EQ(Bytes(s, s + 10), (Bytes{10, 0, 0, 0, 0, 0, 3, 6, 178, 0}));
        EXPECT_EQ(Bytes(s + 10, s + 18), (Bytes{8, 0, 1, 0, 0, 0, 168, 0}));
        EXPECT_EQ(Bytes(s + 18, s + 26), (Bytes{8, 0, 2, 0, 0, 0, 160, 0}));
        EXPECT_EQ(Bytes(s + 26, s + 46),
                  (Bytes{20, 0, 3, 0, 'W', 'I', 'N', 'N', 'C', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(Bytes(s + 46, s + 54), (Bytes{132, 0, 4, 0, 7, 0, 42, 0}));
        auto utf16 = [](const uint8_t* p, size_t chars) {
            std::string t;
            for (size_t i = 0; i < chars; i++) {
                EXPECT_EQ(p[2 * i + 1], 0);
                t += char(p[2 * i]);
            }
            return t;
        };
        EXPECT_EQ(utf16(s + 54, 21), std::string("DeviceInterfaceGUIDs", 21));
        EXPECT_EQ(le16(s + 96), 80);
        EXPECT_EQ(utf16(s + 98, 40), std::string("{12345678-0D08-43FD-8B3E-127CA8AFFF9D}\0\0", 40));

        // Refused: another index, another request, a request that is not the vendor's; other
        // stages are accepted without action
        tusb_control_request_t wrong_index = vendor_request(2, 4, 178);
        tusb_control_request_t other = vendor_request(3, 0, 8);
        tusb_control_request_t klass = vendor_request(1, 2, 255);
        klass.bmRequestType = 0xA1;
        EXPECT_FALSE(tud_vendor_control_xfer_cb(0, CONTROL_STAGE_SETUP, &wrong_index));
        EXPECT_FALSE(tud_vendor_control_xfer_cb(0, CONTROL_STAGE_SETUP, &other));
        EXPECT_FALSE(tud_vendor_control_xfer_cb(0, CONTROL_STAGE_SETUP, &klass));
        EXPECT_TRUE(tud_vendor_control_xfer_cb(0, CONTROL_STAGE_ACK, &other));
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

// ---- The interface ----------------------------------------------------------------------------

// An Ethernet frame from the computer (the radio MAC) to the device: a UDP DHCP DISCOVER.
Bytes discover_frame(uint32_t xid) {
    const uint8_t* mac = usb_network_settings_get_mac_address();
    Bytes dhcp(240, 0);
    dhcp[0] = 1;
    dhcp[1] = 1;
    dhcp[2] = 6;
    dhcp[7] = uint8_t(xid);
    memcpy(&dhcp[28], mac, 6);
    Bytes cookie = {99, 130, 83, 99, 53, 1, 1, 255};
    memcpy(&dhcp[236], cookie.data(), 4);
    dhcp.insert(dhcp.end(), cookie.begin() + 4, cookie.end());

    Bytes f(42, 0);
    memset(&f[0], 0xFF, 6);
    memcpy(&f[6], mac, 6);
    f[12] = 0x08;
    size_t ip_length = 28 + dhcp.size();
    uint8_t* ip = &f[14];
    ip[0] = 0x45;
    ip[2] = uint8_t(ip_length >> 8);
    ip[3] = uint8_t(ip_length);
    ip[8] = 64;
    ip[9] = 17;
    memset(&ip[16], 0xFF, 4);
    uint16_t sum = inet_chksum(ip, 20);
    memcpy(&ip[10], &sum, 2);
    f[35] = 68;
    f[37] = 67;
    f[38] = uint8_t((8 + dhcp.size()) >> 8);
    f[39] = uint8_t(8 + dhcp.size());
    f.insert(f.end(), dhcp.begin(), dhcp.end());
    return f;
}

// The DHCP server's frames the interface handed to the class so far (taken under the core
// lock; the interface's own announcements, ARP, IGMP and mDNS, are left out).
std::vector<Bytes> take_sent() {
    LOCK_TCPIP_CORE();
    std::vector<Bytes> frames;
    frames.swap(sent);
    UNLOCK_TCPIP_CORE();
    std::erase_if(frames, [](const Bytes& f) {
        return f.size() < 42 || f[12] != 0x08 || f[13] != 0 || f[23] != 17 || f[34] != 0 ||
               f[35] != 67;
    });
    return frames;
}

TEST(UsbNetworkInterface, FramesFlowOnlyOnceConfigured) {
    std::string dir = storage_test::repartitioned_board();
    CoreResult r = storage_test::on_board(dir, [](Storage*) {
        start_network();
        // An empty frame is taken without more; one before the interface exists is dropped
        EXPECT_TRUE(tud_network_recv_cb(nullptr, 0));
        EXPECT_EQ(renewals, 0);
        Bytes early = discover_frame(9);
        EXPECT_TRUE(tud_network_recv_cb(early.data(), uint16_t(early.size())));
        EXPECT_EQ(renewals, 1);
        usb_network_init();
        UsbNetwork* network = static_cast<UsbNetwork*>(tovu_record_open(RECORD_USB_NETWORK));
        for (int i = 0; i < 100 && __atomic_load_n(&network->netif, __ATOMIC_ACQUIRE) == nullptr; i++) {
            tovu_delay_ms(10);
        }
        struct netif* netif = network->netif;
        ASSERT_NE(netif, nullptr);
        EXPECT_EQ(netif->name[0], 'E');
        EXPECT_EQ(netif->name[1], 'X');
        EXPECT_EQ(netif->mtu, 1514);
        EXPECT_EQ(netif->hwaddr[5], usb_network_settings_get_mac_address()[5] ^ 1);
        EXPECT_NE(netif_default, netif);

        ip4_addr_t a;
        for (const char* pool : {"10.0.4.21", "10.0.4.22", "10.0.4.23"}) {
            ip4addr_aton(pool, &a);
            EXPECT_TRUE(usb_network_is_dhcp_addr(network, &a)) << pool;
        }
        for (const char* other : {"10.0.4.20", "10.0.4.24", "127.0.0.1", "0.0.0.0"}) {
            ip4addr_aton(other, &a);
            EXPECT_FALSE(usb_network_is_dhcp_addr(network, &a)) << other;
        }
        // Trusted by addresses: a pool address only where it reached the USB interface (a
        // Wi-Fi network may be numbered alike), the loopback address only over loopback
        struct Peer {
            const char* local;
            const char* remote;
            bool trusted;
        };
        for (const Peer& p : {Peer{"10.0.4.20", "10.0.4.21", true},
                              Peer{"10.0.4.20", "10.0.4.23", true},
                              Peer{"10.0.4.20", "10.0.4.50", false},
                              Peer{"10.0.4.7", "10.0.4.21", false},
                              Peer{"192.168.1.30", "10.0.4.22", false},
                              Peer{"127.0.0.1", "127.0.0.1", true},
                              Peer{"10.0.4.20", "127.0.0.1", false},
                              Peer{"127.0.0.1", "10.0.4.21", false}}) {
            ip4_addr_t local;
            ip4_addr_t remote;
            ip4addr_aton(p.local, &local);
            ip4addr_aton(p.remote, &remote);
            EXPECT_EQ(usb_network_is_trusted_peer(network, &local, &remote), p.trusted)
                << p.local << " from " << p.remote;
        }

        // Not configured: the offer is refused by the link (and nothing reaches the class)
        take_sent();
        Bytes frame = discover_frame(1);
        EXPECT_TRUE(tud_network_recv_cb(frame.data(), uint16_t(frame.size())));
        EXPECT_EQ(renewals, 2);
        tovu_delay_ms(100);
        EXPECT_TRUE(take_sent().empty());

        // Configured: the same request is answered by the DHCP server through the class, the
        // frame whole and without the stack's pad
        configured = true;
        EXPECT_TRUE(tud_network_recv_cb(frame.data(), uint16_t(frame.size())));
        std::vector<Bytes> frames;
        for (int i = 0; i < 50 && frames.empty(); i++) {
            tovu_delay_ms(10);
            frames = take_sent();
        }
        ASSERT_EQ(frames.size(), 1u);
        const Bytes& offer = frames[0];
        ASSERT_EQ(offer.size(), 14u + 20 + 8 + 516);
        EXPECT_EQ(Bytes(offer.begin() + 6, offer.begin() + 12), Bytes(netif->hwaddr, netif->hwaddr + 6));
        EXPECT_EQ(offer[12], 0x08);
        const uint8_t* m = &offer[42];
        EXPECT_EQ(m[0], 2);
        EXPECT_EQ(Bytes(m + 16, m + 20), (Bytes{10, 0, 4, 21}));
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(plain(r.output).find("[E][UsbNet] usb_network->netif is NULL in recv_cb"),
              std::string::npos)
        << r.output;
}

} // namespace
