// The networking library's text helpers: glob matching (with what the wildcards caught), URL
// decoding (with and without form rules), form variables and path sanity, each a table of cases.
#include "firmware_test.h"

#include <mongoose.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Feeds tables of inputs and expected results to the Mongoose string helpers from inside
// run_firmware. on_core passes a test's body there with start_kernel off, and EXPECT_CORE_PASSED
// checks the CoreResult after the body's own expectations have run. Bodies capture their tables by
// reference, so a table has to outlive the run. Captured and decoded text is compared as
// std::string, so lengths count as well as characters.
dolv::test::CoreResult on_core(std::function<void()> body) {
    dolv::test::FirmwareOptions options;
    options.start_kernel = false;
    return dolv::test::run_firmware(std::move(body), options);
}

// Copies by length because a slice can end in the middle of a longer text; the marker keeps a null
// buffer distinct from an empty slice.
std::string str(struct mg_str s) {
    return s.buf == NULL ? std::string("(null)") : std::string(s.buf, s.len);
}

TEST(MongooseStr, MatchTable) {
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"GET", "*", true},          {"GET", "GET", true},      {"GET", "POST", false},
        {"POST", "P*", true},        {"PUT", "P*", true},       {"GET", "P*", false},
        {"", "*", true},             {"", "", true},            {"x", "", false},
        {"", "?", false},            {"abc", "a?c", true},      {"ac", "a?c", false},
        {"a/b", "*", false},         {"a/b", "#", true},        {"a/b", "a*", false},
        {"/api/x", "/api/*", true},  {"/api/x/y", "/api/*", false},
        {"/api/x/y", "/api/#", true}, {"aXbXc", "a*c", true},   {"aXbXd", "a*c", false},
        {"GETX", "GET", false},      {"GE", "GET", false},      {"abab", "*ab", true},
    };
    auto r = on_core([&] {
        for (const Case& c : cases) {
            EXPECT_EQ(mg_match(mg_str(c.text), mg_str(c.pattern), NULL), c.match)
                << c.text << " ~ " << c.pattern;
        }
    });
    EXPECT_CORE_PASSED(r);
}

TEST(MongooseStr, MatchCaptures) {
    struct Case {
        const char* text;
        const char* pattern;
        std::vector<std::string> caps;
    };
    const std::vector<Case> cases = {
        {"/api/v1/x/y", "/api/*/#", {"v1", "x/y"}},
        {"abc", "a?c", {"b"}},
        {"aXbXc", "a*c", {"XbX"}},
        {"/a/", "/*/", {"a"}},
    };
    auto r = on_core([&] {
        for (const Case& c : cases) {
            // Zeroed slots let a null buf mark the end of the captures for the loop below.
            struct mg_str caps[4] = {};
            EXPECT_TRUE(mg_match(mg_str(c.text), mg_str(c.pattern), caps)) << c.pattern;
            std::vector<std::string> got;
            for (size_t k = 0; k < 4 && caps[k].buf != NULL; k++) {
                got.push_back(str(caps[k]));
            }
            EXPECT_EQ(got, c.caps) << c.text << " ~ " << c.pattern;
        }
    });
    EXPECT_CORE_PASSED(r);
}

TEST(MongooseStr, UrlDecodeTable) {
    struct Case {
        const char* src;
        int form;
        size_t dst_len;
        int result;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"%2e%2E/x", 0, 32, 4, "../x"},
        {"a+b%20c", 1, 32, 5, "a b c"},
        {"a+b", 0, 32, 3, "a+b"},
        {"%5c", 0, 32, 1, "\\"},
        {"%00z", 0, 32, 2, std::string("\0z", 2)},
        {"%4", 0, 32, -1, ""},
        {"%", 0, 32, -1, ""},
        {"%zz", 0, 32, -1, ""},
        {"abcd", 0, 4, -1, ""},  // no room for the NUL
        {"abc", 0, 4, 3, "abc"},
        {"", 0, 4, 0, ""},
    };
    auto r = on_core([&] {
        for (const Case& c : cases) {
            char dst[32];
            int n = mg_url_decode(c.src, strlen(c.src), dst, c.dst_len, c.form);
            EXPECT_EQ(n, c.result) << c.src;
            // Success compares exactly n bytes, so %00z yields two, its NUL included. On -1 dst is
            // read as a C string although it started uninitialised, so the decoder must terminate
            // it on failure too.
            EXPECT_EQ(n >= 0 ? std::string(dst, (size_t)n) : std::string(dst), c.out) << c.src;
        }
    });
    EXPECT_CORE_PASSED(r);
}

TEST(MongooseStr, FormVariables) {
    struct Case {
        const char* name;
        size_t dst_len;
        int result;
        std::string value;
    };
    // Values from 0 up are lengths; negatives tell failures apart. A name must match whole (ab is
    // not found through abc), and "x y" needs four bytes with its NUL, so room for 3 gives -3.
    const std::vector<Case> cases = {
        {"b", 32, 3, "x y"},   {"B", 32, 3, "x y"}, // names in any case
        {"a", 32, 1, "1"},     {"flag", 32, 0, ""},  {"c", 32, -4, ""},
        {"ab", 32, -4, ""},    {"b", 3, -3, ""},     {"bad", 32, -3, ""},
        {"b", 0, -2, ""},
    };
    const char* form = "a=1&flag&b=x+y&bad=%zz&abc=9";
    auto r = on_core([&] {
        struct mg_str buf = mg_str(form);
        for (const Case& c : cases) {
            // The marker exposes a failed call that leaves dst alone, as it would differ from the
            // table's value.
            char dst[32] = "untouched";
            int n = mg_http_get_var(&buf, c.name, c.dst_len == 0 ? NULL : dst, c.dst_len);
            EXPECT_EQ(n, c.result) << c.name;
            EXPECT_EQ(c.dst_len == 0 ? std::string() : std::string(dst), c.value) << c.name;
        }
        struct mg_str none = mg_str("");
        char dst[8];
        EXPECT_EQ(mg_http_get_var(&none, "a", dst, sizeof dst), -1);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(MongooseStr, PathIsSaneTable) {
    struct Case {
        const char* path;
        bool sane;
    };
    // Two dots are refused at the start of a segment: /a/..b fails while /a/b.. and /a/x..y pass.
    // A backslash separates segments too.
    const Case cases[] = {
        {"/ext/assets/x/y", true}, {"", true},           {"/a/.b", true},   {"/a/b..", true},
        {"/a/x..y", true},         {"..", false},        {"../a", false},   {"/a/../b", false},
        {"/a/..", false},          {"/a/..b", false},    {"a\\..\\b", false},
        {"/ext/assets/x/../y", false},
    };
    auto r = on_core([&] {
        for (const Case& c : cases) {
            EXPECT_EQ(mg_path_is_sane(mg_str(c.path)), c.sane) << c.path;
        }
    });
    EXPECT_CORE_PASSED(r);
}

} // namespace
