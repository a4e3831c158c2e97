/**
 * @file file_stream.h
 * The file stream: a Stream over a file of the storage service.
 *
 * Reads, writes, tell and size are the file's own (sizes cut to 32 bits). Seeking outside the
 * file fails and leaves the position at the nearest end. Cleaning empties the file. Deleting and
 * inserting goes through a scratch file in "/ext" (".scratch.pad", ".scratch1.pad", ...), which
 * is removed afterwards. There is no separate close: stream_free closes the file.
 */
#pragma once

#include "stream.h"

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

/** A file stream with a closed file of its own; a null storage halts the system. */
Stream* file_stream_alloc(Storage* storage);

/** Opens the stream's file (waiting while another handle holds the path open). */
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                      FS_OpenMode open_mode);

/** The error of the file's last operation. */
FS_Error file_stream_get_error(Stream* stream);

#ifdef __cplusplus
}
#endif
