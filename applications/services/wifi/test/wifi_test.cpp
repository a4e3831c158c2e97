// The Wi-Fi service on the emulated core: its settings file on a card served by the storage
// service, and the whole service with the link, the TCP/IP stack and the co-processor's Wi-Fi
// side, which the tests shape through the bench's "wifi" command as a person at the bench would.
// Its CMake row marks it OWN_NETWORK: ctest runs it under `unshare --user --map-root-user --net`,
// in a network namespace of its own. The stack under test is in-process, with no host interface,
// and the namespace keeps even a mistake here away from the machine's network.

#include "board_test_util.h"
#include "storage_i.h"
#include "storage_test_util.h"

#include "intercom.h"
#include "network.h"
#include "wifi.h"
#include "wifi_settings.h"

#include "board_bench.h"
#include "dolv/bench/bench.h"
#include "dolv/coproc/coproc.h"
#include "dolv/coproc/wifi_channel.h"
#include "dolv/sim/board.h"
#include "dolv/sim/sdmmc.h"

#include "lwip/netif.h"
#include "lwip/tcpip.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_sdmmc.h"
#include "tovu_hal_serial_control.h"

#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

using dolv::test::bench;
using dolv::test::CoreResult;

namespace {

// Boots the emulated firmware for each test and checks the Wi-Fi service from inside it, by its
// return values, its settings file, its log and the state of the network interface. The first
// tests run only the storage service and call the settings functions directly; the later ones
// start the link, the stack and the service against a simulated co-processor shaped by bench
// lines. Inputs reach the firmware's entry through statics, and the log gathers in log_text. Two
// runs given the same directory share the card, which is how a restart is tested.
const std::string kLongSsid = "ThirtyFourCharacterNetworkName-34c"; // fills the field
const std::string kPassphrase = "correct horse battery staple";
constexpr const char* kSettingsFile = "/ext/apps_data/wifi/settings.json";

// Everything logged since the last clear; run_service clears it at each boot, and a test clears it
// before looking for a line of one step.
std::string log_text;

void capture_log(const uint8_t* data, size_t size, void*) {
    // The piece comes with a length, and appending lets a search find a line that was logged in
    // several pieces.
    log_text.append(reinterpret_cast<const char*>(data), size);
}

// ---- Files --------------------------------------------------------------------------------------

void write_file(Storage* storage, const char* path, const std::string& text) {
    // The parent folder is made before the child. The results are not looked at, because the
    // folders may already be there from an earlier write.
    storage_simply_mkdir(storage, "/ext/apps_data");
    storage_simply_mkdir(storage, "/ext/apps_data/wifi");
    storage_test::write_text(storage, path, text);
}

std::string read_file(Storage* storage, const char* path) {
    return storage_test::read_text(storage, path);
}

// Compared byte for byte with the saved file, so the tabs, the key order and the absent psk are
// all part of what is expected.
const std::string kDefaultDocument = R"({
	"version":	0,
	"credentials":	{
		"ssid":	"",
		"security":	"open"
	},
	"ip":	{
		"type":	"v4",
		"mgmt":	"static",
		"settings":	{
			"address":	"0.0.0.0",
			"netmask":	"0.0.0.0",
			"gateway":	"0.0.0.0"
		}
	}
})";

// The arguments go into the text unquoted or as they are, so a test can pass 0 or "0" as the
// version and any members as the ip object. The psk is written even for an open network, which
// lets a test see that it is ignored.
std::string document(const std::string& ssid, const std::string& security,
                     const std::string& ip = R"("type": "v4", "mgmt": "static", "settings":
        {"address": "192.168.7.20", "netmask": "255.255.255.0", "gateway": "192.168.7.1"})",
                     const std::string& version = "0", const std::string& psk = kPassphrase) {
    return R"({"version": )" + version + R"(, "credentials": {"ssid": ")" + ssid +
           R"(", "psk": ")" + psk + R"(", "security": ")" + security + R"("}, "ip": {)" + ip +
           "}}";
}

// ---- The settings file alone --------------------------------------------------------------------

