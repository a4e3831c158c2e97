#include "path_dir.h"

#include "toolbox/path.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"

#include <string.h>

#define TAG "Path"

namespace {

// The folder `up` levels above path (0: the path itself), in out; scratch is a second string.
void path_level(const char* path, unsigned up, TovuString* out, TovuString* scratch) {
    tovu_string_set_str(out, path);
    for (unsigned i = 0; i < up; ++i) {
        path_extract_dirname(tovu_string_get_cstr(out), scratch);
        tovu_string_set(out, scratch);
    }
}

bool is_volume_root(const char* path) {
    return strcmp(path, STORAGE_EXT_PATH_PREFIX) == 0 || strcmp(path, STORAGE_BKP_PATH_PREFIX) == 0;
}

} // namespace

// A loop over the path's folders, however deep: up to the first that exists (or to the top),
// then down again, creating each one.
FS_Error path_recursive_create_dir(Storage* storage, const TovuString* path) {
    tovu_check(storage != nullptr && path != nullptr);
    const char* text = tovu_string_get_cstr(path);
    TovuString* level = tovu_string_alloc_set_str(text);
    TovuString* parent = tovu_string_alloc();
    // Levels 0 .. missing - 1 do not exist
    unsigned missing = 0;
    while (!storage_dir_exists(storage, tovu_string_get_cstr(level))) {
        missing++;
        path_extract_dirname(tovu_string_get_cstr(level), parent);
        // No parent above: an empty one, or a name without '/' (its own dirname)
        if (tovu_string_empty(parent) || tovu_string_equal(parent, level)) break;
        tovu_string_set(level, parent);
    }
    FS_Error error = FSE_OK;
    unsigned failed_at = 0;
    for (unsigned up = missing; up-- > 0;) {
        path_level(text, up, level, parent);
        const char* folder = tovu_string_get_cstr(level);
        if (is_volume_root(folder)) continue;
        TOVU_LOG_D(TAG, "Created directory: %s", folder);
        error = storage_common_mkdir(storage, folder);
        if (error != FSE_OK) {
            failed_at = up;
            break;
        }
    }
    // Every folder below the one that could not be made reports it
    for (unsigned up = failed_at; error != FSE_OK && up-- > 0;) {
        path_level(text, up, level, parent);
        TOVU_LOG_E(TAG, "Failed to create directory: %s", tovu_string_get_cstr(level));
    }
    tovu_string_free(parent);
    tovu_string_free(level);
    return error;
}
