/**
 * @file http_api_ble.h
 * Bluetooth on and off over the API: POST /api/ble/enable and POST /api/ble/disable.
 */
#pragma once

#include "web_server.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The Bluetooth module's context: the list of its table. */
typedef struct {
    HttpHandlersList_t handlers;
} ApiBleCtx;

void* http_api_ble_alloc(void);
void http_api_ble_free(void* context);
/** /api/ble: walks the module's table. */
bool http_api_ble_callback(const TovuString* path, struct mg_connection* c,
                           struct mg_http_message* hm, void* context);

bool api_ble_enable_callback(const TovuString* path, struct mg_connection* c,
                             struct mg_http_message* hm, void* context);
bool api_ble_disable_callback(const TovuString* path, struct mg_connection* c,
                              struct mg_http_message* hm, void* context);

/** The row of the API table. */
#define HTTP_API_BLE_ROW                                                                           \
    {"ble", "*", HttpHandlerCustom,                                                                \
     {.custom = {http_api_ble_alloc, http_api_ble_free, http_api_ble_callback, NULL}}}

#ifdef __cplusplus
}
#endif
