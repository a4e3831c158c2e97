/**
 * @file tar_archive.h
 * Tar archives on the card, plain or compressed (".ths": "HSDS", a version byte, the heatshrink
 * window and lookahead sizes as base-2 logarithms, then the compressed tar stream), unpacked
 * under a destination folder through the storage service. A compressed archive is decompressed
 * on the fly, never to a file.
 *
 * Only directories and regular files are unpacked. An entry whose name has a "." component or
 * one beginning with ".." (split at '/' or '\'), or that the caller's filter refuses, is skipped with a
 * warning; a leading "./" is dropped. A damaged header, a cut archive or a file that cannot be
 * written whole stops the unpack with false; what was written before stays.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "storage.h"

#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
} TarOpenMode;

typedef struct TarArchive TarArchive;

/** Per-entry filter: false skips the entry. */
typedef bool (*TarArchiveFileCallback)(const char* name, bool is_directory, void* context);

/** May rewrite an entry's name before its destination path is built. */
typedef void (*TarArchiveNameConverter)(TovuString* name);

TarArchive* tar_archive_alloc(Storage* storage);
void tar_archive_free(TarArchive* archive);

/** TarOpenModeReadHeatshrink when the path ends in exactly ".ths", else TarOpenModeRead. */
TarOpenMode tar_archive_get_mode_for_path(const char* path);

/** Opens the archive; false when it cannot be opened or is not one (a compressed archive's
 * header too short, of another magic, or naming a window or lookahead no decoder exists for). */
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);

void tar_archive_set_file_callback(TarArchive* archive, TarArchiveFileCallback callback,
                                   void* context);

/** Unpacks every entry under `destination`; false at the first failure. */
bool tar_archive_unpack_to(TarArchive* archive, const char* destination,
                           TarArchiveNameConverter converter);

#ifdef __cplusplus
}
#endif
