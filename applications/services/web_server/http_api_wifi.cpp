// The API's Wi-Fi endpoints: every call goes to the Wi-Fi service, whose status becomes the
// reply's code and message. The answers are cJSON trees printed formatted; the connect body is
// read key by key, each step with its own message.

#include "http_api_wifi.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <cjson/cJSON.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Serves the Wi-Fi routes from a handler list of their own: http_api_wifi_alloc builds it from one
// table, and http_api_wifi_callback hands it each request. An endpoint declines a path that is not
// empty by then, and sends one reply to a request it takes. Scan, status and disconnect ask for
// the service first and answer "Not initialized" without it; connect parses its body before that,
// so a malformed body gets its parse message even with Wi-Fi absent. The name tables work in both
// directions: connect turns a text into an enum value by its position, scan and status turn the
// value back into the text.
#define TAG "HttpWiFi"

namespace {

// Filled once by http_api_wifi_alloc and then read by each request; nothing but the calloc there
// prepares the list before the table is added.
struct ApiWifiCtx {
    HttpHandlersList_t handlers;
};

// Indexed directly by WifiStatus, so the rows must stay in the order of that enum. A new status
// needs its row at the matching position; one past the end is answered with the WifiStatusError
// row.
const ApiWifiResponseData wifi_response_data[] = {
    {200, "OK"},
    {500, "Generic error"},
    {400, "Not initialized"},
    {400, "Already initialized"},
    {503, "Failed to initialize"},
    {400, "Already connected"},
    {400, "Access point not found"},
    {400, "Improper command for current state"},
};
constexpr size_t kResponseRows = sizeof wifi_response_data / sizeof wifi_response_data[0];

// A position here is the WifiSecurityMode value: "WPA2" is 2, "WPA3" is 7. The texts are also what
// clients send to connect, so renaming one changes both what scan reports and what connect
// accepts.
const char* const security_modes[] = {
    "Open",     "WPA",       "WPA2",      "WEP",
    "WPA (Enterprise)",      "WPA2 (Enterprise)",     "WPA/WPA2",
    "WPA3",     "WPA2/WPA3", "WPA3 (Enterprise)",     "WPA2/WPA3 (Enterprise)",
};
// Catches a missing or extra name at build time, but not two swapped ones: the order has to be
// kept by hand.
static_assert(sizeof security_modes / sizeof security_modes[0] == WifiSecurityModeCount,
              "a name for every security mode");
// api_wifi_parse_ip_config casts an index of this table and of the next straight to
// WifiIpManagement and WifiIpType, so their order is that of the enums.
const char* const wifi_ip_method[] = {"static", "dhcp"};
const char* const wifi_ip_type[] = {"ipv4", "ipv6"};
// Only read for replies: a state of 2 or more is shown as "unknown".
const char* const wifi_state[] = {"enabled", "connected"};

// What the service reports outside a name table.
const char* const kUnknownName = "unknown";

// N is deduced from the array, so the bound follows the table when a name is added. A negative
// enum value arrives as a large unsigned one and gets the fallback too.
template <size_t N>
const char* name_of(const char* const (&table)[N], unsigned value) {
    return value < N ? table[value] : kUnknownName;
}

// The index of text in the table, or -1 (names are exact and case-sensitive).
template <size_t N>
int index_of(const char* const (&table)[N], const char* text) {
    for (size_t i = 0; i < N; i++) {
        if (strcmp(table[i], text) == 0) {
            return (int)i;
        }
    }
    return -1;
}

// The Wi-Fi service, once it has published its record: it does so only when the co-processor
// gave its hardware address, and an open would wait for it without end in the web thread.
Wifi* wifi_service(void) {
    // Only a success is kept: while the record is missing, each request tries again, so Wi-Fi that
    // comes up late is found without a restart of the server. The record then stays open, as
    // nothing here closes it.
    static Wifi* wifi = NULL;
    if (wifi == NULL) {
        wifi = (Wifi*)tovu_record_try_open(RECORD_WIFI);
    }
    return wifi;
}

void reply_status(struct mg_connection* c, WifiStatus status) {
    const ApiWifiResponseData* row = api_wifi_response_of(status);
    // The row's code decides the form of the reply; the message of a 200 row is not sent.
    if (row->code == 200) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, row->code, row->message);
    }
}

