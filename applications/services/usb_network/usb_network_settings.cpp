/*
 * Keeps the host name and IPv4 addresses of the USB network in file-scope variables and hands out
 * pointers to them. usb_network_settings_load first puts the defaults in place, then read_settings
 * reads the JSON file and apply overwrites just the values that pass their checks. A missing,
 * oversized or malformed file therefore leaves a complete, usable configuration. The load has to
 * come before the host name getter, which halts otherwise.
 */
#include "usb_network.h"

#include "storage.h"
#include "tovu_hal_version.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <cjson/cJSON.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TAG "UsbNetCfg"

namespace {

constexpr const char* kSettingsPath = STORAGE_EXT_PATH_PREFIX "/data/settings/usb_network_settings.json";
constexpr const char* kDefaultHostname = "dolvbar";
// A settings file is a few lines: anything larger is not read (API clients can replace it).
constexpr uint64_t kSettingsSizeMax = 4U * 1024U;
// A DNS label, and what the WebUSB landing page's one-byte length can carry.
constexpr size_t kHostnameMax = 63;

// Allocated by the first load and reused by later ones, so the object that the getter returns
// stays the same while its text may change.
TovuString* hostname = nullptr;
constexpr UsbNetworkAddress kDefaultAddress = {{10, 0, 4, 20}, {255, 255, 255, 0}, {0, 0, 0, 0}};
UsbNetworkAddress address = kDefaultAddress;

bool parse_ip(const cJSON* item, UsbNetworkIp* ip) {
    if (!cJSON_IsString(item)) {
        return false;
    }
    unsigned n[4];
    char rest;
    if (sscanf(item->valuestring, "%u.%u.%u.%u%c", &n[0], &n[1], &n[2], &n[3], &rest) != 4) {
        return false;
    }
    for (unsigned v : n) {
        if (v > 255) {
            return false;
        }
    }
    *ip = {(uint8_t)n[0], (uint8_t)n[1], (uint8_t)n[2], (uint8_t)n[3]};
    return true;
}

// A netmask's ones come first: anything else describes no subnet.
bool is_contiguous_mask(const UsbNetworkIp& m) {
    uint32_t mask = (uint32_t)m.a << 24 | (uint32_t)m.b << 16 | (uint32_t)m.c << 8 | m.d;
    uint32_t hosts = ~mask;
    return (hosts & (hosts + 1)) == 0;
}

// 1 to 63 letters, digits and hyphens: an mDNS label that the landing page can carry.
bool is_valid_hostname(const char* name) {
    size_t length = strlen(name);
    if (length == 0 || length > kHostnameMax) {
        return false;
    }
    for (size_t i = 0; i < length; i++) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Each key stands alone: a bad one keeps its default and does not stop the others. The gateway is
// not read from the file, so it stays 0.0.0.0.
void apply(const cJSON* root) {
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(root, "hostname");
    if (cJSON_IsString(name)) {
        if (is_valid_hostname(name->valuestring)) {
            tovu_string_set_str(hostname, name->valuestring);
        } else {
            TOVU_LOG_W(TAG, "Invalid hostname, using %s", kDefaultHostname);
        }
    }
    // An address that is absent or does not parse is passed over without a log line.
    UsbNetworkIp ip;
    if (parse_ip(cJSON_GetObjectItemCaseSensitive(root, "ip"), &ip)) {
        address.ip = ip;
    }
    if (parse_ip(cJSON_GetObjectItemCaseSensitive(root, "netmask"), &ip)) {
        if (is_contiguous_mask(ip)) {
            address.netmask = ip;
        } else {
            TOVU_LOG_W(TAG, "Invalid netmask, using the default");
        }
    }
}

void read_settings(File* file) {
    uint64_t size = storage_file_size(file);
    if (size == 0) {
        TOVU_LOG_W(TAG, "Settings file size is 0");
        return;
    }
    if (size > kSettingsSizeMax) {
        TOVU_LOG_W(TAG, "Settings file is too large: %lu bytes", (unsigned long)size);
        return;
    }
    // The narrowing loses nothing, as the size is at most 4096 here.
    uint32_t length = (uint32_t)size;
    char* text = static_cast<char*>(malloc(length));
    uint32_t got = storage_file_read(file, text, length);
    if (got != length) {
        TOVU_LOG_W(TAG, "Failed to read settings file");
    } else {
        // The buffer has no terminating null, so the parser is given the length.
        cJSON* root = cJSON_ParseWithLength(text, length);
        if (root == nullptr) {
            TOVU_LOG_W(TAG, "Failed to parse settings file");
        } else {
            apply(root);
            cJSON_Delete(root);
        }
    }
    free(text);
}

} // namespace

void usb_network_settings_load(void) {
    // The JSON library allocates through the runtime heap (a shared library on the host).
    cJSON_Hooks hooks = {malloc, free};
    cJSON_InitHooks(&hooks);

    if (hostname == nullptr) {
        hostname = tovu_string_alloc();
    }
    // Resetting both values first means that a repeated load keeps nothing from the previous file.
    tovu_string_set_str(hostname, kDefaultHostname);
    address = kDefaultAddress;

    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    // A file that does not open is no error: the defaults stand, and the handle is closed and
    // freed either way.
    if (storage_file_open(file, kSettingsPath, FSAM_READ, FSOM_OPEN_EXISTING)) {
        read_settings(file);
    }
    storage_file_close(file);
    storage_file_free(file);
    tovu_record_close(RECORD_STORAGE);

    TOVU_LOG_D(TAG, "Hostname: %s", tovu_string_get_cstr(hostname));
    TOVU_LOG_D(TAG, "IP: %d.%d.%d.%d", address.ip.a, address.ip.b, address.ip.c, address.ip.d);
    TOVU_LOG_D(TAG, "Netmask: %d.%d.%d.%d", address.netmask.a, address.netmask.b,
               address.netmask.c, address.netmask.d);
}

// Points at the live variable, which a later load rewrites in place; before the first load it
// holds the defaults.
const UsbNetworkAddress* usb_network_settings_get_address(void) {
    return &address;
}

const TovuString* usb_network_settings_get_hostname(void) {
    tovu_check(hostname);
    return hostname;
}

// Needs no loaded settings: the bytes come from the hardware layer, not from the file.
const uint8_t* usb_network_settings_get_mac_address(void) {
    return tovu_hal_version_get_ble_mac();
}