// Runs body in a thread of the application "wifi" on a repartitioned card.
void with_settings(const std::function<void(Storage*)>& body,
                   uint64_t card_bytes = storage_test::kCardBytes) {
    static std::string dir;
    dir = storage_test::repartitioned_board(card_bytes);
    // The lambda given to on_board captures nothing, so the body reaches it through this static,
    // set anew on each call.
    static std::function<void(Storage*)> pending;
    pending = body;
    CoreResult r = storage_test::on_board(dir, [](Storage* storage) {
        // The join keeps the board running until the body has finished.
        storage_test::join_thread(
            storage_test::start_thread("WifiTest", "wifi", [storage] { pending(storage); }));
    });
    // A run that did not end normally fails here, with its output as the message.
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// bytes[0] is the leftmost part of the address.
std::string ip_text(const WifiIpv4& ip) {
    return std::to_string(ip.bytes[0]) + "." + std::to_string(ip.bytes[1]) + "." +
           std::to_string(ip.bytes[2]) + "." + std::to_string(ip.bytes[3]);
}

// Each document departs from a loadable one in one respect, so a load that succeeds points at the
// rule that was missed.
TEST(WifiSettings, FilesThatDoNotLoad) {
    with_settings([](Storage* storage) {
        // Trailing spaces leave the JSON valid; at more than 5 KiB only the size can make this one
        // fail.
        const std::string padded = document("home", "wpa2") + std::string(5 * 1024, ' ');
        const struct {
            const char* name;
            std::string text;
        } cases[] = {
            {"version 1", document("home", "wpa2", R"("type": "v4", "mgmt": "dhcp")", "1")},
            {"version as a string", document("home", "wpa2", R"("type": "v4", "mgmt": "dhcp")", "\"0\"")},
            {"a part above 255", document("home", "wpa2", R"("type": "v4", "mgmt": "static", "settings":
                {"address": "192.168.1.256", "netmask": "255.255.255.0", "gateway": "192.168.1.1"})")},
            {"three parts", document("home", "wpa2", R"("type": "v4", "mgmt": "static", "settings":
                {"address": "10.0.0.2", "netmask": "255.0.0.0", "gateway": "10.0.0"})")},
            {"static without settings", document("home", "wpa2", R"("type": "v4", "mgmt": "static")")},
            {"static IPv6", document("home", "wpa2", R"("type": "v6", "mgmt": "static", "settings":
                {"local": "fe80::1"})")},
            {"unknown security", document("home", "wpa4")},
            {"secured without psk", R"({"version": 0, "credentials": {"ssid": "home", "security": "wpa2"},
                "ip": {"type": "v4", "mgmt": "dhcp"}})"},
            {"empty", ""},
            {"over 4 KiB", padded},
            {"not JSON", "{\"version\": 0,"},
        };
        for (const auto& c : cases) {
            write_file(storage, kSettingsFile, c.text);
            WifiSettings s;
            // The name in the message tells which document loaded, since all of them go through
            // the same path.
            EXPECT_FALSE(wifi_settings_load(&s)) << c.name;
        }
        // And no file at all
        storage_simply_remove(storage, kSettingsFile);
        WifiSettings s;
        EXPECT_FALSE(wifi_settings_load(&s));
    });
}

// A card whose "/ext" is 4 MiB, small enough to fill.
constexpr uint64_t kSmallExtCard = (63 + 0x80000) * 512ull + (4ull << 20);

// The card has 63 + 524288 sectors of 512 bytes, 268467712 bytes, ahead of the 4194304 bytes of
// "/ext". A volume that small can be filled to the last byte within the test.
TEST(WifiSettings, ASaveThatFindsTheVolumeFullFails) {
    with_settings([](Storage* storage) {
        WifiSettings s;
        wifi_settings_init_defaults(&s);
        ASSERT_TRUE(wifi_settings_save(&s)); // makes the folder and the file
        // Removing the file gives its space back before the free bytes are counted; otherwise the
        // later save could reuse room that the filling never took.
        ASSERT_TRUE(storage_simply_remove(storage, kSettingsFile));
        uint64_t free_bytes = 0;
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &free_bytes, nullptr), FSE_OK);
        // Every free byte taken, so the document gets none of its bytes stored
        File* fill = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(fill, "/ext/fill.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        static char piece[4096]; // static: memory the card's DMA reaches
        memset(piece, 0x5A, sizeof piece);
        // Whole pieces are written until less than one is left, then the remainder: 10000 bytes
        // would go as 4096, 4096 and 1808.
        for (uint64_t left = free_bytes; left > 0;) {
            uint32_t n = uint32_t(std::min<uint64_t>(left, sizeof piece));
            ASSERT_EQ(storage_file_write(fill, piece, n), n);
            left -= n;
        }
        storage_file_close(fill);
        storage_file_free(fill);
        // Asked again after the close, because the failure below proves something only if no byte
        // is left.
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &free_bytes, nullptr), FSE_OK);
        ASSERT_EQ(free_bytes, 0u);

        // Four bytes without a terminator: the zero that ends the name is still there from the
        // defaults.
        memcpy(s.credentials.ssid, "cafe", 4);
        EXPECT_FALSE(wifi_settings_save(&s));
        // Room again: the same save goes through
        ASSERT_TRUE(storage_simply_remove(storage, "/ext/fill.bin"));
        // The same structure is saved without being set up again, so the failed attempt must have
        // left it intact.
        EXPECT_TRUE(wifi_settings_save(&s));
        EXPECT_NE(read_file(storage, kSettingsFile).find("\"ssid\":\t\"cafe\""), std::string::npos);
    }, kSmallExtCard);
}