// A reply of a printed tree (its text is data: it may hold any character).
void reply_tree(struct mg_connection* c, cJSON* root) {
    // Takes root over: the caller must not use or delete it afterwards. The printed text is an
    // allocation apart from the tree and needs its own cJSON_free.
    char* text = cJSON_Print(root);
    tovu_check(text != NULL);
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "%s", text);
    cJSON_free(text);
    cJSON_Delete(root);
}

// A text field of the service: bounded by its width (a full field has no terminator).
void add_field(cJSON* object, const char* name, const char* field, size_t width) {
    char text[WIFI_SSID_SIZE + 1];
    // The smaller of the two sizes caps n, so even a wider field cannot overrun text, and the
    // terminator lands at index WIFI_SSID_SIZE at the latest.
    size_t n = strnlen(field, width < WIFI_SSID_SIZE ? width : WIFI_SSID_SIZE);
    memcpy(text, field, n);
    text[n] = '\0';
    cJSON_AddStringToObject(object, name, text);
}

// ---- The connect body ---------------------------------------------------------------------

// The error: a message with one text in it (%s once), perhaps the client's.
void message_with(TovuString* error, const char* format, const char* text) {
    tovu_string_printf(error, format, text);
}

// The string member key of object: its text, or NULL with the "missing" message.
const char* api_wifi_mg_json_get_str_key(const cJSON* object, const char* key, TovuString* error) {
    // The object check also covers a NULL tree: a body that is not valid JSON has no root, and is
    // therefore reported as "Key ssid is missing".
    const cJSON* item = cJSON_IsObject(object) ? cJSON_GetObjectItemCaseSensitive(object, key)
                                               : NULL;
    // A number, a null or an object under the key counts as missing too. The text returned belongs
    // to the tree and is valid only until cJSON_Delete.
    if (!cJSON_IsString(item) || item->valuestring == NULL) {
        message_with(error, "Key %s is missing", key);
        return NULL;
    }
    return item->valuestring;
}

// Copies text into a field of that width: cut to the field, zero-filled after shorter text.
void copy_field(char* field, size_t width, const char* text) {
    // A text that fills the field leaves no room for a terminator: with a width of 4, "ab" is
    // stored as a, b, 0, 0 and "abcdef" as a, b, c, d. Readers must therefore bound the field by
    // its width, as add_field does.
    memset(field, 0, width);
    size_t n = strlen(text);
    memcpy(field, text, n < width ? n : width);
}

// Writes only the result that ipv4_only selects, so the caller may pass NULL for the other. On
// failure neither is written and error names the text.
bool api_wifi_parse_ip_address(const char* text, bool ipv4_only, WifiIpv4* v4, WifiIpv6* v6,
                               TovuString* error) {
    struct mg_addr addr;
    memset(&addr, 0, sizeof addr);
    if (!mg_aton(mg_str(text), &addr)) {
        message_with(error, "Unable to parse %s as a valid ip", text);
        return false;
    }
    if (ipv4_only) {
        if (addr.is_ip6) {
            message_with(error, "Address %s is not IPv4", text);
            return false;
        }
        memcpy(v4->bytes, addr.ip, sizeof v4->bytes); // network order, as the stack keeps it
        return true;
    }
    // Four words, each from network to host order (an IPv4 text fills the first only)
    for (size_t w = 0; w < 4; w++) {
        const uint8_t* b = addr.ip + 4 * w;
        // For 2001:db8::1 the bytes 20 01 0D B8 give the first word 0x20010DB8, and the last word
        // is 1. api_wifi_print_ip_address relies on this order when it splits the words again.
        uint32_t word = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
        memcpy(v6->bytes + 4 * w, &word, sizeof word);
    }
    return true;
}

