/*
 * Turns WifiSettings into a JSON document and back, and reads or writes it through the storage
 * record. Loading checks the file size, reads the whole text into a heap buffer, parses it and
 * fills the caller's struct field by field, stopping at the first thing it rejects. Saving builds
 * the tree from the struct, prints it and writes the text. Both directions use the same name
 * tables, and both start in open_storage, which sets cJSON's allocator before any other cJSON
 * call.
 */
#include "wifi_settings.h"

#include "storage.h"

#include "tovu/core/check.h"
#include "tovu/core/record.h"

#include <cjson/cJSON.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

// Credentials are 34 + 64 + 1 bytes, ip_config 4 + 12 + 48. This holds only while the enums are
// packed to one byte.
static_assert(sizeof(WifiSettings) == 163, "credentials (99 bytes) then ip_config (64 bytes)");

namespace {

// Indexed by the WifiSecurityMode value, so the order must follow the enum. The names are the file
// format: changing one makes files saved with it fail to load. A mode added without a name leaves
// a null entry.
constexpr const char* kSecurityNames[WifiSecurityModeCount] = {
    "open",    "wpa",           "wpa2",           "wep",
    "wpa_enterprise", "wpa2_enterprise", "wpa_wpa2_mixed", "wpa3",
    "wpa3_transition", "wpa3_enterprise", "wpa3_transition_enterprise",
};
constexpr const char* kTypeNames[] = {"v4", "v6"};
constexpr const char* kMgmtNames[] = {"static", "dhcp"};

// The index of the name in names, matched without regard to case, or -1.
int find_name(const cJSON* item, const char* const* names, int count) {
    // Also false for a null item, so a missing key gives -1 just as a wrong type does.
    if (!cJSON_IsString(item)) {
        return -1;
    }
    for (int i = 0; i < count; i++) {
        if (strcasecmp(item->valuestring, names[i]) == 0) {
            return i;
        }
    }
    return -1;
}

// Copies a string into a text field, cut to the field; the rest of the field is zeros.
bool copy_text(const cJSON* item, char* field, size_t width) {
    if (!cJSON_IsString(item)) {
        return false;
    }
    // A 40-character ssid is cut to its first 34 bytes and then has no terminator.
    memset(field, 0, width);
    memcpy(field, item->valuestring, strnlen(item->valuestring, width));
    return true;
}

bool parse_ipv4(const cJSON* item, WifiIpv4* out) {
    if (!cJSON_IsString(item)) {
        return false;
    }
    unsigned n[4];
    char rest;
    if (sscanf(item->valuestring, "%u.%u.%u.%u%c", &n[0], &n[1], &n[2], &n[3], &rest) != 4) {
        return false;
    }
    for (int i = 0; i < 4; i++) {
        if (n[i] > 255) {
            return false;
        }
        out->bytes[i] = (uint8_t)n[i];
    }
    return true;
}

// Fields the document does not supply keep what the caller had in them: the passphrase of an open
// network, and the addresses under "dhcp" or in ip6.
bool parse_document(const cJSON* root, WifiSettings* settings) {
    if (!cJSON_IsObject(root)) {
        return false;
    }
    const cJSON* version = cJSON_GetObjectItemCaseSensitive(root, "version");
    // Compares the double because cJSON's integer copy is truncated: 0.5 would pass there as 0.
    if (!cJSON_IsNumber(version) || version->valuedouble != 0) {
        return false;
    }
    const cJSON* credentials = cJSON_GetObjectItemCaseSensitive(root, "credentials");
    if (!cJSON_IsObject(credentials) ||
        !copy_text(cJSON_GetObjectItemCaseSensitive(credentials, "ssid"),
                   settings->credentials.ssid, WIFI_SSID_SIZE)) {
        return false;
    }
    int security = find_name(cJSON_GetObjectItemCaseSensitive(credentials, "security"),
                             kSecurityNames, WifiSecurityModeCount);
    if (security < 0) {
        return false;
    }
    settings->credentials.security_mode = (WifiSecurityMode)security;
    if (security != WifiSecurityModeOpen &&
        !copy_text(cJSON_GetObjectItemCaseSensitive(credentials, "psk"),
                   settings->credentials.passphrase, WIFI_PASSPHRASE_SIZE)) {
        return false;
    }
    const cJSON* ip = cJSON_GetObjectItemCaseSensitive(root, "ip");
    if (!cJSON_IsObject(ip)) {
        return false;
    }
    int type = find_name(cJSON_GetObjectItemCaseSensitive(ip, "type"), kTypeNames, 2);
    int mgmt = find_name(cJSON_GetObjectItemCaseSensitive(ip, "mgmt"), kMgmtNames, 2);
    if (type < 0 || mgmt < 0) {
        return false;
    }
    settings->ip_config.type = (WifiIpType)type;
    settings->ip_config.mgmt = (WifiIpManagement)mgmt;
    if (mgmt == WifiIpManagementDynamic) {
        return true;
    }
    // IPv6 addresses have no text form in this document: a static IPv6 file is rejected.
    if (type == WifiIpTypeV6) {
        return false;
    }
    const cJSON* values = cJSON_GetObjectItemCaseSensitive(ip, "settings");
    WifiIpv4Settings* ip4 = &settings->ip_config.ip4;
    return cJSON_IsObject(values) &&
           parse_ipv4(cJSON_GetObjectItemCaseSensitive(values, "address"), &ip4->address) &&
           parse_ipv4(cJSON_GetObjectItemCaseSensitive(values, "netmask"), &ip4->mask) &&
           parse_ipv4(cJSON_GetObjectItemCaseSensitive(values, "gateway"), &ip4->gateway);
}

// The size limit comes before the narrowing cast and keeps the buffer to at most 4097 bytes,
// terminator included. A short read counts as failure.
bool read_document(File* file, WifiSettings* settings) {
    uint64_t size = storage_file_size(file);
    if (size == 0 || size > WIFI_SETTINGS_FILE_MAX) {
        return false;
    }
    uint32_t length = (uint32_t)size;
    char* text = static_cast<char*>(malloc(length + 1));
    tovu_check(text);
    bool ok = false;
    if (storage_file_read(file, text, length) == length) {
        text[length] = '\0';
        // Malformed text gives a null root, which parse_document rejects and cJSON_Delete ignores.
        // The values are copied into settings before the tree is freed.
        cJSON* root = cJSON_ParseWithLength(text, length);
        ok = parse_document(root, settings);
        cJSON_Delete(root);
    }
    free(text);
    return ok;
}

// A text field as a string: at most its width, a full field has no terminator.
void add_text(cJSON* object, const char* key, const char* field, size_t width) {
    // Sized for the wider of the two text fields, the passphrase; a wider field would need a
    // larger buffer.
    char text[WIFI_PASSPHRASE_SIZE + 1];
    size_t length = strnlen(field, width);
    memcpy(text, field, length);
    text[length] = '\0';
    cJSON_AddStringToObject(object, key, text);
}

void add_ipv4(cJSON* object, const char* key, const WifiIpv4* ip) {
    char text[16];
    snprintf(text, sizeof text, "%hhu.%hhu.%hhu.%hhu", ip->bytes[0], ip->bytes[1], ip->bytes[2],
             ip->bytes[3]);
    cJSON_AddStringToObject(object, key, text);
}

cJSON* build_document(const WifiSettings* settings) {
    const WifiCredentials* c = &settings->credentials;
    const WifiIpConfig* ip = &settings->ip_config;
    // These values index the name tables below, so one out of range halts here instead of reading
    // past a table.
    tovu_check(c->security_mode < WifiSecurityModeCount);
    tovu_check(ip->type <= WifiIpTypeV6 && ip->mgmt <= WifiIpManagementDynamic);
    // The nested objects belong to root; the caller frees the whole tree with one cJSON_Delete.
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "version", 0);
    cJSON* credentials = cJSON_AddObjectToObject(root, "credentials");
    add_text(credentials, "ssid", c->ssid, WIFI_SSID_SIZE);
    // An open network gets no "psk" key, and parse_document does not ask for one.
    if (c->security_mode != WifiSecurityModeOpen) {
        add_text(credentials, "psk", c->passphrase, WIFI_PASSPHRASE_SIZE);
    }
    cJSON_AddStringToObject(credentials, "security", kSecurityNames[c->security_mode]);
    cJSON* ip_object = cJSON_AddObjectToObject(root, "ip");
    cJSON_AddStringToObject(ip_object, "type", kTypeNames[ip->type]);
    cJSON_AddStringToObject(ip_object, "mgmt", kMgmtNames[ip->mgmt]);
    // A static IPv6 configuration is saved without its addresses (they have no text form here).
    if (ip->mgmt == WifiIpManagementStatic && ip->type == WifiIpTypeV4) {
        cJSON* values = cJSON_AddObjectToObject(ip_object, "settings");
        add_ipv4(values, "address", &ip->ip4.address);
        add_ipv4(values, "netmask", &ip->ip4.mask);
        add_ipv4(values, "gateway", &ip->ip4.gateway);
    }
    return root;
}

