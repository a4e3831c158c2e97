// The Wi-Fi endpoints' own rules: the connect body's steps and their messages, the address
// texts of the status, and the rows of the service's statuses.
// Its CMake row marks it OWN_NETWORK: ctest runs it under `unshare --user --map-root-user --net`,
// in a network namespace of its own. The addresses below are only texts it parses; nothing is
// sent.
#include "firmware_test.h"

#include "http_api_wifi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs a test body on the firmware core with the kernel not started. The caller has to check the
// returned result, which also carries the run's output.
dolv::test::CoreResult on_core(std::function<void()> body) {
    dolv::test::FirmwareOptions options;
    options.start_kernel = false;
    return dolv::test::run_firmware(std::move(body), options);
}

// A body with the credentials and the given "ip_config" text.
std::string body(const std::string& ip_config, const std::string& security = "WPA2") {
    // The ip_config text goes in unquoted, so a row can pass an object or a bare null; the
    // security text is put between quotes. With "null" the body ends in "ip_config":null}.
    return "{\"ssid\":\"lab\",\"password\":\"secret\",\"security\":\"" + security +
           "\",\"ip_config\":" + ip_config + "}";
}

// Fixes the order in which the connect body is examined, through the one message each bad body
// yields: ssid, password, security, ip_config, ip_method, ip_type, then address, mask and gateway.
// Clients see these texts, so a reordered step or changed wording shows up here.
TEST(HttpApiWifi, ConnectBodyMessages) {
    struct Case {
        std::string body;
        const char* message; // NULL: accepted
    };
    // Only the inside of an object: the rows add the braces and whichever address fields they
    // need.
    const std::string static4 = "\"ip_method\":\"static\",\"ip_type\":\"ipv4\"";
    const Case cases[] = {
        {body("{\"ip_method\":\"dhcp\"}"), NULL},
        {body("{\"ip_method\":\"dhcp\",\"ip_type\":\"ipv6\"}"), NULL},
        {body("{" + static4 + ",\"address\":\"10.0.0.2\",\"mask\":\"255.255.255.0\","
              "\"gateway\":\"10.0.0.1\"}"), NULL},
        {body("{\"ip_method\":\"static\",\"ip_type\":\"ipv6\",\"address\":\"ab::\","
              "\"gateway\":\"::1\"}"), NULL},
        {"", "Key ssid is missing"},
        {"not json", "Key ssid is missing"},
        {"[1]", "Key ssid is missing"},
        {"{\"ssid\":5}", "Key ssid is missing"},
        {"{\"ssid\":\"lab\"}", "Key password is missing"},
        {"{\"ssid\":\"lab\",\"password\":\"x\"}", "Key security is missing"},
        {body("{}", "wpa2"), "wpa2 is not valid security mode"},
        {body("{}", "WPA2 "), "WPA2  is not valid security mode"},
        {"{\"ssid\":\"lab\",\"password\":\"x\",\"security\":\"Open\"}", "ip_config is missing"},
        {body("null"), "Key ip_method is missing"},
        {body("{}"), "Key ip_method is missing"},
        {body("{\"ip_method\":\"DHCP\"}"), "DHCP is not valid ip_method"},
        {body("{\"ip_method\":\"dhcp\",\"ip_type\":\"v4\"}"), "v4 is not valid ip_type"},
        {body("{\"ip_method\":\"dhcp\",\"ip_type\":4}"), "Key ip_type is missing"},
        {body("{\"ip_method\":\"static\"}"), "Key ip_type is missing"},
        {body("{" + static4 + "}"), "Key address is missing"},
        {body("{" + static4 + ",\"address\":\"10.0.0.2\",\"gateway\":\"10.0.0.1\"}"),
         "Key mask is missing"},
        {body("{" + static4 + ",\"address\":\"10.0.0.2\",\"mask\":\"255.255.255.0\"}"),
         "Key gateway is missing"},
        {body("{" + static4 + ",\"address\":\"10.0.0.300\"}"),
         "Unable to parse 10.0.0.300 as a valid ip"},
        {body("{" + static4 + ",\"address\":\"::1\"}"), "Address ::1 is not IPv4"},
        {body("{\"ip_method\":\"static\",\"ip_type\":\"ipv6\",\"address\":\"ab::\"}"),
         "Key gateway is missing"},
        {body("{\"ip_method\":\"static\",\"ip_type\":\"ipv6\",\"address\":\"x\"}"),
         "Unable to parse x as a valid ip"},
    };
    auto r = on_core([&] {
        for (const Case& c : cases) {
            WifiCredentials credentials;
            WifiIpConfig config;
            // Cleared for each row, so nothing an accepted body stored can carry over into the
            // next one.
            memset(&credentials, 0, sizeof credentials);
            memset(&config, 0, sizeof config);
            TovuString* error = tovu_string_alloc();
            bool ok = api_wifi_connect_parse_config(mg_str_n(c.body.data(), c.body.size()),
                                                    &credentials, &config, error);
            if (c.message == NULL) {
                EXPECT_TRUE(ok) << c.body << ": " << tovu_string_get_cstr(error);
            } else {
                EXPECT_FALSE(ok) << c.body;
                EXPECT_STREQ(tovu_string_get_cstr(error), c.message) << c.body;
            }
            tovu_string_free(error);
        }
    });
    EXPECT_CORE_PASSED(r);
}

