// The depth-first folder walk with one directory open: a stack of the entries read in each
// parent, which is reopened and read up to there when the walk comes back to it.

#include "storage_walk.h"

#include "tovu/core/check.h"

#include <stdlib.h>

struct StorageWalk {
    File* file;
    TovuString* path;       // the directory being read
    TovuString* entry_path; // the entry read last
    uint32_t* index_list;   // entries read in each parent
    size_t depth;
    size_t capacity;
    uint32_t current_index; // entries read in the current directory
    char* name;
    FS_Error error; // a failure of the walk itself (no room for a deeper level)
};

namespace {

bool push_index(StorageWalk* w, uint32_t value) {
    if (w->depth == w->capacity) {
        size_t grown = w->capacity == 0 ? 8 : w->capacity * 2;
        uint32_t* moved = static_cast<uint32_t*>(realloc(w->index_list, grown * sizeof(uint32_t)));
        if (moved == nullptr) return false; // a tree deeper than memory: an error, not a halt
        w->index_list = moved;
        w->capacity = grown;
    }
    w->index_list[w->depth++] = value;
    return true;
}

// Cuts the path at its last '/'.
void path_up(TovuString* path) {
    size_t slash = tovu_string_search_rchar(path, '/', 0);
    if (slash != TOVU_STRING_FAILURE) tovu_string_left(path, slash);
}

} // namespace

extern "C" {

StorageWalk* storage_walk_alloc(Storage* storage) {
    tovu_check(storage != nullptr);
    StorageWalk* w = static_cast<StorageWalk*>(calloc(1, sizeof(StorageWalk)));
    tovu_check(w != nullptr);
    w->file = storage_file_alloc(storage);
    w->path = tovu_string_alloc();
    w->entry_path = tovu_string_alloc();
    w->name = static_cast<char*>(malloc(STORAGE_NAME_BUFFER_SIZE));
    tovu_check(w->name != nullptr);
    w->name[0] = '\0';
    return w;
}

void storage_walk_free(StorageWalk* walk) {
    tovu_check(walk != nullptr);
    storage_walk_close(walk);
    storage_file_free(walk->file);
    tovu_string_free(walk->path);
    tovu_string_free(walk->entry_path);
    free(walk->index_list);
    free(walk->name);
    free(walk);
}

bool storage_walk_open(StorageWalk* walk, const char* path) {
    tovu_check(walk != nullptr && path != nullptr);
    if (storage_file_is_open(walk->file)) storage_dir_close(walk->file);
    tovu_string_set_str(walk->path, path);
    walk->current_index = 0;
    walk->depth = 0;
    walk->error = FSE_OK;
    return storage_dir_open(walk->file, path);
}

StorageWalkResult storage_walk_read(StorageWalk* walk, bool descend, FileInfo* fileinfo) {
    tovu_check(walk != nullptr);
    StorageWalk* w = walk;
    for (;;) {
        FileInfo info = {};
        if (storage_dir_read(w->file, &info, w->name, STORAGE_NAME_BUFFER_SIZE)) {
            w->current_index++;
            tovu_string_printf(w->entry_path, "%s/%s", tovu_string_get_cstr(w->path), w->name);
            if (fileinfo != nullptr) *fileinfo = info;
            if (descend && file_info_is_dir(&info)) {
                if (!push_index(w, w->current_index)) {
                    w->error = FSE_INTERNAL;
                    return StorageWalkError;
                }
                w->current_index = 0;
                storage_dir_close(w->file);
                tovu_string_set(w->path, w->entry_path);
                // A directory that does not open makes the next read fail
                (void)storage_dir_open(w->file, tovu_string_get_cstr(w->path));
            }
            return StorageWalkEntry;
        }
        if (storage_file_get_error(w->file) != FSE_NOT_EXIST) return StorageWalkError;
        if (w->depth == 0) return StorageWalkEnd;
        // Back up to the parent and skip what was read of it
        uint32_t index = w->index_list[--w->depth];
        w->current_index = 0;
        storage_dir_close(w->file);
        path_up(w->path);
        if (!storage_dir_open(w->file, tovu_string_get_cstr(w->path))) return StorageWalkError;
        while (w->current_index < index) {
            if (!storage_dir_read(w->file, nullptr, nullptr, 0)) return StorageWalkError;
            w->current_index++;
        }
    }
}

const char* storage_walk_name(const StorageWalk* walk) {
    tovu_check(walk != nullptr);
    return walk->name;
}

const char* storage_walk_path(const StorageWalk* walk) {
    tovu_check(walk != nullptr);
    return tovu_string_get_cstr(walk->entry_path);
}

FS_Error storage_walk_get_error(StorageWalk* walk) {
    tovu_check(walk != nullptr);
    return walk->error != FSE_OK ? walk->error : storage_file_get_error(walk->file);
}

void storage_walk_close(StorageWalk* walk) {
    tovu_check(walk != nullptr);
    if (storage_file_is_open(walk->file)) storage_dir_close(walk->file);
    walk->depth = 0;
    walk->current_index = 0;
    walk->error = FSE_OK;
    tovu_string_reset(walk->path);
}

} // extern "C"
