// Device information.

#include "tovu_hal_info.h"

#include "tovu_hal_version.h"

#include "tovu/core/check.h"

#include <stm32u5xx.h>

namespace {

// The 96-bit unique id is three 32-bit words, so n runs from 0 to 2; n = 2 reads at UID_BASE + 8.
uint32_t uid_word(unsigned n) {
    return *reinterpret_cast<const volatile uint32_t*>(uintptr_t(UID_BASE + 4U * n));
}

} // namespace

void tovu_hal_info_get_api_version(uint16_t* major, uint16_t* minor) {
    tovu_check(major != nullptr && minor != nullptr);
    *major = 0;
    *minor = 0;
}

void tovu_hal_info_get(PropertyValueCallback out, char sep, void* context) {
    tovu_check(out != nullptr);
    const Version* v = tovu_hal_version_get_firmware_version();
    // Leaves before the two strings are allocated, so there is nothing to free on this path.
    if (v == nullptr) {
        return;
    }
    // One key string and one value string, owned here, serve all the items and are freed at the
    // end.
    PropertyValueContext p = {tovu_string_alloc(), tovu_string_alloc(), out, sep, false, context};
    uint16_t major = 0, minor = 0;
    tovu_hal_info_get_api_version(&major, &minor);
    const bool dotted = sep == '.';

    if (dotted) {
        // The number after the format counts the key parts that follow, 4 here and 3 in the other
        // branch; the compiler cannot check it, so a changed key needs a changed count. A null
        // format goes with a value that is already a string.
        property_value_out(&p, nullptr, 4, "u5", "firmware", "commit", "hash",
                           version_get_githash(v));
    } else {
        property_value_out(&p, nullptr, 3, "u5", "firmware", "commit", version_get_githash(v));
    }
    property_value_out(&p, nullptr, 4, "u5", "firmware", "commit", "dirty",
                       version_get_dirty_flag(v) ? "true" : "false");
    if (dotted) {
        property_value_out(&p, nullptr, 4, "u5", "firmware", "branch", "name",
                           version_get_gitbranch(v));
    } else {
        property_value_out(&p, nullptr, 3, "u5", "firmware", "branch", version_get_gitbranch(v));
    }
    property_value_out(&p, nullptr, 3, "u5", "firmware", "version", version_get_version(v));
    property_value_out(&p, nullptr, 3, "u5", "firmware", "builddate", version_get_builddate(v));
    property_value_out(&p, "%d", 3, "u5", "firmware", "target", int(version_get_target(v)));
    property_value_out(&p, "%d", 4, "u5", "firmware", "api", "major", int(major));
    property_value_out(&p, "%d", 4, "u5", "firmware", "api", "minor", int(minor));
    property_value_out(&p, nullptr, 4, "u5", "firmware", "origin", "fork",
                       version_get_firmware_origin(v));
    property_value_out(&p, nullptr, 4, "u5", "firmware", "origin", "git",
                       version_get_git_origin(v));
    const uint8_t* mac = tovu_hal_version_get_ble_mac();
    property_value_out(&p, "%02x:%02x:%02x:%02x:%02x:%02x", 3, "u5", "usb", "mac", mac[0], mac[1],
                       mac[2], mac[3], mac[4], mac[5]);
    // Highest word first, each padded to eight digits, so the id has 24 digits in all: words 2, 1
    // and 0 holding 1, 2 and 3 print as 000000010000000200000003.
    property_value_out(&p, "%08lx%08lx%08lx", 3, "u5", "hardware", "uid",
                       (unsigned long)uid_word(2), (unsigned long)uid_word(1),
                       (unsigned long)uid_word(0));
    tovu_string_free(p.key);
    tovu_string_free(p.value);
}