// Three round trips on one card: a secured static network, an open one with DHCP, and the
// defaults, the last also switched to IPv6.
TEST(WifiSettings, LoadsWhatItReadsAndWritesItBack) {
    with_settings([](Storage* storage) {
        // Names without regard to case, written back in lower case; a full SSID field
        write_file(storage, kSettingsFile, document(kLongSsid + "-cut", "WPA2"));
        WifiSettings s;
        // A pattern other than zero shows that the load sets every field checked below, the end of
        // the passphrase included.
        memset(&s, 0xA5, sizeof s);
        ASSERT_TRUE(wifi_settings_load(&s));
        // The name fills all 34 bytes and has no terminator, so it is read by length; the "-cut"
        // of the file did not fit and is gone.
        EXPECT_EQ(std::string(s.credentials.ssid, WIFI_SSID_SIZE), kLongSsid);
        // At 28 characters the passphrase is shorter than its field and can be read as a
        // terminated string.
        EXPECT_EQ(std::string(s.credentials.passphrase), kPassphrase);
        EXPECT_EQ(s.credentials.security_mode, WifiSecurityModeWpa2);
        EXPECT_EQ(s.ip_config.mgmt, WifiIpManagementStatic);
        EXPECT_EQ(ip_text(s.ip_config.ip4.address), "192.168.7.20");
        EXPECT_EQ(ip_text(s.ip_config.ip4.mask), "255.255.255.0");
        EXPECT_EQ(ip_text(s.ip_config.ip4.gateway), "192.168.7.1");
        ASSERT_TRUE(wifi_settings_save(&s));
        std::string saved = read_file(storage, kSettingsFile);
        EXPECT_NE(saved.find("\"ssid\":\t\"" + kLongSsid + "\""), std::string::npos) << saved;
        EXPECT_NE(saved.find("\"psk\":\t\"" + kPassphrase + "\""), std::string::npos) << saved;
        EXPECT_NE(saved.find("\"security\":\t\"wpa2\""), std::string::npos) << saved;

        // Open: a psk in the file is ignored and none is written; DHCP needs no settings and
        // saves none
        write_file(storage, kSettingsFile,
                   document("cafe", "Open", R"("type": "V4", "mgmt": "DHCP")"));
        wifi_settings_init_defaults(&s);
        ASSERT_TRUE(wifi_settings_load(&s));
        // The file did carry a psk, since document() writes one for every network.
        EXPECT_EQ(s.credentials.passphrase[0], '\0');
        EXPECT_EQ(s.ip_config.mgmt, WifiIpManagementDynamic);
        ASSERT_TRUE(wifi_settings_save(&s));
        EXPECT_EQ(read_file(storage, kSettingsFile), R"({
	"version":	0,
	"credentials":	{
		"ssid":	"cafe",
		"security":	"open"
	},
	"ip":	{
		"type":	"v4",
		"mgmt":	"dhcp"
	}
})");

        // The defaults as a document; a static IPv6 configuration is saved without addresses
        wifi_settings_init_defaults(&s);
        ASSERT_TRUE(wifi_settings_save(&s));
        EXPECT_EQ(read_file(storage, kSettingsFile), kDefaultDocument);
        // Only the type changes; the management stays static from the defaults, so a settings
        // object would be due if this were IPv4.
        s.ip_config.type = WifiIpTypeV6;
        ASSERT_TRUE(wifi_settings_save(&s));
        EXPECT_EQ(read_file(storage, kSettingsFile).find("settings"), std::string::npos);
    });
}