// Checks what an accepted body leaves in the two structures: first an IPv4 body with an overlong
// ssid, then an IPv6 one reusing the same variables.
TEST(HttpApiWifi, ConnectBodyFields) {
    auto r = on_core([&] {
        WifiCredentials credentials;
        WifiIpConfig config;
        TovuString* error = tovu_string_alloc();
        // A 40-character ssid fills the field without terminator; the passphrase is zero-filled
        std::string ssid(40, 'a');
        // Cycling letters make each position recognisable, so a shifted or wrongly cut copy would
        // differ; forty equal letters would hide it.
        for (size_t i = 0; i < ssid.size(); i++) {
            ssid[i] = (char)('A' + i % 26);
        }
        std::string b = "{\"ssid\":\"" + ssid + "\",\"password\":\"pw\",\"security\":\"WPA/WPA2\","
                        "\"ip_config\":{\"ip_method\":\"static\",\"ip_type\":\"ipv4\","
                        "\"address\":\"10.0.4.7\",\"mask\":\"255.255.255.0\","
                        "\"gateway\":\"10.0.4.1\"}}";
        // A non-zero fill makes the zero bytes expected in the passphrase below proof that the
        // parser wrote them.
        memset(&credentials, 0x77, sizeof credentials);
        memset(&config, 0, sizeof config);
        ASSERT_TRUE(api_wifi_connect_parse_config(mg_str_n(b.data(), b.size()), &credentials,
                                                  &config, error));
        // Read with an explicit size because no terminator follows. Of the 40 characters the first
        // 34 are kept and the last six dropped without an error; the comparison also pins the
        // field's size at 34.
        EXPECT_EQ(std::string(credentials.ssid, WIFI_SSID_SIZE), ssid.substr(0, 34));
        EXPECT_EQ(std::string(credentials.passphrase, 3), std::string("pw\0", 3));
        // The last byte of the field, far behind "pw", shows that the zero fill reaches the end
        // and not just the terminator.
        EXPECT_EQ(credentials.passphrase[WIFI_PASSPHRASE_SIZE - 1], 0);
        EXPECT_EQ(credentials.security_mode, WifiSecurityModeWpaWpa2Mixed);
        EXPECT_EQ(config.mgmt, WifiIpManagementStatic);
        EXPECT_EQ(config.type, WifiIpTypeV4);
        const uint8_t address[4] = {10, 0, 4, 7};
        const uint8_t mask[4] = {255, 255, 255, 0};
        // IPv4 bytes are stored in the order they are written, so 10 comes first and the host part
        // 7 last.
        EXPECT_EQ(memcmp(config.ip4.address.bytes, address, 4), 0);
        EXPECT_EQ(memcmp(config.ip4.mask.bytes, mask, 4), 0);
        EXPECT_EQ(config.ip4.gateway.bytes[3], 1);

        // IPv6: words in host order, which the status prints back; local stays zero
        b = "{\"ssid\":\"v6\",\"password\":\"\",\"security\":\"Open\",\"ip_config\":"
            "{\"ip_method\":\"static\",\"ip_type\":\"ipv6\",\"address\":\"ab::12:0:3\","
            "\"gateway\":\"10.1.2.3\"}}";
        // Clears the IPv4 result of the first half; the check of local at the end relies on this
        // zero start.
        memset(&credentials, 0, sizeof credentials);
        memset(&config, 0, sizeof config);
        ASSERT_TRUE(api_wifi_connect_parse_config(mg_str_n(b.data(), b.size()), &credentials,
                                                  &config, error));
        // Eight groups of four digits with seven colons take 39 characters and a terminator, so 48
        // bytes hold the longest IPv6 text.
        char text[48];
        api_wifi_print_ip_address(&config, text, sizeof text);
        // The "::" in "ab::12:0:3" stands for four zero groups, since ab, 12, 0 and 3 already make
        // up four of the eight.
        EXPECT_STREQ(text, "AB:0:0:0:0:12:0:3");
        uint32_t gateway[4];
        memcpy(gateway, config.ip6.gateway.bytes, sizeof gateway);
        EXPECT_EQ(gateway[0], 0x0A010203U); // an IPv4 text fills the first word only
        // The OR is zero only if all three remaining words are.
        EXPECT_EQ(gateway[1] | gateway[2] | gateway[3], 0U);
        for (uint8_t byte : config.ip6.local.bytes) {
            EXPECT_EQ(byte, 0);
        }
        tovu_string_free(error);
    });
    EXPECT_CORE_PASSED(r);
}

