/**
 * @file http_api_status.h
 * GET /api/status: {"system":{...},"power":{...},"ble":{...}}; GET /api/status/system, /power
 * or /ble: that object alone.
 */
#pragma once

#include "web_server.h"

#ifdef __cplusplus
extern "C" {
#endif

/** One object of the status: its name, and the callback that appends it to a string (true on
 *  success). */
typedef struct {
    const char* name;
    bool (*callback)(TovuString* out);
} StatusHandler;

#define STATUS_HANDLERS_COUNT 3U
extern const StatusHandler status_handlers[STATUS_HANDLERS_COUNT];

/** {"version":...,"branch":...,"build_date":...,"commit_hash":...,"uptime":"DDd HHh MMm SSs"} */
bool status_get_system(TovuString* out);
/** {"state":...,"battery_charge":...,"battery_voltage":...,"battery_current":...,
 *  "usb_voltage":...} */
bool status_get_power(TovuString* out);
/** {"state":"not implemented"} */
bool status_get_ble(TovuString* out);

/** The uptime text of a number of seconds: "%02lud %02luh %02lum %02lus". */
void status_format_uptime(TovuString* out, uint32_t seconds);

bool http_api_status_callback(const TovuString* path, struct mg_connection* c,
                              struct mg_http_message* hm, void* context);

/** The row of the API table. */
#define HTTP_API_STATUS_ROW                                                                        \
    {"status", "GET", HttpHandlerCustom, {.custom = {NULL, NULL, http_api_status_callback, NULL}}}

#ifdef __cplusplus
}
#endif
