/*
 * Turns the JSON manifest of an update package into an UpdateManifest, checks it against the
 * device and its stage file, and records its path for the next boot. update_config_load drives the
 * work: it reads and parses the file, joins the relative paths to the manifest's folder, then
 * compares version, target, stage size and CRC-32, and the first check that fails decides the
 * result. The parser, the path joining and the path getter share manifest_paths, which gives them
 * one list of the path fields. Joining must follow each parse exactly once, because it rewrites
 * the fields in place.
 */
#include "update_manifest.h"

#include "toolbox/files/file_checksum.h"
#include "toolbox/path.h"

#include "tovu_hal_version.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <cjson/cJSON.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#define TAG "Updater"

// Indexed by the numeric value of UpdateConfigValidation, so the order here must match the enum:
// entry 8 is the text for UpdateConfigValidationTargetMismatch.
const char* const update_config_validation_error_messages[] = {
    "OK",
    "Manifest path invalid",
    "Manifest folder not found",
    "Manifest invalid",
    "Stage missing",
    "Stage integrity error",
    "Manifest pointer create error",
    "Manifest pointer check error",
    "Target mismatch",
    "Outdated manifest version",
    "Unspecified error",
};

namespace {

// Taken from the array itself, so the bounds check in update_config_validation_get_error_str
// follows when a text is added.
constexpr size_t kMessages =
    sizeof(update_config_validation_error_messages) / sizeof(update_config_validation_error_messages[0]);

void install_heap() {
    // cJSON keeps its allocator hooks in process-wide state, so this affects other cJSON users in
    // the program too. It is set before each parse, so the tree is allocated and deleted with the
    // same pair.
    cJSON_Hooks hooks = {malloc, free};
    cJSON_InitHooks(&hooks);
}

// A number key's value when it is a finite number within [min, max]; its integer part.
bool read_number(const cJSON* object, const char* key, double min, double max, double& out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    // A missing key gives a NULL item, which cJSON_IsNumber answers with false, so absent and
    // wrongly typed keys take the same way out. On false, out is left as it was; callers therefore
    // set their field to 0 first.
    if (!cJSON_IsNumber(item) || !isfinite(item->valuedouble)) {
        return false;
    }
    // The fraction goes before the range test, so 4294967295.9 still fits a 32-bit field as
    // 4294967295, and -0.5 passes a minimum of 0.
    double v = trunc(item->valuedouble);
    if (!(v >= min && v <= max)) {
        return false;
    }
    out = v;
    return true;
}

void read_text(const cJSON* object, const char* key, TovuString* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    // The target is set even when the key is missing or not a string, so a manifest that is parsed
    // into again keeps no text from the previous parse.
    tovu_string_set_str(out, cJSON_IsString(item) ? item->valuestring : "");
}

// A package-relative path must stay in the package: no "." or ".." component, no '\'.
bool path_stays_inside(const TovuString* path) {
    const char* p = tovu_string_get_cstr(path);
    if (strchr(p, '\\') != NULL) {
        return false;
    }
    const char* part = p;
    // The terminating zero counts as a separator, so the last component is tested as well. For
    // "a/../b" the second '/' closes a component of length 2 that is "..", and the path is
    // refused. Names such as "..." or "a..b" pass, and an empty path passes as one component of
    // length 0.
    for (const char* c = p;; ++c) {
        if (*c == '/' || *c == '\0') {
            size_t n = size_t(c - part);
            if ((n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.')) {
                return false;
            }
            if (*c == '\0') {
                return true;
            }
            part = c + 1;
        }
    }
}

TovuString* const* manifest_paths(const UpdateManifest* m, size_t& count) {
    // One array per thread, refilled by each call: the returned list holds good until the same
    // thread calls again, even for another manifest. The entries are the manifest's own string
    // pointers, so writing through them changes the manifest. Their order must match
    // UpdateManifestPath, since updater_manifest_get_path indexes with that enum; a new path needs
    // a slot here, a higher count and an enum value. update_name is left out because it is no
    // path.
    static thread_local TovuString* paths[5];
    paths[0] = m->updater_stage;
    paths[1] = m->updater_resources;
    paths[2] = m->updater_sil_fw;
    paths[3] = m->updater_sil_radio_fw;
    paths[4] = m->updater_dfu;
    count = 5;
    return paths;
}

} // namespace

const char* update_config_validation_get_error_str(UpdateConfigValidation value) {
    // Values 0 to 10 find their text; 11 and above would read past the array and get the fallback
    // instead.
    return size_t(value) < kMessages ? update_config_validation_error_messages[value]
                                     : "Unknown error code";
}

UpdateManifest* updater_manifest_alloc(void) {
    // Zeroed memory gives version, target and CRC their starting value of 0. The six strings are
    // created once here and afterwards only refilled by the parser, so they live as long as the
    // manifest.
    UpdateManifest* m = static_cast<UpdateManifest*>(calloc(1, sizeof(UpdateManifest)));
    m->updater_stage = tovu_string_alloc();
    m->updater_resources = tovu_string_alloc();
    m->updater_sil_fw = tovu_string_alloc();
    m->updater_sil_radio_fw = tovu_string_alloc();
    m->updater_dfu = tovu_string_alloc();
    m->update_name = tovu_string_alloc();
    return m;
}

void updater_manifest_free(UpdateManifest* manifest) {
    if (manifest == NULL) {
        return;
    }
    // The strings go before the struct, which holds the only pointers to them. A string field
    // added to updater_manifest_alloc needs its free here.
    tovu_string_free(manifest->updater_stage);
    tovu_string_free(manifest->updater_resources);
    tovu_string_free(manifest->updater_sil_fw);
    tovu_string_free(manifest->updater_sil_radio_fw);
    tovu_string_free(manifest->updater_dfu);
    tovu_string_free(manifest->update_name);
    free(manifest);
}

bool updater_manifest_init_from_memory(UpdateManifest* manifest, const uint8_t* data,
                                       uint32_t length) {
    tovu_check(manifest != NULL);
    if (data == NULL || length == 0) {
        return false;
    }
    install_heap();
    // The length is passed along, so the text needs no terminating zero.
    cJSON* json = cJSON_ParseWithLength(reinterpret_cast<const char*>(data), length);
    // Covers a failed parse (NULL) as well as valid JSON of another kind, such as an array. Up to
    // this point the manifest is unchanged, whereas a refusal for a bad path further down leaves
    // it filled.
    if (!cJSON_IsObject(json)) {
        cJSON_Delete(json);
        return false;
    }
    double v = 0;
    // A negative version counts as 0; one beyond 32 bits, or not finite, as a wrong type.
    manifest->version = 0;
    if (read_number(json, "version", -INFINITY, double(UINT32_MAX), v)) {
        // Negatives are clamped before the cast, because converting a negative double to an
        // unsigned type is undefined in C++.
        manifest->version = v < 0 ? 0 : uint32_t(v);
    }
    manifest->target = 0;
    if (read_number(json, "target", double(INT64_MIN), double(INT64_MAX), v)) {
        manifest->target = uint8_t(int64_t(v) & 0xFF); // its low byte: 263 is 7
    }
    manifest->updater_stage_crc32 = 0;
    // Unlike the version, a negative number is refused here by the minimum of 0; the field then
    // stays 0 just the same.
    if (read_number(json, "updater_stage_crc32", 0, double(UINT32_MAX), v)) {
        manifest->updater_stage_crc32 = uint32_t(v);
    }
    read_text(json, "updater_stage", manifest->updater_stage);
    read_text(json, "updater_resources", manifest->updater_resources);
    read_text(json, "updater_sil_fw", manifest->updater_sil_fw);
    read_text(json, "updater_sil_radio_fw", manifest->updater_sil_radio_fw);
    read_text(json, "updater_dfu", manifest->updater_dfu);
    read_text(json, "update_name", manifest->update_name);
    // The texts read above belong to this tree, so the delete has to come after the last
    // read_text.
    cJSON_Delete(json);

    size_t count = 0;
    TovuString* const* paths = manifest_paths(manifest, count);
    for (size_t i = 0; i < count; ++i) {
        if (!path_stays_inside(paths[i])) {
            return false;
        }
    }
    return true;
}

bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file) {
    tovu_check(manifest != NULL);
    tovu_check(file != NULL);
    uint64_t size = storage_file_size(file);
    // The limit is tested on the 64-bit size, so the narrowing to 32 bits below cannot cut
    // anything off.
    if (size == 0 || size > UPDATE_MANIFEST_SIZE_MAX) {
        return false;
    }
    uint32_t length = uint32_t(size);
    uint8_t* text = static_cast<uint8_t*>(calloc(length + 1U, 1U));
    // A short read skips the parse, so a truncated manifest is never interpreted; the buffer is
    // freed either way.
    bool ok = storage_file_read(file, text, length) == length &&
              updater_manifest_init_from_memory(manifest, text, length);
    free(text);
    return ok;
}