// Covers the two lookups behind the replies: an address to its text, and a service status to its
// HTTP code and message.
TEST(HttpApiWifi, AddressTextsAndStatusRows) {
    auto r = on_core([&] {
        WifiIpConfig config;
        memset(&config, 0, sizeof config);
        char text[48];
        config.type = WifiIpTypeV6;
        api_wifi_print_ip_address(&config, text, sizeof text);
        EXPECT_STREQ(text, "0:0:0:0:0:0:0:0"); // never shortened
        // Each word prints as two groups, high half first and without leading zeros: 0x00AB0000
        // gives "AB:0" and 0xFFFF0001 gives "FFFF:1".
        const uint32_t words[4] = {0x00AB0000U, 0xFFFF0001U, 0x0000ABCDU, 0x12345678U};
        memcpy(config.ip6.global.bytes, words, sizeof words);
        api_wifi_print_ip_address(&config, text, sizeof text);
        EXPECT_STREQ(text, "AB:0:FFFF:1:0:ABCD:1234:5678");
        // The type decides which address is read and in which form it is printed.
        config.type = WifiIpTypeV4;
        const uint8_t v4[4] = {192, 168, 50, 101};
        memcpy(config.ip4.address.bytes, v4, 4);
        api_wifi_print_ip_address(&config, text, sizeof text);
        EXPECT_STREQ(text, "192.168.50.101");

        struct Row {
            // A plain number, so that rows can also hold values beyond the table, such as 255.
            int status;
            int code;
            const char* message;
        };
        // These numbers tie the service's status values to the replies, so renumbering the
        // statuses would break rows here. Statuses 1, 8, 9 and 255 share one reply.
        const Row rows[] = {
            {0, 200, "OK"},
            {1, 500, "Generic error"},
            {2, 400, "Not initialized"},
            {3, 400, "Already initialized"},
            {4, 503, "Failed to initialize"},
            {5, 400, "Already connected"},
            {6, 400, "Access point not found"},
            {7, 400, "Improper command for current state"},
            {8, 500, "Generic error"},
            {9, 500, "Generic error"},
            {255, 500, "Generic error"},
        };
        for (const Row& row : rows) {
            const ApiWifiResponseData* data = api_wifi_response_of((WifiStatus)row.status);
            EXPECT_EQ(data->code, row.code) << row.status;
            EXPECT_STREQ(data->message, row.message) << row.status;
        }
    });
    EXPECT_CORE_PASSED(r);
    // The reply for 9 equals that for 1, so only the logged warning shows that the status was
    // recognised as unknown.
    EXPECT_NE(r.output.find("Unknown wifi status: 9, return generic error"), std::string::npos);
}

} // namespace