// A missing key and an unreadable address both end in false with the message already set, so
// callers can chain these calls.
bool parse_address_key(const cJSON* object, const char* key, bool ipv4_only, WifiIpv4* v4,
                       WifiIpv6* v6, TovuString* error) {
    const char* text = api_wifi_mg_json_get_str_key(object, key, error);
    return text != NULL && api_wifi_parse_ip_address(text, ipv4_only, v4, v6, error);
}

// The chain stops at the first bad key, so the message names that one. Addresses read before it
// stay in v4; a caller that gets false must discard the settings.
bool api_wifi_parse_ipv4_settings(const cJSON* ip, WifiIpv4Settings* v4, TovuString* error) {
    return parse_address_key(ip, "address", true, &v4->address, NULL, error) &&
           parse_address_key(ip, "mask", true, &v4->mask, NULL, error) &&
           parse_address_key(ip, "gateway", true, &v4->gateway, NULL, error);
}

// Static IPv6 has no "mask" key: one that is sent is not looked at.
bool api_wifi_parse_ipv6_settings(const cJSON* ip, WifiIpv6Settings* v6, TovuString* error) {
    return parse_address_key(ip, "address", false, NULL, &v6->global, error) &&
           parse_address_key(ip, "gateway", false, NULL, &v6->gateway, error);
}

// With "dhcp" the method alone is enough; with "static" the type and its addresses are required.
// So {"ip_method":"dhcp"} succeeds as IPv4, while {"ip_method":"static"} fails with "Key ip_type
// is missing".
bool api_wifi_parse_ip_config(const cJSON* ip, WifiIpConfig* config, TovuString* error) {
    const char* method = api_wifi_mg_json_get_str_key(ip, "ip_method", error);
    if (method == NULL) {
        return false;
    }
    int m = index_of(wifi_ip_method, method);
    if (m < 0) {
        message_with(error, "%s is not valid ip_method", method);
        return false;
    }
    config->mgmt = (WifiIpManagement)m;
    config->type = WifiIpTypeV4;
    const cJSON* type_item = cJSON_IsObject(ip) ? cJSON_GetObjectItemCaseSensitive(ip, "ip_type")
                                                : NULL;
    // A type that is present is checked for dhcp as well, so a misspelt one is refused instead of
    // being replaced by the IPv4 default.
    if (type_item != NULL || config->mgmt == WifiIpManagementStatic) {
        const char* type = api_wifi_mg_json_get_str_key(ip, "ip_type", error);
        if (type == NULL) {
            return false;
        }
        int t = index_of(wifi_ip_type, type);
        if (t < 0) {
            message_with(error, "%s is not valid ip_type", type);
            return false;
        }
        config->type = (WifiIpType)t;
    }
    // Addresses sent along with dhcp are not read; ip4 and ip6 keep what the caller put there,
    // which is zeros for the connect endpoint.
    if (config->mgmt != WifiIpManagementStatic) {
        return true;
    }
    return config->type == WifiIpTypeV4 ? api_wifi_parse_ipv4_settings(ip, &config->ip4, error)
                                        : api_wifi_parse_ipv6_settings(ip, &config->ip6, error);
}

// The error body, the message a JSON string (it may hold the client's text).
void reply_parse_error(struct mg_connection* c, const char* message) {
    cJSON* text = cJSON_CreateString(message);
    // The printed string brings its own quotes, which is why the format below has none around %s.
    char* quoted = cJSON_PrintUnformatted(text);
    tovu_check(quoted != NULL);
    mg_http_reply(c, 400, HTTP_JSON_HEADERS, "{\"error\":%s}\n", quoted);
    cJSON_free(quoted);
    cJSON_Delete(text);
}

// ---- Endpoints ----------------------------------------------------------------------------