void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* folder) {
    tovu_check(manifest != NULL);
    tovu_check(folder != NULL);
    size_t count = 0;
    TovuString* const* paths = manifest_paths(manifest, count);
    TovuString* joined = tovu_string_alloc();
    for (size_t i = 0; i < count; ++i) {
        // An empty path must stay empty: joined, it would become the folder itself, and the test
        // for a missing stage in update_config_load would no longer notice it.
        if (tovu_string_empty(paths[i])) {
            continue;
        }
        tovu_string_set_str(joined, folder);
        path_append(joined, tovu_string_get_cstr(paths[i]));
        tovu_string_set(paths[i], joined);
    }
    tovu_string_free(joined);
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest) {
    tovu_check(manifest != NULL);
    return manifest->updater_stage_crc32;
}

const char* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path) {
    tovu_check(manifest != NULL);
    size_t count = 0;
    TovuString* const* paths = manifest_paths(manifest, count);
    // The text belongs to the manifest and must not be used after updater_manifest_free. An index
    // above 4 gives NULL.
    return size_t(path) < count ? tovu_string_get_cstr(paths[path]) : NULL;
}

uint8_t updater_manifest_get_target(const UpdateManifest* manifest) {
    tovu_check(manifest != NULL);
    return manifest->target;
}

uint32_t updater_manifest_get_version(const UpdateManifest* manifest) {
    tovu_check(manifest != NULL);
    return manifest->version;
}

