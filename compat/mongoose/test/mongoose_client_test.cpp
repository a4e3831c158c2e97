// The networking library's client helpers: URLs split into host, port and path, and response
// heads parsed (status code, reason, headers), each a table of cases.
// Its CMake row marks it OWN_NETWORK: ctest runs it under `unshare --user --map-root-user --net`,
// in a network namespace of its own. The addresses below are only texts it parses; nothing is
// sent.
#include "firmware_test.h"

#include <mongoose.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

dolv::test::CoreResult on_core(std::function<void()> body) {
    dolv::test::FirmwareOptions options;
    options.start_kernel = false;
    return dolv::test::run_firmware(std::move(body), options);
}

std::string str(struct mg_str s) {
    return std::string(s.buf, s.len);
}

TEST(MongooseClient, UrlTable) {
    struct Case {
        const char* url;
        const char* host;
        unsigned port;
        const char* uri;
        bool ssl;
    };
    const Case cases[] = {
        {"http://files.lab/a/b.bin", "files.lab", 80, "/a/b.bin", false},
        {"https://files.lab/x", "files.lab", 443, "/x", true},
        {"HTTPS://files.lab:8443/x?y=1", "files.lab", 8443, "/x?y=1", true},
        {"http://10.0.4.21:8080", "10.0.4.21", 8080, "/", false},
        {"http://user:pw@host:81/p", "host", 81, "/p", false},
        {"http://[fe80::1]:82/p", "fe80::1", 82, "/p", false},
        {"files.lab:8080/x", "files.lab", 8080, "/x", false},
        {"mqtts://broker", "broker", 8883, "/", true},
        {"http://host:99999/", "host", 0, "/", false},   // not a port
        {"http://host:80x/", "host", 0, "/", false},     // not a port
        {"gopher://host/", "host", 0, "/", false},       // no default port
    };
    auto result = on_core([&] {
        for (const Case& c : cases) {
            EXPECT_EQ(str(mg_url_host(c.url)), c.host) << c.url;
            EXPECT_EQ(mg_url_port(c.url), c.port) << c.url;
            EXPECT_STREQ(mg_url_uri(c.url), c.uri) << c.url;
            EXPECT_EQ(mg_url_is_ssl(c.url) != 0, c.ssl) << c.url;
        }
    });
    EXPECT_CORE_PASSED(result);
}

TEST(MongooseClient, ResponseHeadTable) {
    struct Case {
        const char* text;
        int head_len; // -1 not HTTP, 0 incomplete, else the head's length
        int status;
        const char* reason;
        const char* length; // the Content-Length header, or NULL
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", 38, 200, "OK", "5"},
        {"HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\n", 37, 404, "Not Found", NULL},
        {"HTTP/1.0 200 ok\r\nContent-type: text/plain\r\n\r\nbody", 45, 200, "ok", NULL},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", 0, 0, "", NULL},
        {"HTTP/1.1 2x0 OK\r\n\r\n", -1, 0, "", NULL},
        {"GET / HTTP/1.0\r\n\r\n", 18, 0, "HTTP/1.0", NULL}, // a request: no status
    };
    auto result = on_core([&] {
        for (const Case& c : cases) {
            struct mg_http_message hm;
            int n = mg_http_parse(c.text, strlen(c.text), &hm);
            EXPECT_EQ(n, c.head_len) << c.text;
            if (n <= 0) {
                continue;
            }
            EXPECT_EQ(mg_http_status(&hm), c.status) << c.text;
            EXPECT_EQ(str(hm.proto), c.reason) << c.text;
            EXPECT_EQ(hm.head.len, (size_t)n);
            struct mg_str* length = mg_http_get_header(&hm, "content-length");
            if (c.length == NULL) {
                EXPECT_EQ(length, nullptr) << c.text;
            } else {
                ASSERT_NE(length, nullptr) << c.text;
                EXPECT_EQ(str(*length), c.length);
            }
        }
    });
    EXPECT_CORE_PASSED(result);
}

} // namespace