bool api_wifi_get_networks_callback(const TovuString* path, struct mg_connection* c,
                                    struct mg_http_message* hm, void* context) {
    (void)hm;
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    Wifi* wifi = wifi_service();
    if (wifi == NULL) {
        reply_status(c, WifiStatusNotInitialized);
        return true;
    }
    WifiScanResult* results = (WifiScanResult*)calloc(API_WIFI_SCAN_MAX, sizeof *results);
    uint8_t count = 0;
    WifiStatus status = wifi_scan(wifi, results, &count, API_WIFI_SCAN_MAX);
    if (status != WifiStatusOk) {
        reply_status(c, status);
    } else {
        cJSON* root = cJSON_CreateObject();
        cJSON_AddNumberToObject(root, "count", count);
        cJSON* networks = cJSON_AddArrayToObject(root, "networks");
        // The second bound keeps the walk inside the array whatever count the service reports.
        for (uint8_t i = 0; i < count && i < API_WIFI_SCAN_MAX; i++) {
            cJSON* network = cJSON_CreateObject();
            add_field(network, "ssid", results[i].ssid, WIFI_SSID_SIZE);
            cJSON_AddStringToObject(network, "security",
                                    name_of(security_modes, results[i].security_mode));
            cJSON_AddNumberToObject(network, "rssi", results[i].rssi);
            cJSON_AddItemToArray(networks, network);
        }
        reply_tree(c, root);
    }
    // The tree was built from copies of the names, so the results are not needed by the reply;
    // both outcomes come through here.
    free(results);
    return true;
}

bool api_wifi_connect_callback(const TovuString* path, struct mg_connection* c,
                               struct mg_http_message* hm, void* context) {
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    WifiCredentials credentials;
    WifiIpConfig config;
    // The parser fills only the fields its method and type call for. The others must reach
    // wifi_connect as zeros, not as leftover stack contents.
    memset(&credentials, 0, sizeof credentials);
    memset(&config, 0, sizeof config);
    TovuString* error = tovu_string_alloc();
    bool parsed = api_wifi_connect_parse_config(hm->body, &credentials, &config, error);
    if (!parsed) {
        // The reply has to be made before the string is freed, since the message points into it.
        reply_parse_error(c, tovu_string_get_cstr(error));
    }
    tovu_string_free(error);
    if (!parsed) {
        // Parsing can fail after the passphrase was copied, for instance at an unknown security
        // name, so this path has something to clear as well.
        memset(&credentials, 0, sizeof credentials);
        return true;
    }
    Wifi* wifi = wifi_service();
    reply_status(c, wifi != NULL ? wifi_connect(wifi, &credentials, &config)
                                 : WifiStatusNotInitialized);
    memset(&credentials, 0, sizeof credentials);
    return true;
}

bool api_wifi_disconnect_callback(const TovuString* path, struct mg_connection* c,
                                  struct mg_http_message* hm, void* context) {
    (void)hm;
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    Wifi* wifi = wifi_service();
    reply_status(c, wifi != NULL ? wifi_disconnect(wifi) : WifiStatusNotInitialized);
    return true;
}

bool api_wifi_not_implemented(const TovuString* path, struct mg_connection* c) {
    if (!tovu_string_empty(path)) {
        return false;
    }
    http_reply_error(c, 400, "Not implemented");
    return true;
}

bool api_wifi_forget_callback(const TovuString* path, struct mg_connection* c,
                              struct mg_http_message* hm, void* context) {
    (void)hm;
    (void)context;
    return api_wifi_not_implemented(path, c);
}

bool api_wifi_enable_callback(const TovuString* path, struct mg_connection* c,
                              struct mg_http_message* hm, void* context) {
    (void)hm;
    (void)context;
    return api_wifi_not_implemented(path, c);
}

bool api_wifi_disable_callback(const TovuString* path, struct mg_connection* c,
                               struct mg_http_message* hm, void* context) {
    (void)hm;
    (void)context;
    return api_wifi_not_implemented(path, c);
}

