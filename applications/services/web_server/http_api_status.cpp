// The status of the firmware, the battery and Bluetooth as JSON.

#include "http_api_status.h"

#include "power.h"
#include "version.h"

#include "tovu/core/kernel.h"
#include "tovu/core/record.h"

// Builds JSON status text by letting each section's callback append its own object to a shared
// string. The bare path joins the sections in table order into one object, while a section's name
// returns that object alone. Both ways end in reply_status, which sends the text or an error and
// frees the string.
const StatusHandler status_handlers[STATUS_HANDLERS_COUNT] = {
    {"system", status_get_system},
    {"power", status_get_power},
    {"ble", status_get_ble},
};

namespace {

// Takes over body and frees it whatever the result, so callers must not touch it afterwards. When
// ok is false the partly built text is dropped and a 500 goes out. whole adds the outer braces,
// which the joined members lack.
bool reply_status(struct mg_connection* c, TovuString* body, bool ok, bool whole) {
    if (ok) {
        mg_http_reply(c, 200, HTTP_JSON_HEADERS, whole ? "{%s}\n" : "%s\n",
                      tovu_string_get_cstr(body));
    } else {
        http_reply_error(c, 500, "Failed to get status");
    }
    tovu_string_free(body);
    return true;
}

} // namespace

void status_format_uptime(TovuString* out, uint32_t seconds) {
    unsigned long s = seconds;
    // 93784 seconds give "01d 02h 03m 04s". Days are not wrapped and simply grow wider than two
    // digits.
    tovu_string_cat_printf(out, "%02lud %02luh %02lum %02lus", s / 86400UL, s / 3600UL % 24UL,
                           s / 60UL % 60UL, s % 60UL);
}

bool status_get_system(TovuString* out) {
    const Version* v = version_get();
    // Tested before anything is appended, so a failure leaves out unchanged.
    if (v == NULL) {
        return false;
    }
    tovu_string_cat_printf(out,
                           "{\"version\":\"%s\",\"branch\":\"%s\",\"build_date\":\"%s\","
                           "\"commit_hash\":\"%s%s\",\"uptime\":\"",
                           version_get_version(v), version_get_gitbranch(v),
                           version_get_builddate(v), version_get_githash(v),
                           version_get_dirty_flag(v) ? "-dirty" : "");
    // The division drops the part of a second. The formatter appends, so its text lands inside the
    // quote opened above and closed below.
    status_format_uptime(out, tovu_get_tick() / tovu_kernel_get_tick_frequency());
    tovu_string_cat_str(out, "\"}");
    return true;
}

bool status_get_power(TovuString* out) {
    Power* power = (Power*)tovu_record_open(RECORD_POWER);
    PowerInfo info;
    // Fills a local structure, which is why the record can be closed before the values are
    // formatted.
    power_get_info(power, &info);
    tovu_record_close(RECORD_POWER);
    const char* state = power_info_charge_state_name(&info);
    tovu_string_cat_str(out, "{");
    tovu_string_cat_printf(out, "\"%s\":\"%s\",", "state", state);
    tovu_string_cat_printf(out, "\"%s\":%u,", "battery_charge", (unsigned)info.charge);
    tovu_string_cat_printf(out, "\"%s\":%lu,", "battery_voltage",
                           (unsigned long)info.voltage_battery);
    tovu_string_cat_printf(out, "\"%s\":%ld,", "battery_current", (long)info.current_battery);
    // The last member, so its format has no trailing comma; one added after it would need a comma
    // here.
    tovu_string_cat_printf(out, "\"%s\":%lu", "usb_voltage", (unsigned long)info.voltage_usb);
    tovu_string_cat_str(out, "}");
    return true;
}

bool status_get_ble(TovuString* out) {
    tovu_string_cat_str(out, "{\"state\":\"not implemented\"}");
    return true;
}

bool http_api_status_callback(const TovuString* path, struct mg_connection* c,
                              struct mg_http_message* hm, void* context) {
    (void)hm;
    (void)context;
    if (tovu_string_empty(path)) {
        TovuString* body = tovu_string_alloc();
        bool ok = true;
        // The first callback that fails ends the loop, so one failing section turns the whole
        // reply into an error.
        for (size_t i = 0; i < STATUS_HANDLERS_COUNT && ok; i++) {
            tovu_string_cat_printf(body, "%s\"%s\":", i > 0 ? "," : "", status_handlers[i].name);
            ok = status_handlers[i].callback(body);
        }
        return reply_status(c, body, ok, true);
    }
    for (const StatusHandler& row : status_handlers) {
        if (tovu_string_equal_str(path, row.name)) {
            TovuString* body = tovu_string_alloc();
            bool ok = row.callback(body);
            return reply_status(c, body, ok, false);
        }
    }
    // An unknown section name gets no reply here; false leaves the request to the caller.
    return false;
}
