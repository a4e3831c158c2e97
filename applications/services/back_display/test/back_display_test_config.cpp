// The tests' stand-in for the back display's settings file (back_display_config.cpp in place):
// one entry in memory per application id, standing for the key "brightness" of that
// application's "/data/config.json" (a missing key takes the default, which is written back).

#include "back_display_i.h"

#include "tovu/core/log.h"
#include "tovu/core/thread.h"

#include <string.h>

#define TAG "BackDisplay"

namespace {

constexpr size_t kApps = 4;
constexpr size_t kAppIdMax = 32;

struct Entry {
    char appid[kAppIdMax];
    int32_t brightness;
    uint32_t writes;
    bool used;
};

Entry entries[kApps];

const char* current_appid() {
    const char* appid = tovu_thread_get_appid(tovu_thread_get_current_id());
    return appid != NULL ? appid : "";
}

Entry* find(const char* appid, bool create) {
    for (Entry& e : entries) {
        if (e.used && strncmp(e.appid, appid, kAppIdMax) == 0) {
            return &e;
        }
    }
    if (!create) {
        return NULL;
    }
    for (Entry& e : entries) {
        if (!e.used) {
            e = Entry{};
            strncpy(e.appid, appid, kAppIdMax - 1);
            e.used = true;
            return &e;
        }
    }
    return NULL;
}

void store(int32_t brightness) {
    Entry* e = find(current_appid(), true);
    if (e == NULL) {
        TOVU_LOG_E(TAG, "No room for the settings of %s", current_appid());
        return;
    }
    e->brightness = brightness;
    e->writes++;
}

} // namespace

int32_t back_display_config_read_brightness(int32_t default_value) {
    Entry* e = find(current_appid(), false);
    if (e != NULL) {
        return e->brightness;
    }
    store(default_value);
    return default_value;
}

void back_display_config_write_brightness(int32_t brightness) {
    store(brightness);
}

bool back_display_config_peek(const char* appid, int32_t* brightness, uint32_t* writes) {
    Entry* e = find(appid, false);
    if (e == NULL) {
        return false;
    }
    *brightness = e->brightness;
    *writes = e->writes;
    return true;
}
