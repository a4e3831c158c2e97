// The check of client-given asset names: each must be one path component under "/ext/assets",
// never the folder itself, a parent or a path of several components; and the asset paths built
// from a query with it.
#include "firmware_test.h"

#include "http_api.h"
#include "http_api_assets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row goes to the name check with its length, and one further call covers a null buffer. No
// service takes part, so the kernel stays unstarted.
TEST(HttpApiAssetName, Table) {
    struct Case {
        // Held as std::string with its length, since one row has a zero byte in the middle that a
        // plain C string would cut off, leaving the acceptable name "a".
        std::string name;
        bool valid;
    };
    // Names of one, two or three dots and nothing else are refused, while dots beside other
    // characters pass, as in ".hidden" and "x..". A slash or backslash is refused at the start, in
    // the middle or at the end.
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
            // An empty name without a buffer has to be refused like the "" row, which has a buffer
            // and length zero.
            EXPECT_FALSE(http_api_is_asset_name_valid(mg_str_n(NULL, 0)));
        },
        options);
    EXPECT_CORE_PASSED(r);
}

// Covers the whole way from query to path: finding the variables, decoding them, checking the
// names and joining them under the assets folder. The result tells a variable that could not be
// read (Missing) from one that was read but is no acceptable name (Unsafe).
TEST(HttpApiAssetPath, FromQueryTable) {
    struct Case {
        const char* query;
        // NULL asks for the application's folder alone, so "app_id=app" gives "/ext/assets/app".
        const char* file_variable;
        HttpApiAssetPath result;
        // NULL where the call fails and must leave the caller's string as it was.
        const char* path;
    };
    // The length limit from both sides: 31 characters are accepted for both variables, while a
    // file of 32 counts as Missing, not Unsafe. These strings must outlive the table, whose rows
    // keep only their c_str() pointers.
    const std::string longest(31, 'n');
    const std::string too_long(32, 'n');
    const std::string q_longest = "app_id=" + longest + "&file=" + longest;
    const std::string q_too_long = "app_id=a&file=" + too_long;
    const std::string p_longest = "/ext/assets/" + longest + "/" + longest;
    // Names are judged after percent-decoding: "a%2Fb" becomes "a/b" and is Unsafe, and "my%20app"
    // becomes a folder name with a space. An absent variable is Missing, but one present with an
    // empty value, as in "file=", is Unsafe.
    const Case cases[] = {
        {"app_id=app&file=pic.png", "file", HttpApiAssetPathOk, "/ext/assets/app/pic.png"},
        {"file=pic.png&app_id=app", "file", HttpApiAssetPathOk, "/ext/assets/app/pic.png"},
        {"app_id=my%20app&path=a.wav", "path", HttpApiAssetPathOk, "/ext/assets/my app/a.wav"},
        {"app_id=app", NULL, HttpApiAssetPathOk, "/ext/assets/app"},
        {q_longest.c_str(), "file", HttpApiAssetPathOk, p_longest.c_str()},
        {q_too_long.c_str(), "file", HttpApiAssetPathMissing, NULL},
        {"", "file", HttpApiAssetPathMissing, NULL},
        {"app_id=app", "file", HttpApiAssetPathMissing, NULL},
        {"file=x", "file", HttpApiAssetPathMissing, NULL},
        {"app_id=x&file=../y", "file", HttpApiAssetPathUnsafe, NULL},
        {"app_id=x&file=a%2Fb", "file", HttpApiAssetPathUnsafe, NULL},
        {"app_id=x&file=", "file", HttpApiAssetPathUnsafe, NULL},
        {"app_id=", NULL, HttpApiAssetPathUnsafe, NULL},
        {"app_id=%2F", NULL, HttpApiAssetPathUnsafe, NULL},
        {"app_id=..", NULL, HttpApiAssetPathUnsafe, NULL},
        {"app_id=%5C", NULL, HttpApiAssetPathUnsafe, NULL},
        {"app_id=a%00b", NULL, HttpApiAssetPathUnsafe, NULL},
    };
    dolv::test::FirmwareOptions options;
    options.start_kernel = false;
    auto r = dolv::test::run_firmware(
        [&] {
            for (const Case& c : cases) {
                // A fresh marker text for each row shows both rules: success replaces the old
                // content instead of appending to it, and failure leaves no half-built path
                // behind.
                TovuString* path = tovu_string_alloc_set_str("untouched");
                struct mg_str query = mg_str(c.query);
                EXPECT_EQ(http_api_asset_path_from_query(&query, c.file_variable, path), c.result)
                    << c.query;
                EXPECT_STREQ(tovu_string_get_cstr(path), c.path != NULL ? c.path : "untouched")
                    << c.query;
                tovu_string_free(path);
            }
        },
        options);
    EXPECT_CORE_PASSED(r);
}

} // namespace
