/**
 * @file wifi_settings.h
 * The Wi-Fi network last joined, in the JSON document "/data/settings.json" of the Wi-Fi
 * service (application "wifi"). The passphrase ("psk") is stored in clear. A document larger
 * than WIFI_SETTINGS_FILE_MAX is not read.
 */
#pragma once

#include "wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WIFI_SETTINGS_PATH "/data/settings.json"
#define WIFI_SETTINGS_FILE_MAX 4096U

typedef struct __attribute__((packed)) {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
} WifiSettings;

/** Every field zero: no network, open, static, IPv4, all addresses 0.0.0.0. */
void wifi_settings_init_defaults(WifiSettings* settings);

/** True when the file exists, is not empty, at most WIFI_SETTINGS_FILE_MAX bytes, was read whole
 *  and is a valid document. On false some fields may have been filled. Null halts. */
bool wifi_settings_load(WifiSettings* settings);

/** Writes the file; true when it was written whole. Null halts. */
bool wifi_settings_save(const WifiSettings* settings);

#ifdef __cplusplus
}
#endif
