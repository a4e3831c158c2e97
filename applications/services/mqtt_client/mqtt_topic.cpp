// The requests the cloud may replay over MQTT, and how a topic names one.

#include "mqtt_client.h"

#include <string.h>

namespace {

const char* const kTopicPrefix = "api/";
const char* const kRequest = "request";
const char* const kResponseEnd = "/response";
const char* const kApiPath = "/api/";

struct MethodPart {
    MqttApiMethod method;
    const char* name;
    const char* part;
};

// The method parts, in the order they are looked for.
const MethodPart kMethodParts[] = {
    {MqttApiMethodGet, "GET", "/get/"},
    {MqttApiMethodPost, "POST", "/post/"},
    {MqttApiMethodDelete, "DELETE", "/delete/"},
};

bool starts_with(const char* text, size_t len, const char* prefix) {
    size_t n = strlen(prefix);
    return len >= n && memcmp(text, prefix, n) == 0;
}

bool ends_with(const char* text, size_t len, const char* suffix) {
    size_t n = strlen(suffix);
    return len >= n && memcmp(text + len - n, suffix, n) == 0;
}

// A query goes into the request line as it is: printable ASCII only, no spaces.
bool is_query_safe(const char* text, size_t len) {
    for (size_t i = 0; i < len; i++) {
        unsigned char ch = (unsigned char)text[i];
        if (ch <= ' ' || ch >= 0x7F) {
            return false;
        }
    }
    return true;
}

// The method part right at text, or NULL.
const MethodPart* method_part_at(const char* text, size_t len) {
    for (const MethodPart& m : kMethodParts) {
        if (starts_with(text, len, m.part)) {
            return &m;
        }
    }
    return NULL;
}

} // namespace

const MqttApiRow mqtt_api_table[] = {
    {"version", MqttApiMethodGet},
    {"status", MqttApiMethodGet},
    {"status/system", MqttApiMethodGet},
    {"status/power", MqttApiMethodGet},
    {"display/draw", MqttApiMethodPost},
    {"display/draw", MqttApiMethodDelete},
    {"audio/play", MqttApiMethodPost},
    {"audio/play", MqttApiMethodDelete},
    {"display/brightness", MqttApiMethodGet},
    {"display/brightness", MqttApiMethodPost},
    {"audio/volume", MqttApiMethodGet},
    {"audio/volume", MqttApiMethodPost},
    {"input", MqttApiMethodPost},
    {"assets/upload", MqttApiMethodPost},
    {"assets/upload", MqttApiMethodDelete},
    {"storage/write", MqttApiMethodPost},
    {"storage/read", MqttApiMethodGet},
    {"storage/list", MqttApiMethodGet},
    {"storage/delete", MqttApiMethodDelete},
    {"storage/mkdir", MqttApiMethodPost},
};

const size_t mqtt_api_table_count = sizeof mqtt_api_table / sizeof mqtt_api_table[0];

bool mqtt_parse_topic(struct mg_str topic, TovuString* http_request, TovuString* response_topic) {
    tovu_string_reset(http_request);
    tovu_string_reset(response_topic);
    // The device's own answers come back through the same subscription
    if (!starts_with(topic.buf, topic.len, kTopicPrefix) ||
        ends_with(topic.buf, topic.len, kResponseEnd)) {
        return false;
    }
    const char* rest = topic.buf + strlen(kTopicPrefix);
    size_t rest_len = topic.len - strlen(kTopicPrefix);
    for (size_t i = 0; i < mqtt_api_table_count; i++) {
        const MqttApiRow* row = &mqtt_api_table[i];
        size_t endpoint_len = strlen(row->endpoint);
        if (!starts_with(rest, rest_len, row->endpoint)) {
            continue;
        }
        const MethodPart* method = method_part_at(rest + endpoint_len, rest_len - endpoint_len);
        if (method == NULL || method->method != row->method) {
            continue;
        }
        size_t at = endpoint_len + strlen(method->part);
        if (!starts_with(rest + at, rest_len - at, kRequest)) {
            return false;
        }
        at += strlen(kRequest);
        // One character after "request" is dropped; what follows it is the query
        const char* query = rest + at + 1;
        size_t query_len = rest_len - at >= 2 ? rest_len - at - 1 : 0;
        if (!is_query_safe(query, query_len)) {
            return false;
        }
        if (query_len > 0) {
            tovu_string_printf(http_request, "%s %s%s?%.*s", method->name, kApiPath, row->endpoint,
                               (int)query_len, query);
        } else {
            tovu_string_printf(http_request, "%s %s%s", method->name, kApiPath, row->endpoint);
        }
        tovu_string_printf(response_topic, "%s%s%sresponse", kTopicPrefix, row->endpoint,
                           method->part);
        return true;
    }
    return false;
}
