// The check of client-given asset names: each must be one path component under "/ext/assets",
// never the folder itself, a parent or a path of several components.
#include "firmware_test.h"

#include "http_api.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HttpApiAssetName, Table) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"", false},          {".", false},          {"..", false},      {"...", false},
        {"/", false},         {"\\", false},         {"a/b", false},     {"a\\b", false},
        {"../x", false},      {"x/..", false},       {"/x", false},      {"x/", false},
        {std::string("a\0b", 3), false},
        {"app", true},        {"my.app", true},      {".hidden", true},  {"x..", true},
        {"a b", true},        {"image.png", true},
    };
    dolv::test::FirmwareOptions options;
    options.start_kernel = false;
    auto r = dolv::test::run_firmware(
        [&] {
            for (const Case& c : cases) {
                struct mg_str name = mg_str_n(c.name.data(), c.name.size());
                EXPECT_EQ(http_api_is_asset_name_valid(name), c.valid) << '"' << c.name << '"';
            }
            EXPECT_FALSE(http_api_is_asset_name_valid(mg_str_n(NULL, 0)));
        },
        options);
    EXPECT_CORE_PASSED(r);
}

} // namespace
