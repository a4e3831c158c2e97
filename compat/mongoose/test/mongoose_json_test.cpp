// The networking library's JSON getters on the emulated core: values by path, numbers, strings
// with their escapes and the walk over an object's or an array's members, as tables of cases
// over documents that are sound, broken and hostile.
#include "firmware_test.h"

#include <mongoose.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

// The firmware's free (under its name in this build): the strings come from the runtime heap.
extern "C" void dolv_fw_free(void* p);

namespace {

dolv::test::CoreResult on_core(std::function<void()> body) {
    dolv::test::FirmwareOptions options;
    options.start_kernel = false;
    return dolv::test::run_firmware(std::move(body), options);
}

const char* const kDoc =
    " { \"app_id\" : \"x\", \"n\": -12.5e1, \"a\": [1, {\"b\": [true, null]}, \"s\"],"
    " \"o\": {}, \"e\": [], \"esc\\\"k\": 1, \"z\": 0 } ";

TEST(MongooseJson, GetByPath) {
    struct Case {
        const char* json;
        const char* path;
        int result;      // offset, or the error
        std::string tok; // the token found
    };
    const std::string doc = kDoc;
    auto at = [&](const char* tok) { return (int)doc.find(tok); };
    const std::vector<Case> cases = {
        {kDoc, "$", 1, doc.substr(1, doc.size() - 2)},
        {kDoc, "$.app_id", at("\"x\""), "\"x\""},
        {kDoc, "$.n", at("-12.5e1"), "-12.5e1"},
        {kDoc, "$.a", at("[1,"), "[1, {\"b\": [true, null]}, \"s\"]"},
        {kDoc, "$.a[0]", at("[1,") + 1, "1"},
        {kDoc, "$.a[1].b[1]", at("null"), "null"},
        {kDoc, "$.a[2]", at("\"s\""), "\"s\""},
        {kDoc, "$.a[3]", MG_JSON_NOT_FOUND, ""},
        {kDoc, "$.o", at("{}"), "{}"},
        {kDoc, "$.z", at("0 }"), "0"},
        {kDoc, "$.missing", MG_JSON_NOT_FOUND, ""},
        {kDoc, "$.app", MG_JSON_NOT_FOUND, ""},    // a prefix of a key is not the key
        {kDoc, "$.app_id.x", MG_JSON_NOT_FOUND, ""}, // into a string
        {kDoc, "$[0]", MG_JSON_NOT_FOUND, ""},     // an object is no array
        {kDoc, "$.a.b", MG_JSON_NOT_FOUND, ""},    // nor an array an object
        {kDoc, "app_id", MG_JSON_INVALID, ""},
        {kDoc, "$.a[x]", MG_JSON_INVALID, ""},
        {kDoc, "$.a[99999999999999999999]", MG_JSON_NOT_FOUND, ""},
        {"[1,2", "$[1]", 3, "2"},                   // found before the text breaks
        {"[1,2", "$[2]", MG_JSON_INVALID, ""},
        {"[1,2", "$", MG_JSON_INVALID, ""},
        {"{\"a\":01}", "$", MG_JSON_INVALID, ""},
        {"{\"a\":1.}", "$.a", MG_JSON_INVALID, ""},
        {"{\"a\":-}", "$.a", MG_JSON_INVALID, ""},
        {"{\"a\":tru}", "$.a", MG_JSON_INVALID, ""},
        {"{\"a\" 1}", "$.a", MG_JSON_INVALID, ""},
        {"{\"a\":1,}", "$.b", MG_JSON_INVALID, ""},
        {"{\"a\":\"x\ny\"}", "$.a", MG_JSON_INVALID, ""}, // a control byte in a string
        {"{\"a\":\"\\q\"}", "$.a", MG_JSON_INVALID, ""},
        {"{\"a\":\"\\u12\"}", "$.a", MG_JSON_INVALID, ""},
        {"", "$", MG_JSON_INVALID, ""},
        {"   ", "$", MG_JSON_INVALID, ""},
    };
    auto r = on_core([&] {
        for (const Case& c : cases) {
            int len = -1;
            int got = mg_json_get(mg_str(c.json), c.path, &len);
            EXPECT_EQ(got, c.result) << c.json << " " << c.path;
            if (got >= 0 && c.result >= 0) {
                EXPECT_EQ(std::string(c.json + got, (size_t)len), c.tok) << c.path;
            }
        }
    });
    EXPECT_CORE_PASSED(r);
}

TEST(MongooseJson, NestingIsBounded) {
    auto r = on_core([] {
        std::string deep(MG_JSON_MAX_DEPTH, '[');
        std::string ok = deep + std::string(MG_JSON_MAX_DEPTH, ']');
        EXPECT_EQ(mg_json_get(mg_str(ok.c_str()), "$", NULL), 0);
        // one more level than allowed, and a huge one: an error, not a deep recursion
        std::string over = "[" + ok + "]";
        EXPECT_EQ(mg_json_get(mg_str(over.c_str()), "$", NULL), MG_JSON_TOO_DEEP);
        std::string huge(100000, '[');
        EXPECT_EQ(mg_json_get(mg_str(huge.c_str()), "$", NULL), MG_JSON_TOO_DEEP);
        std::string path = "$";
        for (int i = 0; i <= MG_JSON_MAX_DEPTH; i++) {
            path += "[0]";
        }
        EXPECT_EQ(mg_json_get(mg_str(huge.c_str()), path.c_str(), NULL), MG_JSON_TOO_DEEP);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(MongooseJson, Numbers) {
    struct Case {
        const char* json;
        bool found;
        double value;
    };
    const std::vector<Case> cases = {
        {"{\"v\":5}", true, 5},          {"{\"v\":-5}", true, -5},
        {"{\"v\":0.25}", true, 0.25},    {"{\"v\":1e20}", true, 1e20},
        {"{\"v\":-0}", true, 0},         {"{\"v\":70000}", true, 70000},
        {"{\"v\":\"5\"}", false, 0},     {"{\"v\":true}", false, 0},
        {"{\"v\":null}", false, 0},      {"{\"w\":1}", false, 0},
        {"{\"v\":1e999}", true, HUGE_VAL},
        // a number longer than any short copy
        {"{\"v\":1.000000000000000000000000000000000000000000000000000000000000000000001}", true,
         1.0},
    };
    auto r = on_core([&] {
        for (const Case& c : cases) {
            double v = -1;
            EXPECT_EQ(mg_json_get_num(mg_str(c.json), "$.v", &v), c.found) << c.json;
            if (c.found) {
                EXPECT_EQ(v, c.value) << c.json;
            }
        }
    });
    EXPECT_CORE_PASSED(r);
}

TEST(MongooseJson, Strings) {
    struct Case {
        const char* json;
        const char* value; // nullptr: none
    };
    const std::vector<Case> cases = {
        {"{\"v\":\"plain\"}", "plain"},
        {"{\"v\":\"\"}", ""},
        {"{\"v\":\"a\\\"b\\\\c\\/d\\n\\t\"}", "a\"b\\c/d\n\t"},
        {"{\"v\":\"\\u00e9\\u20ac\"}", "\xc3\xa9\xe2\x82\xac"},
        {"{\"v\":\"\\ud83d\\ude00\"}", "\xf0\x9f\x98\x80"}, // a surrogate pair
        {"{\"v\":\"\\ud83d\"}", nullptr},                      // a lone half
        {"{\"v\":\"a\\u0000b\"}", nullptr},                    // no NUL inside a C string
        {"{\"v\":5}", nullptr},
        {"{\"v\":[\"x\"]}", nullptr},
        {"{\"w\":\"x\"}", nullptr},
        {"{\"v\":\"open", nullptr},
    };
    auto r = on_core([&] {
        for (const Case& c : cases) {
            char* got = mg_json_get_str(mg_str(c.json), "$.v");
            if (c.value == nullptr) {
                EXPECT_EQ(got, nullptr) << c.json;
            } else if (got == nullptr) {
                ADD_FAILURE() << "nothing for " << c.json;
            } else {
                EXPECT_EQ(std::string(got), std::string(c.value)) << c.json;
            }
            dolv_fw_free(got);
        }
    });
    EXPECT_CORE_PASSED(r);
}

// Every member of the text as "key=value", through the walk.
std::vector<std::string> walk(const char* json) {
    std::vector<std::string> got;
    struct mg_str obj = mg_str(json), key, val;
    size_t ofs = 0;
    int guard = 0;
    while ((ofs = mg_json_next(obj, ofs, &key, &val)) > 0 && guard++ < 100) {
        got.push_back(std::string(key.buf == NULL ? "" : std::string(key.buf, key.len)) + "=" +
                      std::string(val.buf, val.len));
    }
    return got;
}

TEST(MongooseJson, NextWalksMembers) {
    struct Case {
        const char* json;
        std::vector<std::string> members;
    };
    const std::vector<Case> cases = {
        {"{\"a\":[true,7],\"b\":{}}", {"\"a\"=[true,7]", "\"b\"={}"}},
        {"[ 1 , \"x\" , {\"k\":2} ]", {"=1", "=\"x\"", "={\"k\":2}"}},
        {"[]", {}},
        {"{ }", {}},
        {"[1 2]", {"=1"}},           // stops where the text breaks
        {"[1,,2]", {"=1"}},
        {"[1,{\"a\":}]", {"=1"}},
        {"\"text\"", {}},            // not a container
        {"", {}},
    };
    auto r = on_core([&] {
        for (const Case& c : cases) {
            EXPECT_EQ(walk(c.json), c.members) << c.json;
        }
    });
    EXPECT_CORE_PASSED(r);
}

} // namespace
