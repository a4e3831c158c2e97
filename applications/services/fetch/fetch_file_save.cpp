// The file a download's body is saved to: only on the card's volumes "/ext" and "/bkp".

#include "fetch.h"

#include "storage.h"
#include "toolbox/files/path_dir.h"
#include "toolbox/path.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <stdlib.h>
#include <string.h>

// Keeps one open output file for a download, from the check of its path to its removal or closing.
// A successful fetch_file_save_alloc leaves the storage record open, and fetch_file_save_free
// closes it, so each object has to be freed once. After a failed download, fetch_file_save_remove
// comes before the free, because it needs the object's stored path and storage.
#define TAG "FetchFileSave"

struct FetchFileSave {
    Storage* storage;
    File* file_handle;
    TovuString* file_path;
};

namespace {

constexpr const char* kVolumeExt = "/ext";
constexpr const char* kVolumeBkp = "/bkp";

// The volume itself or a path below it (not "/extra").
bool is_on_volume(const char* path, const char* volume) {
    size_t n = strlen(volume);
    // With "/ext", n is 4: "/ext/a" has '/' at index 4 and passes, "/extra" has 'r' and fails.
    // Index n is read only after the first n characters have matched, so a shorter path is not
    // read past its end.
    return strncmp(path, volume, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

} // namespace

FetchFileSave* fetch_file_save_alloc(const char* path) {
    TovuString* dirname = tovu_string_alloc();
    path_extract_dirname(path, dirname);
    const char* folder = tovu_string_get_cstr(dirname);
    // The folder is tested, not the file: "/ext/a/b.bin" is judged by "/ext/a". This happens
    // before the storage is opened, so a refused path creates no folders.
    if (!is_on_volume(folder, kVolumeExt) && !is_on_volume(folder, kVolumeBkp)) {
        TOVU_LOG_E(TAG, "File path must be within %s or %s: %s", kVolumeExt, kVolumeBkp, path);
        tovu_string_free(dirname);
        return NULL;
    }
    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    FetchFileSave* save = NULL;
    if (path_recursive_create_dir(storage, dirname) != FSE_OK) {
        TOVU_LOG_E(TAG, "Failed to create directory: %s", folder);
    } else {
        FileInfo info;
        if (storage_common_stat(storage, path, &info) == FSE_OK &&
            storage_common_remove(storage, path) != FSE_OK) {
            TOVU_LOG_E(TAG, "Failed to remove existing temporary file: %s", path);
        } else {
            File* file = storage_file_alloc(storage);
            if (!storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
                TOVU_LOG_E(TAG, "Failed to open file for writing: %s", path);
                storage_file_free(file);
            } else {
                TOVU_LOG_D(TAG, "Created file at: %s", path);
                save = static_cast<FetchFileSave*>(malloc(sizeof(FetchFileSave)));
                tovu_check(save);
                save->storage = storage;
                save->file_handle = file;
                save->file_path = tovu_string_alloc_set_str(path);
            }
        }
    }
    tovu_string_free(dirname);
    // Each failure above ends here with save still NULL, and the record is given back. On success
    // it stays open, as the file handle depends on it.
    if (save == NULL) {
        tovu_record_close(RECORD_STORAGE);
    }
    return save;
}

bool fetch_file_save_write(FetchFileSave* file_save, const uint8_t* data, size_t length) {
    tovu_check(file_save);
    // An empty piece counts as success, so it does not mark the download as failed.
    if (length == 0) {
        TOVU_LOG_W("Fetch", "No data received for file write");
        return true;
    }
    if (!storage_file_is_open(file_save->file_handle)) {
        TOVU_LOG_E(TAG, "File is not open for writing");
        return false;
    }
    size_t written = storage_file_write(file_save->file_handle, data, (uint32_t)length);
    // A short write, as on a full card, counts as a failure even though part of the piece is in
    // the file.
    if (written != length) {
        TOVU_LOG_E(TAG, "Failed to write all data to file. Wrote %zu of %zu", written, length);
        return false;
    }
    return true;
}

void fetch_file_save_remove(FetchFileSave* file_save) {
    tovu_check(file_save);
    // The file is closed before it is deleted. The object itself stays valid and still has to go
    // to fetch_file_save_free.
    if (storage_file_is_open(file_save->file_handle)) {
        storage_file_close(file_save->file_handle);
    }
    storage_common_remove(file_save->storage, tovu_string_get_cstr(file_save->file_path));
}

void fetch_file_save_free(FetchFileSave* file_save) {
    tovu_check(file_save);
    storage_file_free(file_save->file_handle); // closes it when open
    tovu_string_free(file_save->file_path);
    free(file_save);
    // The record is closed last, after the file handle that was allocated from this storage is
    // gone.
    tovu_record_close(RECORD_STORAGE);
}