UpdateConfig* update_config_alloc(void) {
    UpdateConfig* context = static_cast<UpdateConfig*>(calloc(1, sizeof(UpdateConfig)));
    context->storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    context->file = storage_file_alloc(context->storage);
    context->config = updater_manifest_alloc();
    return context;
}

void update_config_free(UpdateConfig* context) {
    tovu_check(context != NULL);
    // Takes down in the reverse order of update_config_alloc: the file was made from the storage
    // record, so it goes before the record is closed.
    updater_manifest_free(context->config);
    storage_file_free(context->file);
    tovu_record_close(RECORD_STORAGE);
    free(context);
}

UpdateConfigValidation update_config_load(UpdateConfig* context, const char* manifest_path) {
    tovu_check(context != NULL);
    tovu_check(manifest_path != NULL);
    // The boot path follows at most 255 bytes of pointer: a longer path would never boot.
    if (strlen(manifest_path) == 0 || strlen(manifest_path) > UPDATE_MANIFEST_PATH_MAX) {
        TOVU_LOG_E(TAG, "Manifest path of %u bytes: 1 to %u", unsigned(strlen(manifest_path)),
                   UPDATE_MANIFEST_PATH_MAX);
        return UpdateConfigValidationManifestPathInvalid;
    }
    // Allocated after the early return above; from here on, each outcome runs to the single exit
    // at the end, where it is freed.
    TovuString* folder = tovu_string_alloc();
    path_extract_dirname(manifest_path, folder);
    UpdateConfigValidation result = UpdateConfigValidationOK;
    UpdateManifest* m = context->config;
    File* file = context->file;

    if (!storage_file_open(file, manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TOVU_LOG_E(TAG, "Failed to open manifest '%s'", manifest_path);
        result = UpdateConfigValidationManifestPathInvalid;
    } else {
        bool parsed = updater_manifest_init_from_file(m, file);
        // Closed whether or not the parse succeeded, because the same File object opens the stage
        // further down.
        storage_file_close(file);
        if (!parsed) {
            TOVU_LOG_E(TAG, "Failed to read manifest '%s'", manifest_path);
            result = UpdateConfigValidationManifestInvalid;
        }
    }
    if (result == UpdateConfigValidationOK) {
        // Done before the checks so that the stage is opened by its full path. Parsing refilled
        // the paths just before, so loading again with the same context does not add the folder
        // twice.
        updater_manifest_prefix_paths(m, tovu_string_get_cstr(folder));
        TOVU_LOG_I(TAG, "Updater stage from manifest: %s", tovu_string_get_cstr(m->updater_stage));
        // A missing version key reads as 0 and therefore ends here as outdated, whatever the
        // target says.
        if (m->version != UPDATE_MANIFEST_VERSION) {
            TOVU_LOG_E(TAG, "Manifest version mismatch: expected %d, got %lu",
                       UPDATE_MANIFEST_VERSION, (unsigned long)m->version);
            result = UpdateConfigValidationOutdatedManifestVersion;
        } else if (m->target != tovu_hal_version_get_hw_target()) {
            TOVU_LOG_E(TAG, "Target mismatch: manifest for '%u', device is '%u'",
                       unsigned(m->target), unsigned(tovu_hal_version_get_hw_target()));
            result = UpdateConfigValidationTargetMismatch;
        } else if (tovu_string_empty(m->updater_stage)) {
            TOVU_LOG_E(TAG, "Stage path is empty in manifest");
            result = UpdateConfigValidationStageMissing;
        }
    }
    if (result == UpdateConfigValidationOK) {
        const char* stage = tovu_string_get_cstr(m->updater_stage);
        if (!storage_file_open(file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
            TOVU_LOG_E(TAG, "Failed to open stage file %s", stage);
            result = UpdateConfigValidationStageMissing;
        } else {
            // The size is judged before the CRC, so an oversized file is not read through: 2097152
            // bytes pass, 2097153 do not.
            uint64_t size = storage_file_size(file);
            if (size == 0 || size > UPDATE_STAGE_SIZE_MAX) {
                // The boot path loads 1 byte to 2 MiB into RAM: anything else never boots.
                TOVU_LOG_E(TAG, "Stage %s of %lu bytes: 1 to %u", stage, (unsigned long)size,
                           UPDATE_STAGE_SIZE_MAX);
                result = UpdateConfigValidationStageIntegrityError;
            } else {
                uint32_t crc = crc32_calc_file(file, NULL, NULL);
                if (crc != m->updater_stage_crc32) {
                    TOVU_LOG_E(TAG, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage,
                               (unsigned long)m->updater_stage_crc32, (unsigned long)crc);
                    result = UpdateConfigValidationStageIntegrityError;
                }
            }
            // Reached after a bad size, a CRC mismatch and a match alike, which leaves the
            // context's file closed for the next load.
            storage_file_close(file);
        }
    }
    tovu_string_free(folder);
    return result;
}

bool update_config_write_pointer_file(Storage* storage, const char* manifest_path) {
    tovu_check(storage != NULL);
    tovu_check(manifest_path != NULL);
    TOVU_LOG_D(TAG, "Saving '%s' to pointer file", manifest_path);
    // Tested before the open below, since FSOM_CREATE_ALWAYS would already have emptied an
    // existing pointer file.
    if (!storage_file_exists(storage, manifest_path)) {
        TOVU_LOG_E(TAG, "Manifest path '%s' does not exist", manifest_path);
        return false;
    }
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if (!storage_file_open(file, UPDATE_MANIFEST_POINTER_FILE_PATH, FSAM_WRITE,
                           FSOM_CREATE_ALWAYS)) {
        TOVU_LOG_E(TAG, "Failed to open pointer file %s for writing: %s",
                   UPDATE_MANIFEST_POINTER_FILE_PATH, storage_file_get_error_desc(file));
    } else {
        uint32_t length = uint32_t(strlen(manifest_path));
        // The pointer file holds just the bytes of the path, with no line end or terminating zero.
        // A short count is treated as a failure.
        if (storage_file_write(file, manifest_path, length) != length) {
            TOVU_LOG_E(TAG, "Failed to write to pointer file %s: %s",
                       UPDATE_MANIFEST_POINTER_FILE_PATH, storage_file_get_error_desc(file));
            // Half a path would send the next boot elsewhere: none is better.
            storage_file_close(file);
            storage_simply_remove(storage, UPDATE_MANIFEST_POINTER_FILE_PATH);
        } else {
            // Success also depends on the close: if it reports a failure, the caller gets false
            // although the full length was written.
            ok = storage_file_close(file);
        }
    }
    storage_file_free(file);
    return ok;
}
