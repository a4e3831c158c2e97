/**
 * @file storage_walk.h
 * A depth-first walk through a folder tree of the storage service with one directory open at a
 * time, whatever the tree's depth: going down closes the parent, coming back reopens it and
 * skips the entries already read. A directory's entry comes just before its contents.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StorageWalk StorageWalk;

typedef enum __attribute__((packed)) {
    StorageWalkEntry = 0, /**< an entry was read */
    StorageWalkError = 1, /**< a read failed: storage_walk_get_error says why */
    StorageWalkEnd = 2,   /**< no more entries */
} StorageWalkResult;

StorageWalk* storage_walk_alloc(Storage* storage);
void storage_walk_free(StorageWalk* walk);
/** Opens the folder to walk (waiting while another handle holds it open). */
bool storage_walk_open(StorageWalk* walk, const char* path);
/** The next entry (its information when asked for); with descend, a directory read is entered
 *  (its contents follow). */
StorageWalkResult storage_walk_read(StorageWalk* walk, bool descend, FileInfo* fileinfo);
/** The name and the full path ("folder/name") of the entry read last. */
const char* storage_walk_name(const StorageWalk* walk);
const char* storage_walk_path(const StorageWalk* walk);
FS_Error storage_walk_get_error(StorageWalk* walk);
/** Closes the walk and resets it, so that it can be opened again. */
void storage_walk_close(StorageWalk* walk);

#ifdef __cplusplus
}
#endif