bool api_wifi_get_status_callback(const TovuString* path, struct mg_connection* c,
                                  struct mg_http_message* hm, void* context) {
    (void)hm;
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    Wifi* wifi = wifi_service();
    if (wifi == NULL) {
        reply_status(c, WifiStatusNotInitialized);
        return true;
    }
    WifiInfo info;
    memset(&info, 0, sizeof info);
    WifiStatus status = wifi_get_info(wifi, &info);
    if (status != WifiStatusOk) {
        reply_status(c, status);
        return true;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "state", name_of(wifi_state, info.state));
    // The network's details are added only in this state; in another one the reply holds "state"
    // alone.
    if (info.state == WifiStateUp) {
        add_field(root, "ssid", info.ssid, WIFI_SSID_SIZE);
        cJSON_AddStringToObject(root, "security", name_of(security_modes, info.securiy_mode));
        cJSON* ip = cJSON_AddObjectToObject(root, "ip_config");
        cJSON_AddStringToObject(ip, "ip_method", name_of(wifi_ip_method, info.ip_config.mgmt));
        cJSON_AddStringToObject(ip, "ip_type", name_of(wifi_ip_type, info.ip_config.type));
        // The longest text is an IPv6 address: eight groups of four digits, seven colons and the
        // terminator make 40 bytes.
        char address[48];
        api_wifi_print_ip_address(&info.ip_config, address, sizeof address);
        cJSON_AddStringToObject(ip, "address", address);
    }
    reply_tree(c, root);
    return true;
}

// The Wi-Fi routes, in the order they are tried.
const HttpHandler handlers_wifi[] = {
    {"networks", "GET", HttpHandlerCustom,
     {.custom = {NULL, NULL, api_wifi_get_networks_callback, NULL}}},
    {"connect", "POST", HttpHandlerCustom,
     {.custom = {NULL, NULL, api_wifi_connect_callback, NULL}}},
    {"disconnect", "POST", HttpHandlerCustom,
     {.custom = {NULL, NULL, api_wifi_disconnect_callback, NULL}}},
    {"forget", "POST", HttpHandlerCustom, {.custom = {NULL, NULL, api_wifi_forget_callback, NULL}}},
    {"enable", "POST", HttpHandlerCustom, {.custom = {NULL, NULL, api_wifi_enable_callback, NULL}}},
    {"disable", "POST", HttpHandlerCustom,
     {.custom = {NULL, NULL, api_wifi_disable_callback, NULL}}},
    {"status", "GET", HttpHandlerCustom,
     {.custom = {NULL, NULL, api_wifi_get_status_callback, NULL}}},
};

} // namespace

// The result points to a row of the constant table: it is not NULL and must not be freed. The cast
// makes a negative status fail the bound too; with eight rows, 8 is the first value past the end.
const ApiWifiResponseData* api_wifi_response_of(WifiStatus status) {
    if ((size_t)status >= kResponseRows) {
        TOVU_LOG_W(TAG, "Unknown wifi status: %d, return generic error", (int)status);
        return &wifi_response_data[WifiStatusError];
    }
    return &wifi_response_data[status];
}

