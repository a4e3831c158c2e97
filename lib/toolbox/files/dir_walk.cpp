/*
 * Wraps a storage walk and hands its entries on one at a time, dropping those that an optional
 * filter refuses. A caller allocates the walk, sets its options, opens a path, reads until the
 * result is no longer DirWalkOK, then closes or frees it. The options live in the wrapper and the
 * position lives in the storage walk.
 */
#include "dir_walk.h"

#include "storage_walk.h"

#include "tovu/core/check.h"

#include <stdlib.h>

// The walk itself is the storage service's (one directory open at a time); this adds the
// choice of going into subdirectories and the filter.
struct DirWalk {
    StorageWalk* walk;
    bool recursive;
    DirWalkFilterCb filter_cb;
    void* filter_context;
};

extern "C" {

DirWalk* dir_walk_alloc(Storage* storage) {
    tovu_check(storage != nullptr);
    DirWalk* w = static_cast<DirWalk*>(malloc(sizeof(DirWalk)));
    tovu_check(w != nullptr);
    w->walk = storage_walk_alloc(storage);
    w->recursive = true;
    w->filter_cb = nullptr;
    w->filter_context = nullptr;
    return w;
}

void dir_walk_free(DirWalk* dir_walk) {
    tovu_check(dir_walk != nullptr);
    storage_walk_free(dir_walk->walk);
    free(dir_walk);
}

void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive) {
    tovu_check(dir_walk != nullptr);
    dir_walk->recursive = recursive;
}

void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context) {
    tovu_check(dir_walk != nullptr);
    dir_walk->filter_cb = cb;
    dir_walk->filter_context = context;
}

bool dir_walk_open(DirWalk* dir_walk, const char* path) {
    tovu_check(dir_walk != nullptr && path != nullptr);
    return storage_walk_open(dir_walk->walk, path);
}

DirWalkResult dir_walk_read(DirWalk* dir_walk, TovuString* return_path, FileInfo* fileinfo) {
    tovu_check(dir_walk != nullptr);
    for (;;) {
        FileInfo info = {};
        // The recursion flag goes along with each read, so a change made in the middle of a walk
        // takes effect from the next read.
        StorageWalkResult result = storage_walk_read(dir_walk->walk, dir_walk->recursive, &info);
        if (result == StorageWalkError) return DirWalkError;
        if (result == StorageWalkEnd) return DirWalkLast;
        // Subdirectories are walked into whatever the filter says of them
        const char* name = storage_walk_name(dir_walk->walk);
        // A refused entry only starts another turn of the loop, so one call may pass over many
        // entries before it returns. The outputs are written just for an accepted entry and keep
        // their old contents on an error or at the end.
        if (dir_walk->filter_cb == nullptr || dir_walk->filter_cb(name, &info, dir_walk->filter_context)) {
            if (return_path != nullptr) tovu_string_set_str(return_path, storage_walk_path(dir_walk->walk));
            if (fileinfo != nullptr) *fileinfo = info;
            return DirWalkOK;
        }
    }
}

FS_Error dir_walk_get_error(DirWalk* dir_walk) {
    tovu_check(dir_walk != nullptr);
    return storage_walk_get_error(dir_walk->walk);
}

// Leaves the recursion flag and the filter as they were, so they also apply to the next open.
void dir_walk_close(DirWalk* dir_walk) {
    tovu_check(dir_walk != nullptr);
    storage_walk_close(dir_walk->walk);
}

} // extern "C"
