/**
 * @file dir_walk.h
 * A walk through a directory of the storage service, by default into every subdirectory
 * (depth first: a directory's entry comes just before its contents).
 *
 * Only one directory is open at a time: going down closes the parent, and coming back reopens it
 * and skips the entries already read.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "storage.h"

#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DirWalk DirWalk;

typedef enum __attribute__((packed)) {
    DirWalkOK = 0,    /**< an entry was read */
    DirWalkError = 1, /**< a read failed: dir_walk_get_error says why */
    DirWalkLast = 2,  /**< no more entries */
} DirWalkResult;

/** Whether an entry (its name and information) is reported; subdirectories are walked into
 *  whatever the answer. */
typedef bool (*DirWalkFilterCb)(const char* name, FileInfo* fileinfo, void* context);

DirWalk* dir_walk_alloc(Storage* storage);
void dir_walk_free(DirWalk* dir_walk);
/** Whether subdirectories are walked into (true by default). */
void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive);
void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context);
/** Opens the directory to walk (waiting while another handle holds it open). */
bool dir_walk_open(DirWalk* dir_walk, const char* path);
/** The next entry: its full path ("directory/name") and information, each when asked for. */
DirWalkResult dir_walk_read(DirWalk* dir_walk, TovuString* return_path, FileInfo* fileinfo);
FS_Error dir_walk_get_error(DirWalk* dir_walk);
/** Closes the walk and resets it, so that it can be opened again. */
void dir_walk_close(DirWalk* dir_walk);

#ifdef __cplusplus
}
#endif
