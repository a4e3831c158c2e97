/**
 * @file http_api_wifi.h
 * The API's Wi-Fi endpoints under "/api/wifi": scan, connect, disconnect and status, each a
 * call to the Wi-Fi service (record "wifi") whose status becomes the reply's code and message;
 * forget, enable and disable are not implemented. Web server thread.
 */
#pragma once

#include "web_server.h"

#include "wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The most networks one scan reports. */
#define API_WIFI_SCAN_MAX 20U

/** The reply of a Wi-Fi service status: its HTTP code and message. */
typedef struct {
    int code;
    const char* message;
} ApiWifiResponseData;

/** The row of a status; one above the table logs a warning and gives the generic error's. */
const ApiWifiResponseData* api_wifi_response_of(WifiStatus status);

/** The text of an address of the configuration: IPv4 as "%d.%d.%d.%d", IPv6 (the global
 *  address, four host-order words) as eight groups "%X" never shortened; other types as "". */
void api_wifi_print_ip_address(const WifiIpConfig* config, char* out, size_t size);

/** Reads a connect body into the credentials and configuration (both zeroed by the caller):
 *  true, or false with the message of the first step that failed set in error. */
bool api_wifi_connect_parse_config(struct mg_str body, WifiCredentials* credentials,
                                   WifiIpConfig* config, TovuString* error);

/** The "wifi" row of the API table: its context (the sub-table's list) and its dispatch. */
void* http_api_wifi_alloc(void);
void http_api_wifi_free(void* context);
bool http_api_wifi_callback(const TovuString* path, struct mg_connection* c,
                            struct mg_http_message* hm, void* context);

#ifdef __cplusplus
}
#endif
