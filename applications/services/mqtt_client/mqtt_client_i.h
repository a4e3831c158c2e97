// The MQTT client's state and its start-up steps, shared with its tests.
#pragma once

#include "mqtt_client.h"

struct MqttClient {
    struct mg_mgr mgr;
    struct mg_timer* reconnect_timer; // armed, or NULL
    struct mg_connection* connection; // the MQTT connection, or NULL
    bool conn_established;            // the subscription has been acknowledged
    unsigned replays;                 // requests replayed and not yet ended
    char* ca_bundle;                  // the TLS files' texts, each zero-terminated
    char* device_cert_chain;
    char* device_key;
    TovuString* endpoint; // the settings
    TovuString* user;
    TovuString* password;
};

/** One replayed request, from its MQTT message to the end of its HTTP connection. */
struct MqttHttpContext {
    MqttClient* mqtt;
    TovuString* response_topic;
    TovuString* http_request; // the request line without its protocol
    uint8_t* request_data;    // a copy of the payload, or NULL when it was empty
    size_t request_len;
};

MqttClient* mqtt_client_alloc(void);
void mqtt_client_free(MqttClient* mqtt);

/** Reads the four TLS files (in the calling thread's asset folder): false, with the reason
 *  logged, when one is missing, unreadable, too large, or (but for the intermediate) empty. */
bool mqtt_client_load_tls(MqttClient* mqtt);

/** Reads the settings (in the calling thread's data folder; missing ones written with their
 *  defaults): false, logged, when the endpoint is not a broker URL with a host and a port. */
bool mqtt_client_load_settings(MqttClient* mqtt);