Storage* open_storage() {
    // The JSON library allocates through the runtime heap (a shared library on the host).
    cJSON_Hooks hooks = {malloc, free};
    // cJSON copies the function pointers, so the local struct may go out of scope.
    cJSON_InitHooks(&hooks);
    return static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
}

} // namespace

void wifi_settings_init_defaults(WifiSettings* settings) {
    tovu_check(settings);
    // Zero serves as the default only because open, static and v4 are each value 0 in their enums.
    memset(settings, 0, sizeof *settings);
}

bool wifi_settings_load(WifiSettings* settings) {
    tovu_check(settings);
    Storage* storage = open_storage();
    File* file = storage_file_alloc(storage);
    // The read runs only if the open succeeded; the close, free and record close below run either
    // way.
    bool ok = storage_file_open(file, WIFI_SETTINGS_PATH, FSAM_READ, FSOM_OPEN_EXISTING) &&
              read_document(file, settings);
    storage_file_close(file);
    storage_file_free(file);
    tovu_record_close(RECORD_STORAGE);
    return ok;
}

bool wifi_settings_save(const WifiSettings* settings) {
    tovu_check(settings);
    Storage* storage = open_storage();
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, WIFI_SETTINGS_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    if (ok) {
        cJSON* root = build_document(settings);
        char* text = cJSON_Print(root);
        cJSON_Delete(root);
        tovu_check(text);
        // The terminator is not written; read_document adds its own.
        uint32_t length = (uint32_t)strlen(text);
        ok = storage_file_write(file, text, length) == length;
        cJSON_free(text);
    }
    // The close stands first so that it runs even after a failed write, and a failed close also
    // makes the save fail.
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    tovu_record_close(RECORD_STORAGE);
    return ok;
}
