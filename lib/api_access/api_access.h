/**
 * @file api_access.h
 * Who may use the device's remote interfaces from outside the USB network: the access setting
 * (a mode and a key) kept in the web server's flat settings file, and the key check.
 *
 * The setting is read once, when the object is made; changes made through api_access_set apply
 * at once and are written to the file. The key never leaves the object: it is compared in time
 * that does not depend on where the texts differ, and it is never logged.
 *
 * The device has one setting for all its remote interfaces: the web server makes the object in
 * its own thread from API_ACCESS_FILE and publishes it as the record RECORD_API_ACCESS, which the
 * TCP command line opens. The object may be shared by threads (a mutex guards it); the file is
 * read and written through the storage service in the thread that made the object, which alone
 * may change the setting (its path's "/data" is that thread's application's data folder).
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The settings file as the web server's thread names it: its data folder,
 *  "/ext/apps_data/web_server/", which the storage service makes when it is missing. */
#define API_ACCESS_FILE "/data/access.json"

/** The record of the device's one setting (an ApiAccess), published by the web server. */
#define RECORD_API_ACCESS "api_access"

#define API_ACCESS_KEY_LENGTH_MIN 4U
#define API_ACCESS_KEY_LENGTH_MAX 10U

typedef enum __attribute__((packed)) {
    ApiAccessDisabled = 0,
    ApiAccessEnabled = 1,
    ApiAccessKeyRequired = 2,
} ApiAccessMode;

typedef struct ApiAccess ApiAccess;

/** Reads the setting from the file at path: a file that cannot be opened, a stored mode other
 *  than 1 or 2, or a key that is missing or not 4 to 10 characters long give mode disabled (the
 *  file is not changed for it). A missing "access_mode" is written back as 0. */
ApiAccess* api_access_alloc(const char* path);
void api_access_free(ApiAccess* access);

/** The mode in force (disabled for any stored number other than 1 or 2). */
ApiAccessMode api_access_get_mode(ApiAccess* access);

/** "disabled", "enabled" or "key". */
const char* api_access_mode_name(ApiAccessMode mode);

/** True when the stored key has 4 to 10 characters. */
bool api_access_is_key_valid(ApiAccess* access);

/** True when the token equals the stored key byte for byte and in length (false without a
 *  valid key). The time taken depends only on the token's length, not on the key. */
bool api_access_key_matches(ApiAccess* access, const char* token, size_t length);

/** Changes the setting as a request gives it, in the thread that made the object: mode
 *  "disabled" or "enabled" with no key stores the mode; with a key (4 to 10 characters) any of
 *  "disabled", "enabled" and "key" stores the key, then the mode. A missing or unknown mode,
 *  mode "key" without a key, or a key of another length changes nothing and gives false. Each
 *  change is written to the file at once; a failed write is not reported (the setting in memory
 *  has changed). key may be null. */
bool api_access_set(ApiAccess* access, const char* mode, const char* key);

#ifdef __cplusplus
}
#endif
