#include "path_dir.h"

#include "toolbox/path.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"

#include <string.h>

#define TAG "Path"

FS_Error path_recursive_create_dir(Storage* storage, const TovuString* path) {
    tovu_check(storage != nullptr && path != nullptr);
    const char* text = tovu_string_get_cstr(path);
    if (storage_dir_exists(storage, text)) return FSE_OK;
    TovuString* parent = tovu_string_alloc();
    path_extract_dirname(text, parent);
    FS_Error error = FSE_OK;
    if (!tovu_string_empty(parent)) {
        error = path_recursive_create_dir(storage, parent);
        if (error != FSE_OK) {
            TOVU_LOG_E(TAG, "Failed to create directory: %s", text);
        }
    }
    tovu_string_free(parent);
    if (error != FSE_OK) return error;
    if (strcmp(text, STORAGE_EXT_PATH_PREFIX) == 0 || strcmp(text, STORAGE_BKP_PATH_PREFIX) == 0) {
        return FSE_OK;
    }
    TOVU_LOG_D(TAG, "Created directory: %s", text);
    return storage_common_mkdir(storage, text);
}
