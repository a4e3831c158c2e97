// Address texts read by mg_aton: IPv4 and the IPv6 text forms, and what is refused (the address
// is then left as it was).
// Its CMake row marks it OWN_NETWORK: ctest runs it under `unshare --user --map-root-user --net`,
// in a network namespace of its own. The addresses below are only texts it parses; nothing is
// sent.
#include "firmware_test.h"

#include <mongoose.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(MongooseAton, Table) {
    struct Case {
        const char* text;
        bool ok;
        bool is_ip6;
        std::vector<uint8_t> ip; // the first bytes; the rest must be zero
    };
    const Case cases[] = {
        {"192.168.1.20", true, false, {192, 168, 1, 20}},
        {"0.0.0.0", true, false, {0, 0, 0, 0}},
        {"255.255.255.255", true, false, {255, 255, 255, 255}},
        {"010.0.4.21", true, false, {10, 0, 4, 21}},
        {"::", true, true, {}},
        {"::1", true, true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"ab::", true, true, {0x00, 0xAB}},
        {"fe80::1:2", true, true, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}},
        {"2001:db8:0:0:0:0:2:1", true, true,
         {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1}},
        {"1:2:3:4:5:6:7::", true, true, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}},
        {"::ffff:10.0.4.21", true, true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 4, 21}},
        {"[::1]", true, true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"ABCD:EF01::", true, true, {0xAB, 0xCD, 0xEF, 0x01}},
        // Refused
        {"", false, false, {}},
        {"1.2.3", false, false, {}},
        {"1.2.3.4.5", false, false, {}},
        {"256.1.1.1", false, false, {}},
        {"1.2.3.1000", false, false, {}},
        {"1.2.3.4 ", false, false, {}},
        {"a.b.c.d", false, false, {}},
        {"1..2.3", false, false, {}},
        {":::", false, false, {}},
        {"1::2::3", false, false, {}},
        {"12345::", false, false, {}},
        {"1:2:3:4:5:6:7:8:9", false, false, {}},
        {"1:2:3:4:5:6:7", false, false, {}},
        {"1:2:3:4:5:6:7:8::", false, false, {}},
        {":1::", false, false, {}},
        {"1:", false, false, {}},
        {"g::", false, false, {}},
        {"1:2:3:4:5:6:7:1.2.3.4", false, false, {}},
        {"::1.2.3", false, false, {}},
        {"[::1", false, false, {}},
        {"localhost", false, false, {}},
    };
    dolv::test::FirmwareOptions options;
    options.start_kernel = false;
    auto r = dolv::test::run_firmware(
        [&] {
            for (const Case& c : cases) {
                struct mg_addr addr;
                memset(&addr, 0x5A, sizeof addr);
                addr.port = 0x1234;
                bool ok = mg_aton(mg_str(c.text), &addr);
                EXPECT_EQ(ok, c.ok) << c.text;
                EXPECT_EQ(addr.port, 0x1234) << c.text;
                if (!c.ok) {
                    EXPECT_EQ(addr.ip[0], 0x5A) << c.text << ": changed when refused";
                    continue;
                }
                EXPECT_EQ(addr.is_ip6, c.is_ip6) << c.text;
                std::vector<uint8_t> want(c.ip);
                want.resize(16, 0);
                EXPECT_EQ(std::vector<uint8_t>(addr.ip, addr.ip + 16), want) << c.text;
            }
            // A piece of a longer text ends where its length says
            struct mg_addr addr = {};
            EXPECT_TRUE(mg_aton(mg_str_n("10.0.4.2199", 8), &addr));
            EXPECT_EQ(addr.ip[3], 2);
        },
        options);
    EXPECT_CORE_PASSED(r);
}

} // namespace
