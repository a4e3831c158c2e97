/**
 * @file file_checksum.h
 * CRC-32 and MD5 of files of the storage service, 512 bytes a read.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "storage.h"

#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Bytes of one read of the file checksums. */
#define FILE_CHECKSUM_CHUNK_SIZE 512

/** Progress of crc32_calc_file: the percentage of the file done so far. */
typedef void (*FileCrcProgressCb)(uint8_t progress, void* context);

/**
 * CRC-32 (as crc32_calc_buffer) of the whole of an open file, from its start. The progress
 * callback (when given) is called after every read that ends at a multiple of 512 bytes. A file
 * that is not open halts the system.
 */
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);

/**
 * MD5 of the file at `path`, opened read-only with `file` (and closed again). False when it
 * cannot be opened or a read fails; `file_error` (when given) gets the file's error.
 */
bool md5_calc_file(File* file, const char* path, uint8_t output[16], FS_Error* file_error);

/** md5_calc_file, as 32 lowercase hexadecimal digits in `output`. */
bool md5_string_calc_file(File* file, const char* path, TovuString* output,
                          FS_Error* file_error);

#ifdef __cplusplus
}
#endif