// IPv6 is written in full, without shortening runs of zeros and without leading zeros in a group:
// 2001:db8::1 comes out as 2001:DB8:0:0:0:0:0:1.
void api_wifi_print_ip_address(const WifiIpConfig* config, char* out, size_t size) {
    if (config->type == WifiIpTypeV4) {
        const uint8_t* b = config->ip4.address.bytes;
        snprintf(out, size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        return;
    }
    // An unknown type still leaves a terminated, empty text, as the caller puts out into its reply
    // unconditionally.
    if (config->type != WifiIpTypeV6) {
        snprintf(out, size, "%s", "");
        return;
    }
    uint32_t w[4];
    memcpy(w, config->ip6.global.bytes, sizeof w);
    snprintf(out, size, "%X:%X:%X:%X:%X:%X:%X:%X", (unsigned)(w[0] >> 16), (unsigned)(w[0] & 0xFFFF),
             (unsigned)(w[1] >> 16), (unsigned)(w[1] & 0xFFFF), (unsigned)(w[2] >> 16),
             (unsigned)(w[2] & 0xFFFF), (unsigned)(w[3] >> 16), (unsigned)(w[3] & 0xFFFF));
}

// Keys are checked in a fixed order (ssid, password, security, ip_config) and the first one that
// fails sets the message. After false, credentials and config may be partly filled.
bool api_wifi_connect_parse_config(struct mg_str body, WifiCredentials* credentials,
                                   WifiIpConfig* config, TovuString* error) {
    // Parsed by length, because the body is a slice of the receive buffer and has no terminator of
    // its own.
    cJSON* root = cJSON_ParseWithLength(body.buf, body.len);
    bool ok = false;
    // Runs once; a break leads to the clean-up below, which every outcome has to reach. The texts
    // fetched in here point into the tree and must not be used after it.
    do {
        const char* ssid = api_wifi_mg_json_get_str_key(root, "ssid", error);
        if (ssid == NULL) {
            break;
        }
        copy_field(credentials->ssid, WIFI_SSID_SIZE, ssid);
        // Required for an "Open" network too: the key must be there with a string.
        const char* password = api_wifi_mg_json_get_str_key(root, "password", error);
        if (password == NULL) {
            break;
        }
        copy_field(credentials->passphrase, WIFI_PASSPHRASE_SIZE, password);
        const char* security = api_wifi_mg_json_get_str_key(root, "security", error);
        if (security == NULL) {
            break;
        }
        int mode = index_of(security_modes, security);
        if (mode < 0) {
            message_with(error, "%s is not valid security mode", security);
            break;
        }
        credentials->security_mode = (WifiSecurityMode)mode;
        const cJSON* ip = cJSON_IsObject(root) ? cJSON_GetObjectItemCaseSensitive(root, "ip_config")
                                               : NULL;
        // Only absence is caught here. A value that is not an object, such as a number, goes on
        // and fails with "Key ip_method is missing".
        if (ip == NULL) {
            message_with(error, "%s is missing", "ip_config");
            break;
        }
        ok = api_wifi_parse_ip_config(ip, config, error);
    } while (false);
    if (root != NULL) {
        // The passphrase does not stay in freed memory
        const cJSON* password = cJSON_GetObjectItemCaseSensitive(root, "password");
        // Looked up afresh because the block may have ended before it reached the password, for
        // instance when only the ssid was missing.
        if (cJSON_IsString(password) && password->valuestring != NULL) {
            memset(password->valuestring, 0, strlen(password->valuestring));
        }
        cJSON_Delete(root);
    }
    return ok;
}

// The caller owns the returned context and gives it back through http_api_wifi_free.
void* http_api_wifi_alloc(void) {
    ApiWifiCtx* ctx = (ApiWifiCtx*)calloc(1, sizeof *ctx);
    http_handler_add_table(&ctx->handlers, handlers_wifi, sizeof handlers_wifi / sizeof handlers_wifi[0]);
    return ctx;
}

void http_api_wifi_free(void* context) {
    ApiWifiCtx* ctx = (ApiWifiCtx*)context;
    // The list is a member of ctx, so its contents must go before ctx itself.
    http_handler_list_free(&ctx->handlers);
    free(ctx);
}

bool http_api_wifi_callback(const TovuString* path, struct mg_connection* c,
                            struct mg_http_message* hm, void* context) {
    // The route cannot work without the context from http_api_wifi_alloc, so a NULL is treated as
    // a programming error, not as a request to refuse.
    tovu_check(context != NULL);
    return http_handle_request(path, &((ApiWifiCtx*)context)->handlers, c, hm);
}
