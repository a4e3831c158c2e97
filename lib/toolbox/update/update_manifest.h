/**
 * @file update_manifest.h
 * An update package's manifest ("update.json": the updater stage, its CRC-32, the package's
 * other images, the hardware target and the format version), its validation, and the pointer
 * file "/ext/.sys_update.txt" that tells the next boot in Update mode where the manifest is.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "storage.h"

#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_MANIFEST_POINTER_FILE_PATH "/ext/.sys_update.txt"
#define UPDATE_MANIFEST_DEFAULT_NAME "update.json"
#define UPDATE_MANIFEST_VERSION 1
/** A manifest file holds 1 to 2047 bytes. */
#define UPDATE_MANIFEST_SIZE_MAX 2047U
/** What the boot path takes: a manifest path of at most 255 bytes and a stage of 1 byte to
 * 2 MiB. */
#define UPDATE_MANIFEST_PATH_MAX 255U
#define UPDATE_STAGE_SIZE_MAX (2U * 1024U * 1024U)

typedef struct {
    uint32_t version;
    uint32_t updater_stage_crc32;
    TovuString* updater_stage;
    TovuString* updater_resources;
    TovuString* updater_sil_fw;
    TovuString* updater_sil_radio_fw;
    TovuString* updater_dfu;
    TovuString* update_name;
    uint8_t target;
} UpdateManifest;

typedef enum __attribute__((packed)) {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

typedef enum __attribute__((packed)) {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

extern const char* const update_config_validation_error_messages[];

/** The text of a result; "Unknown error code" above 10. */
const char* update_config_validation_get_error_str(UpdateConfigValidation value);

UpdateManifest* updater_manifest_alloc(void);
void updater_manifest_free(UpdateManifest* manifest);

/** Fills the manifest from JSON text; false when it is missing, empty or not a JSON object, or
 * when a path has a "." or ".." component or a '\' (it would leave the package). A missing or
 * wrongly typed key, and a number that is not finite or does not fit its field, give 0 or an
 * empty text (the load judges them). */
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const uint8_t* data,
                                       uint32_t length);
/** Reads the whole of an open file (1 to 2047 bytes) and parses it. */
bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file);

/** Every non-empty path but the update's name becomes folder + "/" + path. */
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* folder);

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest);
const char* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path);
uint8_t updater_manifest_get_target(const UpdateManifest* manifest);
uint32_t updater_manifest_get_version(const UpdateManifest* manifest);

/** A validation context: the storage record, a file and the manifest it loads. */
typedef struct {
    Storage* storage;
    File* file;
    UpdateManifest* config;
} UpdateConfig;

UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* context);

/** Loads and checks the manifest at `manifest_path` and its stage. */
UpdateConfigValidation update_config_load(UpdateConfig* context, const char* manifest_path);

/** Writes the manifest's path into the pointer file; false (the pointer file untouched when
 * the manifest does not exist) on failure. */
bool update_config_write_pointer_file(Storage* storage, const char* manifest_path);

#ifdef __cplusplus
}
#endif
