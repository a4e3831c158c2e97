/*
 * Computes checksums of stored files by reading them in chunks, so memory use does not grow with
 * file size. The CRC works on a file the caller has already opened and leaves it open, while the
 * MD5 functions open and close the file themselves. The MD5 code pulls its data through a callback
 * that reads the file.
 */
#include "file_checksum.h"

#include "toolbox/crc32_calc.h"
#include "toolbox/md5_calc.h"

#include "tovu/core/check.h"

#include <stdlib.h>

static_assert(FILE_CHECKSUM_CHUNK_SIZE == MD5_CALC_PIECE_SIZE);

namespace {

// A heap buffer: the card's DMA reaches it.
uint8_t* chunk_buffer() {
    uint8_t* buffer = static_cast<uint8_t*>(malloc(FILE_CHECKSUM_CHUNK_SIZE));
    tovu_check(buffer != nullptr);
    return buffer;
}

size_t read_file_chunk(void* context, uint8_t* buffer, size_t size, bool* error) {
    File* file = static_cast<File*>(context);
    uint32_t got = storage_file_read(file, buffer, uint32_t(size));
    if (storage_file_get_error(file) != FSE_OK) *error = true;
    return got;
}

} // namespace

extern "C" {

uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    tovu_check(file != nullptr && storage_file_is_open(file));
    uint8_t* buffer = chunk_buffer();
    uint64_t size = storage_file_size(file);
    // The caller may have left the position anywhere, and the CRC must cover the file from its
    // first byte.
    storage_file_seek(file, 0, true);
    uint32_t crc = 0;
    uint64_t done = 0;
    while (done < size) {
        uint32_t got = storage_file_read(file, buffer, FILE_CHECKSUM_CHUNK_SIZE);
        if (got == 0) break;
        crc = crc32_calc_buffer(crc, buffer, got);
        done += got;
        // For 1300 bytes the reads end at 512, 1024 and 1300, so the callback gets 39 and 78 and
        // no final 100. The product is computed in 64 bits and cannot wrap for large files.
        if (progress_cb != nullptr && done % FILE_CHECKSUM_CHUNK_SIZE == 0) {
            progress_cb(uint8_t(done * 100 / size), context);
        }
    }
    free(buffer);
    return crc;
}

bool md5_calc_file(File* file, const char* path, uint8_t output[16], FS_Error* file_error) {
    tovu_check(file != nullptr && path != nullptr && output != nullptr);
    bool result = false;
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        result = md5_calc_pieces(read_file_chunk, file, output);
    }
    // Taken before the close, so that it reports the open or the reads.
    if (file_error != nullptr) *file_error = storage_file_get_error(file);
    storage_file_close(file);
    return result;
}

bool md5_string_calc_file(File* file, const char* path, TovuString* output, FS_Error* file_error) {
    tovu_check(output != nullptr);
    uint8_t digest[16];
    if (!md5_calc_file(file, path, digest, file_error)) return false;
    md5_digest_to_string(digest, output);
    return true;
}

} // extern "C"
