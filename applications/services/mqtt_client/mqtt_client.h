/**
 * @file mqtt_client.h
 * The MQTT client "MqttClientSrv": one connection over TLS to the broker of the maker's cloud,
 * through which the cloud drives a fixed part of the device's own HTTP API. A QoS 2 message on
 * "api/" + endpoint + "/get/", "/post/" or "/delete/" + "request" (an optional query after one
 * more character) is replayed as an HTTP request to the web server at 127.0.0.1, and the
 * response's body is published with QoS 2 on the same topic ending in "response".
 *
 * The TLS files lie in the service's asset folder ("/ext/apps_assets/mqtt_client/"); without
 * them the service logs "Certificates load error" and stays idle. The broker's URL, the user
 * name and the password are settings in its data folder ("/ext/apps_data/mqtt_client/").
 */
#pragma once

#include "tovu/core/tovu_string.h"

#include <mongoose.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The trusted CA bundle (PEM), at most MQTT_CLIENT_CA_BUNDLE_MAX bytes. */
#define MQTT_CLIENT_CA_BUNDLE_PATH "/assets/ca_bundle.crt"
/** The device's certificate and the intermediate appended to it to form its chain, and its
 *  private key (PEM), each at most MQTT_CLIENT_CERT_FILE_MAX bytes. */
#define MQTT_CLIENT_DEVICE_CERT_PATH "/assets/device.crt"
#define MQTT_CLIENT_SIGNING_CA_PATH "/assets/signing-ca.crt"
#define MQTT_CLIENT_DEVICE_KEY_PATH "/assets/device.key"
#define MQTT_CLIENT_CA_BUNDLE_MAX (256U * 1024U)
#define MQTT_CLIENT_CERT_FILE_MAX (16U * 1024U)

/** The settings file (keys "endpoint", "user", "password"), with its defaults. */
#define MQTT_CLIENT_SETTINGS_PATH "/data/settings.json"
#define MQTT_CLIENT_DEFAULT_ENDPOINT "mqtts://broker.dolv.example:8883"
#define MQTT_CLIENT_DEFAULT_USER "device_test"

/** The subscription, and the QoS of the messages replayed and of the answers. */
#define MQTT_CLIENT_SUBSCRIPTION "api/#"
#define MQTT_CLIENT_QOS 2
#define MQTT_CLIENT_RECONNECT_MS 2000U
/** The keep-alive: a broker that does not answer the connect, or a ping, within it is left
 *  (then the reconnect follows), so a silent or vanished broker cannot hold the client. */
#define MQTT_CLIENT_KEEPALIVE_S 60U
#define MQTT_CLIENT_POLL_MS 1000
/** The local web server the requests are replayed to. */
#define MQTT_CLIENT_HTTP_URL "http://127.0.0.1:80"
/** Requests replayed at once, at most: a request beyond is dropped. */
#define MQTT_CLIENT_REPLAYS_MAX 4U

/** The HTTP method of an allowed request, and its part of the topic. */
typedef enum __attribute__((packed)) {
    MqttApiMethodGet = 0,    /**< "/get/" */
    MqttApiMethodPost = 1,   /**< "/post/" */
    MqttApiMethodDelete = 2, /**< "/delete/" */
} MqttApiMethod;

/** An allowed request: the endpoint below "/api/" and its method. */
typedef struct {
    const char* endpoint;
    MqttApiMethod method;
} MqttApiRow;

/** The 20 allowed requests, in the order they are matched. */
extern const MqttApiRow mqtt_api_table[];
extern const size_t mqtt_api_table_count;

/**
 * True when the topic names an allowed request: then http_request holds the request line
 * without its protocol ("GET /api/storage/list?path=/ext") and response_topic the topic of the
 * answer ("api/storage/list/get/response"). The first row whose endpoint and method part match
 * decides. A query (the text after "request" and one more character) must be printable ASCII
 * without spaces, so that it cannot break or extend the request line. On false both strings
 * are left empty.
 */
bool mqtt_parse_topic(struct mg_str topic, TovuString* http_request, TovuString* response_topic);

#ifdef __cplusplus
}
#endif

/** The service entry (a row of the services table, which declares it as a C++ function); its
    argument is ignored; never returns. */
int32_t mqtt_client_start(void* p);