// ---- The service with the co-processor ----------------------------------------------------------

// The board with its card, the link, the stack and the service; body runs in a thread of the
// application "wifi" once the peer's Wi-Fi side has been shaped by `before` (bench lines) and
// the service was started. `wait_record`: body gets the record once it is published.
struct Scenario {
    // Each line has to be answered with "ok", or the run reports it.
    std::vector<std::string> before;
    // False for a service that is expected never to publish its record: opening it would wait for
    // ever, so the body gets nullptr instead.
    bool wait_record = true;
    std::function<void(Storage*, Wifi*)> body;
};

// Boots the whole arrangement on the card in dir and returns when the body has ended. The order
// matters: hardware first, then storage, link and stack, then the co-processor's world, and the
// service last, because it acts on what it finds as soon as it starts.
CoreResult run_service(const std::string& dir, const Scenario& scenario) {
    // As in with_settings, the entry lambda captures nothing and reads the scenario from here.
    static Scenario pending;
    pending = scenario;
    dolv::test::FirmwareOptions o = board_test::board(true, dir);
    // Long enough for the test that sits through several response timeouts and a DHCP timeout in a
    // single boot.
    o.core.timeout_seconds = 240;
    // The board's own hook is kept and called first; assigning the new one would otherwise drop
    // its work.
    auto before = o.before_boot;
    o.before_boot = [before] {
        before();
        dolv::sim::CardConfig card;
        card.kind = dolv::sim::CardKind::SdHigh;
        card.bytes = storage_test::kCardBytes;
        dolv::sim::attach_sdmmc(card);
        dolv::coproc::attach_coprocessor();
        dolv::bench::add_board_commands();
    };
    return dolv::test::run_firmware(
        [] {
            board_test::init_early();
            tovu_hal_clock_init();
            tovu_hal_sdmmc_init(false);
            tovu_hal_serial_control_init();
            // Cleared before the handler is added, and the handler is added before any service
            // starts, so the text holds this boot's start-up lines and nothing older.
            log_text.clear();
            tovu_log_add_handler(TovuLogHandler{capture_log, nullptr});
            TovuThread* storage_thread =
                tovu_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
            tovu_thread_set_appid(storage_thread, "storage");
            tovu_thread_start(storage_thread);
            // Opening the record waits until the storage service has published it, so what follows
            // can use the card.
            Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
            TovuThread* link = tovu_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr);
            tovu_thread_set_appid(link, "intercom");
            tovu_thread_start(link);
            // Run in a thread of the application "hook" and joined, so the start hook has returned
            // before the Wi-Fi service starts.
            storage_test::join_thread(storage_test::start_thread(
                "Hook thread", "hook", [] { network_on_system_start(); }));
            static int usb_network = 0; // only its existence counts for the Wi-Fi start-up
            tovu_record_create("usb_network", &usb_network);
            // Shaped before the service thread exists, since a stored network is joined during
            // start-up and must already be there to be found.
            for (const std::string& line : pending.before) {
                EXPECT_EQ(bench(line), "ok") << line;
            }
            TovuThread* wifi = tovu_thread_alloc_service("WifiSrv", 4096, wifi_srv, nullptr);
            tovu_thread_set_appid(wifi, "wifi");
            tovu_thread_start(wifi);
            // Joined, so neither the scenario nor the board goes away while the body is running.
            storage_test::join_thread(storage_test::start_thread("WifiTest", "wifi", [storage] {
                Wifi* w = pending.wait_record ? static_cast<Wifi*>(tovu_record_open(RECORD_WIFI))
                                              : nullptr;
                pending.body(storage, w);
            }));
        },
        o);
}

std::string netif_address() {
    LOCK_TCPIP_CORE();
    // ip4addr_ntoa returns a buffer that the next call overwrites, so the text is copied while the
    // lock is held.
    std::string a = ip4addr_ntoa(netif_ip4_addr(netif_default));
    UNLOCK_TCPIP_CORE();
    return a;
}

bool netif_up() {
    LOCK_TCPIP_CORE();
    // Both flags are needed for traffic: the interface set up by software and its link reported as
    // present.
    bool up = netif_is_up(netif_default) && netif_is_link_up(netif_default);
    UNLOCK_TCPIP_CORE();
    return up;
}

