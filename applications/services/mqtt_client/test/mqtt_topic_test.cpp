// Topics of the cloud's requests: which ones name an allowed request, the request line each
// becomes and the topic its answer goes to.
#include "firmware_test.h"

#include "mqtt_client.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    std::string topic;
    const char* request;  // nullptr: not allowed
    const char* response; // the answer's topic
};

TEST(MqttTopic, Table) {
    const Case cases[] = {
        {"api/status/get/request", "GET /api/status", "api/status/get/response"},
        // "status" is no match: what follows it is no method part
        {"api/status/system/get/request", "GET /api/status/system",
         "api/status/system/get/response"},
        {"api/status/power/get/request", "GET /api/status/power", "api/status/power/get/response"},
        {"api/storage/list/get/request?path=/ext", "GET /api/storage/list?path=/ext",
         "api/storage/list/get/response"},
        // The one character after "request" is dropped, whatever it is
        {"api/version/get/requestX", "GET /api/version", "api/version/get/response"},
        {"api/version/get/requestXY", "GET /api/version?Y", "api/version/get/response"},
        {"api/display/draw/post/request", "POST /api/display/draw",
         "api/display/draw/post/response"},
        {"api/display/draw/delete/request", "DELETE /api/display/draw",
         "api/display/draw/delete/response"},
        {"api/storage/delete/delete/request?path=/ext/a", "DELETE /api/storage/delete?path=/ext/a",
         "api/storage/delete/delete/response"},
        {"api/audio/volume/post/request?volume=50", "POST /api/audio/volume?volume=50",
         "api/audio/volume/post/response"},
        {"api/storage/read/get/request?path=/ext/a%20b.txt",
         "GET /api/storage/read?path=/ext/a%20b.txt", "api/storage/read/get/response"},
        // The first matching row decides: the text behind it is its query, never another row's
        // request
        {"api/version/get/request/storage/mkdir/post/request?path=/ext/x",
         "GET /api/version?storage/mkdir/post/request?path=/ext/x", "api/version/get/response"},
        // Not allowed: a method the row does not have, no table row, no "request"
        {"api/display/draw/get/request", nullptr, nullptr},
        {"api/wifi/connect/post/request", nullptr, nullptr},
        {"api/access/post/request", nullptr, nullptr},
        {"api/update/post/request", nullptr, nullptr},
        {"api/status/get/req", nullptr, nullptr},
        {"api/status/get/", nullptr, nullptr},
        {"api/status", nullptr, nullptr},
        {"api/", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"status/get/request", nullptr, nullptr},
        {"API/status/get/request", nullptr, nullptr},
        {"xapi/status/get/request", nullptr, nullptr},
        // The device's own answers
        {"api/status/get/response", nullptr, nullptr},
        {"api/status/get/request/response", nullptr, nullptr},
        // A query that would break the request line or add another request
        {"api/storage/list/get/request?path=/ext HTTP/1.1", nullptr, nullptr},
        {"api/storage/list/get/request?path=/ext\r\nDELETE /api/storage/remove?path=/ext/x",
         nullptr, nullptr},
        {"api/status/get/request?a\nb", nullptr, nullptr},
        {"api/status/get/request?a\tb", nullptr, nullptr},
        {std::string("api/status/get/request?a\0b", 26), nullptr, nullptr},
        {"api/status/get/request?\x7f", nullptr, nullptr},
        {"api/status/get/request?caf\xc3\xa9", nullptr, nullptr},
        // A space as the dropped character is harmless; an empty query is none
        {"api/status/get/request ", "GET /api/status", "api/status/get/response"},
        {"api/status/get/request?", "GET /api/status", "api/status/get/response"},
    };
    dolv::test::FirmwareOptions options;
    options.start_kernel = false;
    auto result = dolv::test::run_firmware(
        [&] {
            TovuString* request = tovu_string_alloc();
            TovuString* response = tovu_string_alloc();
            for (const Case& c : cases) {
                tovu_string_set_str(request, "left over");
                tovu_string_set_str(response, "left over");
                bool allowed =
                    mqtt_parse_topic(mg_str_n(c.topic.data(), c.topic.size()), request, response);
                EXPECT_EQ(allowed, c.request != nullptr) << c.topic;
                EXPECT_STREQ(tovu_string_get_cstr(request), allowed ? c.request : "") << c.topic;
                EXPECT_STREQ(tovu_string_get_cstr(response), allowed ? c.response : "") << c.topic;
            }
            tovu_string_free(request);
            tovu_string_free(response);
        },
        options);
    EXPECT_CORE_PASSED(result);
}

TEST(MqttTopic, EveryRowReplaysToItsOwnRoute) {
    // The first row that matches decides: every row's own topic gives that row's request
    dolv::test::FirmwareOptions options;
    options.start_kernel = false;
    auto result = dolv::test::run_firmware(
        [] {
            const char* const methods[] = {"GET", "POST", "DELETE"};
            const char* const parts[] = {"get", "post", "delete"};
            TovuString* request = tovu_string_alloc();
            TovuString* response = tovu_string_alloc();
            ASSERT_EQ(mqtt_api_table_count, 20u);
            for (size_t i = 0; i < mqtt_api_table_count; i++) {
                const MqttApiRow& row = mqtt_api_table[i];
                std::string part = parts[row.method];
                std::string topic =
                    "api/" + std::string(row.endpoint) + "/" + part + "/request?q=1";
                ASSERT_TRUE(mqtt_parse_topic(mg_str(topic.c_str()), request, response)) << topic;
                EXPECT_EQ(std::string(tovu_string_get_cstr(request)),
                          std::string(methods[row.method]) + " /api/" + row.endpoint + "?q=1");
                EXPECT_EQ(std::string(tovu_string_get_cstr(response)),
                          "api/" + std::string(row.endpoint) + "/" + part + "/response");
            }
            tovu_string_free(request);
            tovu_string_free(response);
        },
        options);
    EXPECT_CORE_PASSED(result);
}

} // namespace
