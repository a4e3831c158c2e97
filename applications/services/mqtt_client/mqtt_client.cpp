// The MQTT client's thread "MqttClientSrv": its TLS files and settings, the connection to the
// broker (again 2 s after every close), and the replay of each request to the local web server
// on the same manager of the networking library.

#include "mqtt_client.h"
#include "mqtt_client_i.h"

#include "json_config/json_config.h"
#include "network.h"
#include "storage.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <stdlib.h>
#include <string.h>

#define TAG "MqttClient"

namespace {

// ---- TLS files ----------------------------------------------------------------------------------

// Reads size bytes of the open file into dst: false when fewer came.
bool read_exactly(File* file, char* dst, uint32_t size) {
    uint32_t got = 0;
    while (got < size) {
        uint32_t n = storage_file_read(file, dst + got, size - got);
        if (n == 0) {
            return false;
        }
        got += n;
    }
    return true;
}

// The open file's size when it is from min to max bytes.
bool size_within(File* file, uint64_t min, uint64_t max, uint32_t* size) {
    uint64_t n = storage_file_size(file);
    if (n < min || n > max) {
        return false;
    }
    *size = (uint32_t)n;
    return true;
}

// A whole file of 1 to max bytes as a zero-terminated text, or NULL (logged with the texts).
char* read_text(Storage* storage, const char* path, uint32_t max, const char* open_error,
                const char* read_error) {
    File* file = storage_file_alloc(storage);
    char* text = NULL;
    uint32_t size = 0;
    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TOVU_LOG_E(TAG, "%s: %s", open_error, storage_file_get_error_desc(file));
    } else if (!size_within(file, 1, max, &size)) {
        TOVU_LOG_E(TAG, "%s: %llu bytes, 1 to %lu allowed", read_error,
                   (unsigned long long)storage_file_size(file), (unsigned long)max);
    } else {
        text = (char*)malloc(size + 1U);
        tovu_check(text != NULL);
        if (read_exactly(file, text, size)) {
            text[size] = '\0';
        } else {
            TOVU_LOG_E(TAG, "%s", read_error);
            free(text);
            text = NULL;
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    return text;
}

// The device certificate with the intermediate right behind it, or NULL (logged).
char* read_cert_chain(Storage* storage) {
    FileInfo info;
    FS_Error error = storage_common_stat(storage, MQTT_CLIENT_SIGNING_CA_PATH, &info);
    if (error != FSE_OK || file_info_is_dir(&info)) {
        TOVU_LOG_E(TAG, "Intermediate cert file error");
        return NULL;
    }
    if (info.size > MQTT_CLIENT_CERT_FILE_MAX) {
        TOVU_LOG_E(TAG, "Intermediate cert file read error: %llu bytes, at most %lu",
                   (unsigned long long)info.size, (unsigned long)MQTT_CLIENT_CERT_FILE_MAX);
        return NULL;
    }
    const uint32_t intermediate = (uint32_t)info.size;
    File* file = storage_file_alloc(storage);
    char* chain = NULL;
    uint32_t device = 0;
    if (!storage_file_open(file, MQTT_CLIENT_DEVICE_CERT_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TOVU_LOG_E(TAG, "Device cert file error: %s", storage_file_get_error_desc(file));
    } else if (!size_within(file, 1, MQTT_CLIENT_CERT_FILE_MAX, &device)) {
        TOVU_LOG_E(TAG, "Device cert file read error: %llu bytes, 1 to %lu allowed",
                   (unsigned long long)storage_file_size(file),
                   (unsigned long)MQTT_CLIENT_CERT_FILE_MAX);
    } else {
        chain = (char*)malloc(device + intermediate + 1U);
        tovu_check(chain != NULL);
        if (!read_exactly(file, chain, device)) {
            TOVU_LOG_E(TAG, "Device cert file read error");
            free(chain);
            chain = NULL;
        }
    }
    storage_file_close(file);
    if (chain != NULL) {
        uint32_t now = 0;
        if (!storage_file_open(file, MQTT_CLIENT_SIGNING_CA_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
            TOVU_LOG_E(TAG, "Intermediate cert file error: %s", storage_file_get_error_desc(file));
            free(chain);
            chain = NULL;
        } else if (!size_within(file, intermediate, intermediate, &now) ||
                   !read_exactly(file, chain + device, intermediate)) {
            // Changed since its size was taken, or cut short
            TOVU_LOG_E(TAG, "Intermediate cert file read error");
            free(chain);
            chain = NULL;
        } else {
            chain[device + intermediate] = '\0';
        }
        storage_file_close(file);
    }
    storage_file_free(file);
    return chain;
}

// ---- Logging what came from outside
// ---------------------------------------------------------------

// A topic as a log line may show it: bytes outside printable ASCII as "\xHH".
TovuString* printable(struct mg_str text) {
    TovuString* out = tovu_string_alloc();
    tovu_string_reserve(out, text.len + 1);
    for (size_t i = 0; i < text.len; i++) {
        unsigned char ch = (unsigned char)text.buf[i];
        if (ch < ' ' || ch >= 0x7F || ch == '\\') {
            tovu_string_cat_printf(out, "\\x%02x", ch);
        } else {
            tovu_string_push_back(out, (char)ch);
        }
    }
    return out;
}

// ---- Replaying a request
// --------------------------------------------------------------------------

void http_context_free(MqttHttpContext* ctx) {
    ctx->mqtt->replays--;
    tovu_string_free(ctx->response_topic);
    tovu_string_free(ctx->http_request);
    free(ctx->request_data);
    free(ctx);
}

void http_event_cb(struct mg_connection* c, int ev, void* ev_data) {
    MqttHttpContext* ctx = (MqttHttpContext*)c->fn_data;
    MqttClient* mqtt = ctx->mqtt;
    switch (ev) {
        case MG_EV_CONNECT:
            mg_printf(
                c, "%s HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: %ld\r\n\r\n",
                tovu_string_get_cstr(ctx->http_request), (long)ctx->request_len);
            mg_send(c, ctx->request_data, ctx->request_len);
            break;
        case MG_EV_HTTP_MSG: {
            struct mg_http_message* hm = (struct mg_http_message*)ev_data;
            TOVU_LOG_T(TAG, "HTTP resp: %lu bytes", (unsigned long)hm->body.len);
            if (mqtt->conn_established && mqtt->connection != NULL) {
                struct mg_mqtt_opts opts = {};
                opts.topic = mg_str(tovu_string_get_cstr(ctx->response_topic));
                opts.message = hm->body;
                opts.qos = MQTT_CLIENT_QOS;
                mg_mqtt_pub(mqtt->connection, &opts);
            } else {
                TOVU_LOG_W(TAG, "MQTT died before response is sent");
            }
            c->is_draining = 1;
            break;
        }
        case MG_EV_CLOSE:
            TOVU_LOG_T(TAG, "HTTP close");
            http_context_free(ctx);
            break;
        default:
            break;
    }
}

void replay(MqttClient* mqtt, struct mg_mqtt_message* mm) {
    TovuString* request = tovu_string_alloc();
    TovuString* response_topic = tovu_string_alloc();
    if (!mqtt_parse_topic(mm->topic, request, response_topic)) {
        TovuString* shown = printable(mm->topic);
        TOVU_LOG_W(TAG, "Unknown topic %s", tovu_string_get_cstr(shown));
        tovu_string_free(shown);
        tovu_string_free(request);
        tovu_string_free(response_topic);
        return;
    }
    if (mqtt->replays >= MQTT_CLIENT_REPLAYS_MAX) {
        TOVU_LOG_W(TAG, "Request dropped: %u replays under way", (unsigned)mqtt->replays);
        tovu_string_free(request);
        tovu_string_free(response_topic);
        return;
    }
    MqttHttpContext* ctx = (MqttHttpContext*)calloc(1, sizeof *ctx);
    tovu_check(ctx != NULL);
    ctx->mqtt = mqtt;
    mqtt->replays++;
    ctx->http_request = request;
    ctx->response_topic = response_topic;
    if (mm->data.len > 0) {
        ctx->request_data = (uint8_t*)malloc(mm->data.len);
        tovu_check(ctx->request_data != NULL);
        memcpy(ctx->request_data, mm->data.buf, mm->data.len);
        ctx->request_len = mm->data.len;
    }
    if (mg_http_connect(&mqtt->mgr, MQTT_CLIENT_HTTP_URL, http_event_cb, ctx) == NULL) {
        TOVU_LOG_E(TAG, "No connection to the web server");
        http_context_free(ctx);
    }
}

// ---- The broker connection
// ------------------------------------------------------------------------

void reconnect_cb(void* arg);

void arm_reconnect(MqttClient* mqtt, uint64_t ms, unsigned flags) {
    mqtt->reconnect_timer = mg_timer_add(&mqtt->mgr, ms, flags, reconnect_cb, mqtt);
    tovu_check(mqtt->reconnect_timer != NULL);
}

void on_connect(MqttClient* mqtt, struct mg_connection* c) {
    struct mg_tls_opts opts = {};
    opts.ca = mg_str(mqtt->ca_bundle);
    opts.cert = mg_str(mqtt->device_cert_chain);
    opts.key = mg_str(mqtt->device_key);
    opts.name = mg_url_host(tovu_string_get_cstr(mqtt->endpoint));
    mg_tls_init(c, &opts);
}

void on_open(MqttClient* mqtt, struct mg_connection* c, int code) {
    if (code != 0) {
        TOVU_LOG_E(TAG, "MQTT Connect error, code 0x%02X", (unsigned)code);
        return;
    }
    TOVU_LOG_D(TAG, "MQTT Connected");
    (void)mqtt;
    struct mg_mqtt_opts opts = {};
    opts.topic = mg_str(MQTT_CLIENT_SUBSCRIPTION);
    opts.qos = MQTT_CLIENT_QOS;
    mg_mqtt_sub(c, &opts);
}

void mqtt_event_cb(struct mg_connection* c, int ev, void* ev_data) {
    MqttClient* mqtt = (MqttClient*)c->fn_data;
    switch (ev) {
        case MG_EV_CONNECT:
            on_connect(mqtt, c);
            break;
        case MG_EV_TLS_HS:
            TOVU_LOG_I(TAG, "TLS handshake done!");
            break;
        case MG_EV_MQTT_OPEN:
            on_open(mqtt, c, *(int*)ev_data);
            break;
        case MG_EV_MQTT_CMD: {
            struct mg_mqtt_message* mm = (struct mg_mqtt_message*)ev_data;
            TOVU_LOG_D(TAG, "MQTT CMD: %u", (unsigned)mm->cmd);
            if (mm->cmd == MQTT_CMD_SUBACK) {
                mqtt->conn_established = true;
            }
            break;
        }
        case MG_EV_MQTT_MSG: {
            struct mg_mqtt_message* mm = (struct mg_mqtt_message*)ev_data;
            TovuString* shown = printable(mm->topic);
            TOVU_LOG_D(TAG, "MQTT MSG QOS%u %s : %lu bytes", (unsigned)mm->qos,
                       tovu_string_get_cstr(shown), (unsigned long)mm->data.len);
            tovu_string_free(shown);
            if (mm->qos == MQTT_CLIENT_QOS) {
                replay(mqtt, mm);
            }
            break;
        }
        case MG_EV_CLOSE:
            TOVU_LOG_E(TAG, "MQTT Connection close");
            mqtt->conn_established = false;
            mqtt->connection = NULL;
            arm_reconnect(mqtt, MQTT_CLIENT_RECONNECT_MS, MG_TIMER_ONCE);
            break;
        default:
            break;
    }
}

void reconnect_cb(void* arg) {
    MqttClient* mqtt = (MqttClient*)arg;
    mqtt->reconnect_timer = NULL; // a once timer: the library frees it after this call
    const char* endpoint = tovu_string_get_cstr(mqtt->endpoint);
    TOVU_LOG_D(TAG, "Connecting to %s ...", endpoint);
    struct mg_mqtt_opts opts = {};
    opts.user = mg_str(tovu_string_get_cstr(mqtt->user));
    opts.pass = mg_str(tovu_string_get_cstr(mqtt->password));
    opts.clean = true;
    opts.keepalive = MQTT_CLIENT_KEEPALIVE_S;
    mqtt->connection = mg_mqtt_connect(&mqtt->mgr, endpoint, &opts, mqtt_event_cb, mqtt);
    if (mqtt->connection == NULL) {
        TOVU_LOG_E(TAG, "MQTT Connection failed");
        arm_reconnect(mqtt, MQTT_CLIENT_RECONNECT_MS, MG_TIMER_ONCE);
    }
}

} // namespace

MqttClient* mqtt_client_alloc(void) {
    MqttClient* mqtt = (MqttClient*)calloc(1, sizeof *mqtt);
    tovu_check(mqtt != NULL);
    mqtt->endpoint = tovu_string_alloc();
    mqtt->user = tovu_string_alloc();
    mqtt->password = tovu_string_alloc();
    return mqtt;
}

void mqtt_client_free(MqttClient* mqtt) {
    tovu_check(mqtt != NULL);
    tovu_check(mqtt->connection == NULL);
    free(mqtt->ca_bundle);
    free(mqtt->device_cert_chain);
    free(mqtt->device_key); // the runtime heap zero-fills what is freed
    tovu_string_free(mqtt->endpoint);
    tovu_string_free(mqtt->user);
    tovu_string_free(mqtt->password);
    free(mqtt);
}

bool mqtt_client_load_tls(MqttClient* mqtt) {
    tovu_check(mqtt != NULL);
    Storage* storage = (Storage*)tovu_record_open(RECORD_STORAGE);
    mqtt->ca_bundle = read_text(storage, MQTT_CLIENT_CA_BUNDLE_PATH, MQTT_CLIENT_CA_BUNDLE_MAX,
                                "CA bundle file error", "CA bundle file read error");
    if (mqtt->ca_bundle != NULL) {
        mqtt->device_cert_chain = read_cert_chain(storage);
    }
    if (mqtt->device_cert_chain != NULL) {
        mqtt->device_key =
            read_text(storage, MQTT_CLIENT_DEVICE_KEY_PATH, MQTT_CLIENT_CERT_FILE_MAX,
                      "Device key file error", "Device key file read error");
    }
    tovu_record_close(RECORD_STORAGE);
    return mqtt->device_key != NULL;
}

bool mqtt_client_load_settings(MqttClient* mqtt) {
    tovu_check(mqtt != NULL);
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, MQTT_CLIENT_SETTINGS_PATH) == JsonConfigStatusError) {
        TOVU_LOG_W(TAG, "Settings file unreadable, using the defaults");
        tovu_string_set_str(mqtt->endpoint, MQTT_CLIENT_DEFAULT_ENDPOINT);
        tovu_string_set_str(mqtt->user, MQTT_CLIENT_DEFAULT_USER);
        tovu_string_reset(mqtt->password);
    } else {
        json_config_read_str(config, "endpoint", mqtt->endpoint, MQTT_CLIENT_DEFAULT_ENDPOINT);
        json_config_read_str(config, "user", mqtt->user, MQTT_CLIENT_DEFAULT_USER);
        json_config_read_str(config, "password", mqtt->password, "");
    }
    (void)json_config_free(config);
    const char* endpoint = tovu_string_get_cstr(mqtt->endpoint);
    if (mg_url_host(endpoint).len == 0 || mg_url_port(endpoint) == 0) {
        TOVU_LOG_E(TAG, "Broker endpoint is no URL with a host and a port: %s", endpoint);
        return false;
    }
    return true;
}

int32_t mqtt_client_start(void* p) {
    (void)p;
    MqttClient* mqtt = mqtt_client_alloc();
    if (!mqtt_client_load_tls(mqtt)) {
        TOVU_LOG_E(TAG, "Certificates load error");
        tovu_thread_suspend(tovu_thread_get_current_id());
    }
    if (!mqtt_client_load_settings(mqtt)) {
        tovu_thread_suspend(tovu_thread_get_current_id());
    }
    Network* network = (Network*)tovu_record_open(RECORD_NETWORK);
    network_init_current_thread(network);
    mg_mgr_init(&mqtt->mgr);
    // The first connect at the first poll
    arm_reconnect(mqtt, 0, MG_TIMER_ONCE | MG_TIMER_RUN_NOW);
    for (;;) {
        mg_mgr_poll(&mqtt->mgr, MQTT_CLIENT_POLL_MS);
    }
    return 0;
}