WifiCredentials credentials(const std::string& ssid, const std::string& passphrase,
                            WifiSecurityMode mode) {
    // Zeroed first, so the bytes after a short name or passphrase are terminators.
    WifiCredentials c = {};
    // A name as long as the field fills it without a terminator, and a longer one is cut rather
    // than written past the end.
    memcpy(c.ssid, ssid.data(), std::min(ssid.size(), sizeof c.ssid));
    memcpy(c.passphrase, passphrase.data(), std::min(passphrase.size(), sizeof c.passphrase));
    c.security_mode = mode;
    return c;
}

// Only the last part varies, so two configurations in one test differ in their address and share
// the mask and gateway.
WifiIpConfig static_config(uint8_t last) {
    WifiIpConfig c = {};
    c.mgmt = WifiIpManagementStatic;
    c.ip4.address = {{192, 168, 7, last}};
    c.ip4.mask = {{255, 255, 255, 0}};
    c.ip4.gateway = {{192, 168, 7, 1}};
    return c;
}

// First boot on an empty card, then the scan's limits, then a second boot that must find the file
// written by the first.
TEST(WifiService, StartsWithoutSettingsAndScans) {
    std::string dir = storage_test::repartitioned_board();
    CoreResult r = run_service(dir, {{}, true, [](Storage* storage, Wifi* wifi) {
        EXPECT_NE(log_text.find("Failed to load settings, using defaults"), std::string::npos);
        EXPECT_NE(log_text.find("No SSID specified"), std::string::npos);
        EXPECT_EQ(read_file(storage, kSettingsFile), kDefaultDocument);
        // The interface carries the co-processor's address, down until a connect
        ASSERT_NE(netif_default, nullptr);
        EXPECT_EQ(netif_default->name[0], 'W');
        EXPECT_EQ(netif_default->name[1], 'L');
        EXPECT_EQ(netif_default->mtu, 1005);
        // The expected address is taken straight from the simulated co-processor, so the
        // comparison does not depend on the service's own answer.
        EXPECT_EQ(memcmp(netif_default->hwaddr, dolv::coproc::wifi_channel()->hw_address().data(), 6), 0);
        EXPECT_FALSE(netif_up());
        WifiHardwareAddress hw;
        ASSERT_EQ(wifi_get_hw_address(wifi, &hw), WifiStatusOk);
        EXPECT_EQ(memcmp(hw.bytes, netif_default->hwaddr, 6), 0);

        // Results copied: at most max_count, at most what a response carries
        const struct {
            int networks;
            const char* reported;
            uint8_t max_count;
            uint8_t expected;
        } cases[] = {{12, "auto", 5, 5}, {3, "auto", 5, 3}, {40, "200", 50, 28}, {0, "auto", 1, 0}};
        // 12 networks with room for 5 give 5, and 3 give 3. With 40 networks, a reported count of
        // 200 and room for 50, the result is 28, which is what one response carries. No networks
        // give 0.
        for (const auto& c : cases) {
            // The networks stay from case to case, so each starts from none.
            EXPECT_EQ(bench("wifi networks clear"), "ok");
            if (c.networks > 0) {
                EXPECT_EQ(bench("wifi networks fill " + std::to_string(c.networks)), "ok");
            }
            // Set in every case, because the false count of 200 would otherwise remain in force
            // for the case after it.
            EXPECT_EQ(bench(std::string("wifi scan-count ") + c.reported), "ok");
            // Ten entries more than the largest max_count, so the entry just past the results can
            // be examined in every case.
            WifiScanResult results[60];
            memset(results, 0x5A, sizeof results);
            // A value no case expects, so a count left unwritten is noticed even when nothing is
            // found.
            uint8_t count = 0xEE;
            ASSERT_EQ(wifi_scan(wifi, results, &count, c.max_count), WifiStatusOk);
            EXPECT_EQ(count, c.expected) << c.networks << " networks, max " << int(c.max_count);
            if (c.expected > 0) {
                // The filled networks are numbered from 1 in the order they are returned: with 5
                // results the last is "net-5" at index 4.
                std::string last = "net-" + std::to_string(c.expected);
                EXPECT_EQ(std::string(results[c.expected - 1].ssid), last);
                // The signal falls by one per network, so the fifth has 256 - 5 = 251 and the 28th
                // has 228.
                EXPECT_EQ(results[c.expected - 1].rssi, 256 - c.expected);
            }
            // Nothing written past what was copied
            EXPECT_EQ(uint8_t(results[c.expected].ssid[0]), 0x5A);
        }
    }});
    EXPECT_EQ(r.exit_code, 0) << r.output;

    // The next start finds the defaults it wrote
    r = run_service(dir, {{}, true, [](Storage*, Wifi*) {
        EXPECT_EQ(log_text.find("Failed to load settings"), std::string::npos) << log_text;
        EXPECT_NE(log_text.find("No SSID specified"), std::string::npos);
    }});
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Follows one card through refused joins, a join, the same join again, a change of network and a
// disconnect, then restarts to see what was remembered.
TEST(WifiService, ConnectStoresOnceGetInfoShowsTheInterfaceDisconnectForgets) {
    std::string dir = storage_test::repartitioned_board();
    const std::vector<std::string> world = {
        "wifi network " + kLongSsid + " wpa2 180 " + kPassphrase.substr(0, 7),
        "wifi network cafe open 120", "wifi info-address 10.9.9.9"};
    CoreResult r = run_service(dir, {world, true, [](Storage* storage, Wifi* wifi) {
        // The first seven characters are "correct", a single word, matching the passphrase given
        // to the bench line for this network.
        const std::string passphrase = kPassphrase.substr(0, 7);
        WifiIpConfig config = static_config(20);
        // Refused joins change nothing
        WifiCredentials wrong = credentials(kLongSsid, "wrong", WifiSecurityModeWpa2);
        // A wrong passphrase comes back as the general error, while an unknown name has a status
        // of its own.
        EXPECT_EQ(wifi_connect(wifi, &wrong, &config), WifiStatusError);
        WifiCredentials missing = credentials("elsewhere", "", WifiSecurityModeOpen);
        EXPECT_EQ(wifi_connect(wifi, &missing, &config), WifiStatusAccessPointNotFound);
        EXPECT_FALSE(netif_up());
        // Settings are stored only after a join succeeds, so two failures leave the defaults in
        // the file.
        EXPECT_EQ(read_file(storage, kSettingsFile), kDefaultDocument);

        WifiCredentials good = credentials(kLongSsid, passphrase, WifiSecurityModeWpa2);
        ASSERT_EQ(wifi_connect(wifi, &good, &config), WifiStatusOk);
        EXPECT_TRUE(netif_up());
        EXPECT_EQ(netif_address(), "192.168.7.20");
        std::string saved = read_file(storage, kSettingsFile);
        EXPECT_NE(saved.find("\"ssid\":\t\"" + kLongSsid + "\""), std::string::npos) << saved;
        EXPECT_NE(saved.find("\"address\":\t\"192.168.7.20\""), std::string::npos) << saved;

        // The co-processor reports 10.9.9.9; the interface's own configuration is reported
        WifiInfo info;
        ASSERT_EQ(wifi_get_info(wifi, &info), WifiStatusOk);
        // Read by length again, since this name leaves no room for a terminator.
        EXPECT_EQ(std::string(info.ssid, WIFI_SSID_SIZE), kLongSsid);
        EXPECT_EQ(info.state, WifiStateUp);
        EXPECT_EQ(info.securiy_mode, WifiSecurityModeWpa2);
        EXPECT_EQ(info.ip_config.mgmt, WifiIpManagementStatic);
        EXPECT_EQ(ip_text(info.ip_config.ip4.address), "192.168.7.20");
        EXPECT_EQ(ip_text(info.ip_config.ip4.gateway), "192.168.7.1");
        EXPECT_EQ(ip_text(info.ip_config.ip4.mask), "255.255.255.0");

        // The same pair again: the file is not written (a marker put there stays)
        write_file(storage, kSettingsFile, "marker");
        // Only the write is skipped: the join itself is still sent to the co-processor, as the
        // second successful connect in the history below shows.
        ASSERT_EQ(wifi_connect(wifi, &good, &config), WifiStatusOk);
        EXPECT_EQ(read_file(storage, kSettingsFile), "marker");
        // Another network is
        WifiCredentials cafe = credentials("cafe", "", WifiSecurityModeOpen);
        WifiIpConfig other = static_config(30);
        // Changed while still joined to the first network, with no disconnect in between.
        ASSERT_EQ(wifi_connect(wifi, &cafe, &other), WifiStatusOk);
        EXPECT_EQ(netif_address(), "192.168.7.30");
        EXPECT_NE(read_file(storage, kSettingsFile).find("\"ssid\":\t\"cafe\""), std::string::npos);

        // Forgetting means writing the defaults back, not removing the file.
        ASSERT_EQ(wifi_disconnect(wifi), WifiStatusOk);
        EXPECT_FALSE(netif_up());
        EXPECT_EQ(read_file(storage, kSettingsFile), kDefaultDocument);
        // The full list of requests, in order. It shows that the hardware address is fetched once
        // at start and that neither the change of network nor the repeated join adds a request of
        // its own.
        EXPECT_EQ(bench("wifi history"),
                  "ok get-hw-address connect:" + kLongSsid + ":refused connect:elsewhere:not-found "
                  "connect:" + kLongSsid + ":ok get-info connect:" + kLongSsid +
                  ":ok connect:cafe:ok disconnect");
    }});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The network is in range again, yet the service has no name to join: the disconnect outlived
    // the restart.
    r = run_service(dir, {world, true, [](Storage*, Wifi*) {
        EXPECT_NE(log_text.find("No SSID specified"), std::string::npos) << log_text;
    }});
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(WifiService, StartupJoinsTheStoredNetworkWithoutLoggingThePassphrase) {
    std::string dir = storage_test::repartitioned_board();
    // A first boot without the Wi-Fi service puts the file on the card, so the next one finds it
    // at start-up.
    CoreResult r = storage_test::on_board(dir, [](Storage* storage) {
        // A passphrase that fills its field too: nothing of it may follow the SSID in the log
        write_file(storage, kSettingsFile,
                   document(kLongSsid, "WPA2", R"("type": "v4", "mgmt": "static", "settings":
        {"address": "192.168.7.20", "netmask": "255.255.255.0", "gateway": "192.168.7.1"})",
                            "0", std::string(64, 'P')));
    });
    // Stops here on failure, because without the file the second boot would test nothing.
    ASSERT_EQ(r.exit_code, 0) << r.output;
    r = run_service(dir, {{"wifi network " + kLongSsid + " wpa2 180 " + std::string(64, 'P')},
                          true, [](Storage*, Wifi*) {
        // "wifi" is published before the connect: wait for its end
        for (int i = 0; i < 100 && log_text.find("IP: ") == std::string::npos; ++i) {
            // At most 100 waits of 50 ms, 5 s in all. Running out is not an error by itself: the
            // checks below then fail and show the log.
            tovu_delay_ms(50);
        }
        // The closing quote directly after the name matters: the SSID has no terminator, and
        // printing it as a plain string would run on into the bytes behind it.
        EXPECT_NE(log_text.find("Connecting to \"" + kLongSsid + "\""), std::string::npos) << log_text;
        EXPECT_NE(log_text.find("Connected to \"" + kLongSsid + "\""), std::string::npos) << log_text;
        EXPECT_NE(log_text.find("IP: 192.168.7.20"), std::string::npos) << log_text;
        // Four characters of the passphrase are enough to catch a part of it as well as the whole.
        EXPECT_EQ(log_text.find("PPPP"), std::string::npos) << log_text;
        EXPECT_TRUE(netif_up());
        EXPECT_NE(bench("wifi").find("joined " + kLongSsid), std::string::npos);
    }});
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// One boot goes through every bad answer in turn, because the point is also that the service keeps
// working after each; a second boot covers silence from the very start.
TEST(WifiService, SilentOrMisshapenAnswersFailTheCallerInBoundedTime) {
    std::string dir = storage_test::repartitioned_board();
    CoreResult r = run_service(dir, {{"wifi network cafe open 120"}, true, [](Storage*, Wifi* wifi) {
        WifiInfo info;
        // Each shape of answer that is not the request's: failed after the bound, not before
        const struct {
            const char* shape;
            const char* logged;
        } cases[] = {
            {"wifi answers off", "No response to the request of type 3"},
            {"wifi next size 1015", "Response of 1015 bytes dropped"},
            {"wifi next type 4", "Response of type 4 to a request of type 3 dropped"},
            {"wifi delay 12000", "No response to the request of type 3"},
        };
        for (const auto& c : cases) {
            ASSERT_EQ(bench(c.shape), "ok");
            // Cleared for each shape, since two of them expect the same line and an earlier one
            // would satisfy the search.
            log_text.clear();
            uint32_t start = tovu_get_tick();
            EXPECT_EQ(wifi_get_info(wifi, &info), WifiStatusError) << c.shape;
            // The difference of unsigned ticks stays right even if the counter wraps between the
            // two readings.
            uint32_t took = tovu_get_tick() - start;
            // An answer of the wrong size or type is dropped and the wait goes on, so the call may
            // not fail early.
            EXPECT_GE(took, WIFI_RESPONSE_TIMEOUT_MS) << c.shape;
            // One second of slack for scheduling keeps the upper bound meaningful without making
            // it exact.
            EXPECT_LT(took, WIFI_RESPONSE_TIMEOUT_MS + 1000) << c.shape;
            EXPECT_NE(log_text.find(c.logged), std::string::npos) << c.shape << "\n" << log_text;
            // Needed after the first shape, which would otherwise silence the co-processor for
            // good. It does not undo the delay, so the last answer is still on its way when the
            // loop ends.
            ASSERT_EQ(bench("wifi answers on"), "ok");
        }
        // The late answer comes with nothing pending: dropped
        tovu_delay_ms(3000);
        // The log was last cleared before the delayed request, so this line belongs to its late
        // answer.
        EXPECT_NE(log_text.find("BUG: Rogue response of type 3"), std::string::npos) << log_text;
        // Put back so that the requests below are answered within the bound.
        ASSERT_EQ(bench("wifi delay 0"), "ok");

        // A status other than Ok is passed through and changes nothing
        ASSERT_EQ(bench("wifi next status 7"), "ok");
        WifiCredentials cafe = credentials("cafe", "", WifiSecurityModeOpen);
        WifiIpConfig config = static_config(30);
        EXPECT_EQ(wifi_connect(wifi, &cafe, &config), WifiStatusNotValidForThisCommand);
        // The join was rejected, so the static address given with it must not bring the interface
        // up.
        EXPECT_FALSE(netif_up());

        // DHCP without a server: the connect fails after the bound, the interface down again
        WifiIpConfig dhcp = {};
        dhcp.mgmt = WifiIpManagementDynamic;
        uint32_t start = tovu_get_tick();
        // The network is open and in range, so the join works and only the missing address makes
        // the call fail.
        EXPECT_EQ(wifi_connect(wifi, &cafe, &dhcp), WifiStatusError);
        EXPECT_GE(tovu_get_tick() - start, WIFI_DHCP_TIMEOUT_MS);
        EXPECT_FALSE(netif_up());
        EXPECT_NE(log_text.find("No IP configuration within 30 s"), std::string::npos);

        // And the service still answers
        EXPECT_EQ(wifi_get_info(wifi, &info), WifiStatusOk);
        // Up although the interface was just seen down: the failed DHCP does not undo the join.
        EXPECT_EQ(info.state, WifiStateUp);
    }});
    EXPECT_EQ(r.exit_code, 0) << r.output;

    // Silent from the start: the hardware address is never fetched, "wifi" never published
    r = run_service(dir, {{"wifi answers off"}, false, [](Storage*, Wifi*) {
        // There is no record to wait for, so the body sleeps just past the response bound, by
        // which time the service has given up.
        tovu_delay_ms(WIFI_RESPONSE_TIMEOUT_MS + 500);
        EXPECT_NE(log_text.find("Failed to get hardware address"), std::string::npos) << log_text;
        // Without a hardware address the service is not offered at all, so users keep waiting for
        // the record instead of getting one that cannot work.
        EXPECT_FALSE(tovu_record_exists(RECORD_WIFI));
    }});
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(WifiService, NullArgumentsHalt) {
    // The handle 8 is not null but points at nothing usable, so those calls must check their other
    // arguments before they touch the service. The scan gets a real count, which leaves its null
    // handle and results to be caught.
    static const dolv::test::HaltCase cases[] = {
        {"scan", [] { uint8_t n; wifi_scan(nullptr, nullptr, &n, 1); }, "tovu_check failed"},
        {"connect", [] { wifi_connect(reinterpret_cast<Wifi*>(8), nullptr, nullptr); },
         "tovu_check failed"},
        {"info", [] { wifi_get_info(reinterpret_cast<Wifi*>(8), nullptr); }, "tovu_check failed"},
        {"load", [] { wifi_settings_load(nullptr); }, "tovu_check failed"},
    };
    // Each call has to end in a halt with the text given beside it; one that returns fails the
    // test.
    dolv::test::expect_halts(cases);
}

} // namespace
