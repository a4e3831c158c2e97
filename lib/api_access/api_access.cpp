/*
 * Keeps an access mode and a key in memory, backed by a JSON file, and answers whether a presented
 * token equals the key. Allocation loads both from the file, and api_access_set changes them in
 * memory and writes them back. The mutex guards mode and key, so queries may come from other
 * threads, while changes are accepted only from the thread that allocated the object. Modes that
 * are not recognised, and loaded keys of a wrong length, lead to disabled access.
 */
#include "api_access.h"

#include "json_config/json_config.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/mutex.h"
#include "tovu/core/thread.h"
#include "tovu/core/tovu_string.h"

#include <stdlib.h>
#include <string.h>

#define TAG "ApiAccess"

static const char* const kModeKey = "access_mode";
static const char* const kKeyKey = "access_key";

// The path and the owner stay fixed after allocation and are read without the mutex; mode and key
// need it once the object is shared.
struct ApiAccess {
    TovuMutex* mutex;
    TovuThreadId owner; // resolves the path's "/data"; the only thread that writes the file
    char* path;
    uint8_t mode; // as stored: numbers other than 1 and 2 act as disabled
    TovuString* key;
};

static bool api_access_key_length_valid(size_t length) {
    return length >= API_ACCESS_KEY_LENGTH_MIN && length <= API_ACCESS_KEY_LENGTH_MAX;
}

// Runs during allocation, before another thread can know the object, so it writes the fields
// without the mutex. It must not be called with the mutex held, because the log line at its end
// takes it through api_access_get_mode.
static void api_access_load(ApiAccess* access) {
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, access->path) == JsonConfigStatusError) {
        access->mode = ApiAccessDisabled;
    } else {
        const int32_t zero = 0;
        int32_t mode = 0;
        json_config_read_int(config, kModeKey, &mode, &zero);
        // Only the low byte is kept: -1 becomes 255, which api_access_mode_of later reads as
        // disabled.
        access->mode = uint8_t(mode & 0xFF);
        if (json_config_read_str(config, kKeyKey, access->key, NULL) != JsonConfigStatusOk) {
            tovu_string_reset(access->key);
        }
        // This applies to every stored mode, so even "enabled" loads as disabled without a key of
        // valid length. The file itself is not changed.
        if (!api_access_key_length_valid(tovu_string_size(access->key))) {
            access->mode = ApiAccessDisabled;
        }
    }
    (void)json_config_free(config);
    TOVU_LOG_D(TAG, "Mode %s", api_access_mode_name(api_access_get_mode(access)));
}

// The calling thread becomes the owner, so allocate on the thread that will later call
// api_access_set. The path is copied, and the caller may release its own text.
ApiAccess* api_access_alloc(const char* path) {
    tovu_check(path != NULL);
    ApiAccess* access = static_cast<ApiAccess*>(calloc(1, sizeof(ApiAccess)));
    tovu_check(access != NULL);
    access->mutex = tovu_mutex_alloc(TovuMutexTypeNormal);
    access->owner = tovu_thread_get_current_id();
    access->path = strdup(path);
    tovu_check(access->path != NULL);
    access->key = tovu_string_alloc();
    api_access_load(access);
    return access;
}

// No lock is taken and the mutex itself goes away, so other threads must have stopped using the
// object.
void api_access_free(ApiAccess* access) {
    tovu_check(access != NULL);
    tovu_string_free(access->key); // the runtime heap zero-fills what is freed
    free(access->path);
    tovu_mutex_free(access->mutex);
    free(access);
}

static ApiAccessMode api_access_mode_of(uint8_t stored) {
    return stored == ApiAccessEnabled || stored == ApiAccessKeyRequired ? ApiAccessMode(stored)
                                                                        : ApiAccessDisabled;
}

ApiAccessMode api_access_get_mode(ApiAccess* access) {
    tovu_check(access != NULL);
    tovu_check(tovu_mutex_acquire(access->mutex, TovuWaitForever) == TovuStatusOk);
    ApiAccessMode mode = api_access_mode_of(access->mode);
    tovu_mutex_release(access->mutex);
    return mode;
}

const char* api_access_mode_name(ApiAccessMode mode) {
    switch (mode) {
        case ApiAccessEnabled:
            return "enabled";
        case ApiAccessKeyRequired:
            return "key";
        default:
            return "disabled";
    }
}

bool api_access_is_key_valid(ApiAccess* access) {
    tovu_check(access != NULL);
    tovu_check(tovu_mutex_acquire(access->mutex, TovuWaitForever) == TovuStatusOk);
    bool valid = api_access_key_length_valid(tovu_string_size(access->key));
    tovu_mutex_release(access->mutex);
    return valid;
}

// The mode plays no part in the result, so callers have to consult it separately. The mutex is
// held through the loop because the key's text pointer is only valid until the string changes.
bool api_access_key_matches(ApiAccess* access, const char* token, size_t length) {
    tovu_check(access != NULL);
    tovu_check(token != NULL || length == 0);
    tovu_check(tovu_mutex_acquire(access->mutex, TovuWaitForever) == TovuStatusOk);
    const char* key = tovu_string_get_cstr(access->key);
    const size_t key_length = tovu_string_size(access->key);
    // Every byte of the token is compared, against the key's byte or a zero past its end, so
    // neither where the texts differ nor the key's length shows in the time taken.
    unsigned difference = key_length == length ? 0U : 1U;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char k = i < key_length ? static_cast<unsigned char>(key[i]) : 0U;
        // OR-ing keeps every mismatch: 'a' against 'b' is 0x61 ^ 0x62 = 0x03, and later equal
        // bytes cannot clear it.
        difference |= k ^ static_cast<unsigned char>(token[i]);
    }
    const bool valid = api_access_key_length_valid(key_length);
    tovu_mutex_release(access->mutex);
    return valid && difference == 0;
}

// Accepts exactly the words that api_access_mode_name returns, case included, and leaves the
// output untouched for others.
static bool api_access_mode_from_text(const char* text, uint8_t* mode) {
    if (strcmp(text, "disabled") == 0) {
        *mode = ApiAccessDisabled;
    } else if (strcmp(text, "enabled") == 0) {
        *mode = ApiAccessEnabled;
    } else if (strcmp(text, "key") == 0) {
        *mode = ApiAccessKeyRequired;
    } else {
        return false;
    }
    return true;
}

// Arguments are checked before anything is stored, so a false result leaves memory and file as
// they were. A null key keeps the stored one.
bool api_access_set(ApiAccess* access, const char* mode, const char* key) {
    tovu_check(access != NULL);
    tovu_check(tovu_thread_get_current_id() == access->owner);
    uint8_t value = 0;
    if (mode == NULL || mode[0] == '\0' || !api_access_mode_from_text(mode, &value)) {
        return false;
    }
    if (key == NULL && value == ApiAccessKeyRequired) {
        return false; // a stored key does not count: the request names the key
    }
    if (key != NULL && !api_access_key_length_valid(strlen(key))) {
        return false;
    }
    // Key and mode change under one lock, so a reader never meets the new key while the old mode
    // is still being replaced.
    tovu_check(tovu_mutex_acquire(access->mutex, TovuWaitForever) == TovuStatusOk);
    if (key != NULL) {
        tovu_string_set_str(access->key, key);
        (void)json_config_write_single_str(access->path, kKeyKey, key);
    }
    access->mode = value;
    (void)json_config_write_single_int(access->path, kModeKey, value);
    tovu_mutex_release(access->mutex);
    TOVU_LOG_I(TAG, "Mode set to %s", api_access_mode_name(api_access_mode_of(value)));
    return true;
}
