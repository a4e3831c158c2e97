/*
 * Unpacks tar archives from the storage service into a destination folder, with microtar walking
 * the entries. Opening an archive installs one of two sets of stream callbacks, direct file access
 * or a heatshrink decoder, and the rest of the code works the same over both. For each entry,
 * microtar calls back into code that applies the filter and name checks, then makes a folder or
 * copies the file's data in blocks. One File, allocated with the archive, carries the input in
 * every mode. The order of calls is alloc, open, optionally set a filter, unpack, then free, which
 * also closes.
 */
#include "tar_archive.h"

#include "compress.h"

#include "toolbox/path.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"

#include <microtar.h>

#include <stdlib.h>
#include <string.h>

#define TAG "TarArch"

#define TAR_ARCHIVE_BUFFER_SIZE 16384U
#define TAR_ARCHIVE_OPEN_ATTEMPTS 10
#define TAR_ARCHIVE_OPEN_RETRY_MS 25

// The compressed archive's header: magic, version, window and lookahead sizes.
#define HEATSHRINK_MAGIC 0x53445348U // "HSDS" read as a little-endian word
#define HEATSHRINK_HEADER_SIZE 7U

// `stream` belongs to the archive from alloc to free; the close callbacks only close it.
// `tar.read` doubles as the open flag, see tar_archive_is_open.
struct TarArchive {
    Storage* storage;
    File* stream;
    mtar_t tar;
    TarArchiveFileCallback unpack_cb;
    void* unpack_cb_context;
};

// Sits behind `tar.stream` for a compressed archive and is released by heatshrink_close. It owns
// the decoder but only borrows the File. The configuration is kept here so that the address given
// to the decoder stays valid as long as the decoder does.
typedef struct {
    CompressConfigHeatshrink heatshrink_config;
    File* stream;
    CompressStreamDecoder* decoder;
} HeatshrinkStream;

namespace {

// ---- Stream callbacks: plain archive ---------------------------------------------------------

int plain_read(mtar_t* tar, void* data, unsigned size) {
    File* file = static_cast<File*>(tar->stream);
    // A short read is an error, not a partial result: 512 bytes asked with 300 left gives
    // MTAR_EREADFAIL.
    return storage_file_read(file, data, size) == size ? int(size) : MTAR_EREADFAIL;
}

int plain_write(mtar_t* tar, const void* data, unsigned size) {
    File* file = static_cast<File*>(tar->stream);
    return storage_file_write(file, data, size) == size ? int(size) : MTAR_EWRITEFAIL;
}

// The end itself is a valid position: in a 1024-byte file, 1024 passes the size check and 1025
// fails, which is how a skip over missing data is noticed.
int plain_seek(mtar_t* tar, uint64_t pos) {
    File* file = static_cast<File*>(tar->stream);
    // The storage API seeks within 32 bits; beyond that nothing of the archive can be read.
    if (pos > UINT32_MAX || pos > storage_file_size(file)) {
        return MTAR_ESEEKFAIL;
    }
    return storage_file_seek(file, uint32_t(pos), true) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

int plain_close(mtar_t* tar) {
    File* file = static_cast<File*>(tar->stream);
    if (file != NULL) {
        storage_file_close(file);
    }
    return MTAR_ESUCCESS;
}

// ---- Stream callbacks: compressed archive ----------------------------------------------------

int32_t heatshrink_source(void* context, uint8_t* buffer, size_t size) {
    File* file = static_cast<File*>(context);
    // Unlike plain_read, a short count is passed on as it is, because near the end of the file a
    // request can exceed what is left.
    return int32_t(storage_file_read(file, buffer, uint32_t(size)));
}

int heatshrink_read(mtar_t* tar, void* data, unsigned size) {
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(tar->stream);
    return compress_stream_decoder_read(hs->decoder, static_cast<uint8_t*>(data), size)
               ? int(size)
               : MTAR_EREADFAIL;
}

// Positions count decompressed tar bytes, not bytes of the file. The decoder can only go forward,
// so the one way back is a full restart at 0.
int heatshrink_seek(mtar_t* tar, uint64_t pos) {
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(tar->stream);
    if (pos == 0) {
        // Rewinding the decoder does not move its source, so the file is first put back just after
        // the header; otherwise header bytes would be decoded as data.
        if (!storage_file_seek(hs->stream, HEATSHRINK_HEADER_SIZE, true)) {
            return MTAR_ESEEKFAIL;
        }
        return compress_stream_decoder_rewind(hs->decoder) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
    }
    // The reader only moves forward between rewinds; a position behind would be its fault.
    if (pos < compress_stream_decoder_tell(hs->decoder)) {
        return MTAR_ESEEKFAIL;
    }
    return compress_stream_decoder_seek(hs->decoder, pos) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

int heatshrink_close(mtar_t* tar) {
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(tar->stream);
    // The decoder goes while the file it reads from is still open, and `hs` goes last because it
    // holds both pointers.
    compress_stream_decoder_free(hs->decoder);
    storage_file_close(hs->stream);
    free(hs);
    tar->stream = NULL;
    return MTAR_ESUCCESS;
}

// Call this only once the file is open and its header accepted: setting `read` is what marks the
// archive as open.
void tar_archive_start(TarArchive* archive, int (*read)(mtar_t*, void*, unsigned),
                       int (*write)(mtar_t*, const void*, unsigned),
                       int (*seek)(mtar_t*, uint64_t), int (*close)(mtar_t*), void* stream) {
    memset(&archive->tar, 0, sizeof(archive->tar));
    archive->tar.read = read;
    archive->tar.write = write;
    archive->tar.seek = seek;
    archive->tar.close = close;
    archive->tar.stream = stream;
}

bool tar_archive_is_open(const TarArchive* archive) {
    // `write` could not serve as the flag, since it is NULL for a compressed archive.
    return archive->tar.read != NULL;
}

// ---- Unpacking -------------------------------------------------------------------------------

typedef struct {
    TarArchive* archive;
    const char* work_dir;
    TarArchiveNameConverter converter;
} TarArchiveDirectoryOpParams;

// The name as it is extracted: without leading "./" (what `tar -C dir -cf x.tar .` writes).
const char* tar_archive_strip_dot_slash(const char* name) {
    // Repeats for stacked prefixes: ".//./a" becomes "/./a", then "./a", then "a". "../a" is left
    // alone, and "./" becomes an empty string. The result points into the given name.
    while (name[0] == '.' && name[1] == '/') {
        name += 2;
        while (*name == '/') {
            ++name;
        }
    }
    return name;
}

// True when a component of the name, split at '/' or '\' (the card's file system splits at
// both), is "." or begins with "..": such an entry could land outside the destination, or on it.
bool tar_archive_name_leaves_folder(const char* name) {
    const char* part = name;
    for (const char* p = name;; ++p) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            size_t n = size_t(p - part);
            // "..x" is refused as well as "..", while ".git" and "a.." pass. An empty component,
            // as after the slash of "pkg/", has n == 0 and passes.
            if ((n == 1 && part[0] == '.') || (n >= 2 && part[0] == '.' && part[1] == '.')) {
                return true;
            }
            if (*p == '\0') {
                return false;
            }
            part = p + 1;
        }
    }
}

bool tar_archive_extract_file(TarArchive* archive, const char* path) {
    File* out = storage_file_alloc(archive->storage);
    bool opened = false;
    // Ten attempts with a pause between them, so at most 9 * 25 = 225 ms is spent waiting.
    for (int left = TAR_ARCHIVE_OPEN_ATTEMPTS - 1; left >= 0; --left) {
        if (storage_file_open(out, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            opened = true;
            break;
        }
        TOVU_LOG_W(TAG, "Failed to open '%s', reties: %d", path, left);
        storage_file_close(out);
        if (left > 0) {
            tovu_delay_ms(TAR_ARCHIVE_OPEN_RETRY_MS);
        }
    }
    bool ok = opened;
    uint8_t* buffer = NULL;
    if (ok) {
        buffer = static_cast<uint8_t*>(malloc(TAR_ARCHIVE_BUFFER_SIZE));
        // With full reads, a 40000-byte entry takes three rounds: 16384, 16384 and 7232 bytes. An
        // empty entry takes none and leaves an empty file.
        while (archive->tar.remaining_data > 0) {
            int n = mtar_read_data(&archive->tar, buffer, TAR_ARCHIVE_BUFFER_SIZE);
            // Zero is a failure too: data is still due, and going on without progress would loop
            // forever.
            if (n <= 0) {
                ok = false;
                break;
            }
            // Every byte must be stored: a short write (a full card) is a failed file.
            if (storage_file_write(out, buffer, uint32_t(n)) != uint32_t(n)) {
                ok = false;
                break;
            }
        }
        // The close stands first so that it runs even after a failed copy, and its own failure
        // fails the file.
        ok = storage_file_close(out) && ok;
    }
    storage_file_free(out);
    free(buffer);
    return ok;
}

// Returning 0 moves on to the next entry, also for skipped ones; -1 ends the walk and makes the
// unpack return false.
int tar_archive_unpack_entry(mtar_t* tar, const mtar_header_t* header, void* param) {
    (void)tar;
    TarArchiveDirectoryOpParams* op = static_cast<TarArchiveDirectoryOpParams*>(param);
    TarArchive* archive = op->archive;
    const char* name = tar_archive_strip_dot_slash(header->name);
    bool is_directory = header->type == MTAR_TDIR;

    // Tested before the filter, so the filter is not asked about the root and no warning is logged
    // for it.
    if (name[0] == '\0' || strcmp(name, "/") == 0) {
        return 0; // the archive's own root ("/", or "./" of a whole folder)
    }
    if ((archive->unpack_cb != NULL &&
         !archive->unpack_cb(name, is_directory, archive->unpack_cb_context)) ||
        tar_archive_name_leaves_folder(name)) {
        TOVU_LOG_W(TAG, "filter: skipping entry \"%s\"", name);
        return 0;
    }

    // Folder names do not go through the converter, so one that changes the folder part of a
    // file's name needs that folder to exist already. A folder that is already there counts as
    // made.
    if (is_directory) {
        TovuString* path = tovu_string_alloc();
        path_concat(op->work_dir, name, path);
        bool made = storage_simply_mkdir(archive->storage, tovu_string_get_cstr(path));
        tovu_string_free(path);
        return made ? 0 : -1;
    }
    if (header->type != MTAR_TREG) {
        TOVU_LOG_W(TAG, "not extracting unsupported type \"%s\"", name);
        return 0;
    }

    TOVU_LOG_D(TAG, "Extracting %u bytes to '%s'", unsigned(header->size), name);
    TovuString* converted = tovu_string_alloc_set_str(name);
    // The converter gets the whole relative name, "pkg/a.bin" and not just "a.bin"; the filter saw
    // it unconverted.
    if (op->converter != NULL) {
        op->converter(converted);
    }
    TovuString* path = tovu_string_alloc();
    path_concat(op->work_dir, tovu_string_get_cstr(converted), path);
    bool ok = tar_archive_extract_file(archive, tovu_string_get_cstr(path));
    tovu_string_free(path);
    tovu_string_free(converted);
    return ok ? 0 : -1;
}

} // namespace

TarArchive* tar_archive_alloc(Storage* storage) {
    tovu_check(storage != NULL);
    // Zeroed memory means not open (`tar.read` is NULL) and no filter.
    TarArchive* archive = static_cast<TarArchive*>(calloc(1, sizeof(TarArchive)));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    tovu_check(archive != NULL);
    // Closing comes first because the close callback still uses the File freed below.
    if (tar_archive_is_open(archive)) {
        mtar_close(&archive->tar);
    }
    storage_file_free(archive->stream);
    free(archive);
}

TarOpenMode tar_archive_get_mode_for_path(const char* path) {
    tovu_check(path != NULL);
    TovuString* p = tovu_string_alloc_set_str(path);
    char ext[8] = {};
    path_extract_extension(p, ext, sizeof ext);
    tovu_string_free(p);
    // The extension includes its dot and case matters: "a.THS" and "a.thss" both open as plain
    // archives.
    return strcmp(ext, ".ths") == 0 ? TarOpenModeReadHeatshrink : TarOpenModeRead;
}

// After false the archive is still not open, so another open may be tried on it.
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    tovu_check(archive != NULL);
    tovu_check(path != NULL);
    tovu_check(!tar_archive_is_open(archive));
    File* file = archive->stream;
    switch (mode) {
        case TarOpenModeRead:
            if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
                return false;
            }
            tar_archive_start(archive, plain_read, plain_write, plain_seek, plain_close, file);
            return true;
        case TarOpenModeWrite:
            if (!storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
                return false;
            }
            tar_archive_start(archive, plain_read, plain_write, plain_seek, plain_close, file);
            return true;
        case TarOpenModeReadHeatshrink:
            break;
        default:
            return false;
    }

    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        return false;
    }
    uint8_t header[HEATSHRINK_HEADER_SIZE];
    uint32_t magic = 0;
    bool valid = storage_file_read(file, header, sizeof header) == sizeof header;
    CompressConfigHeatshrink config = {};
    if (valid) {
        // Built by shifts, so the result does not depend on the processor's byte order: header[0],
        // 0x48, lands in the lowest byte.
        magic = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                uint32_t(header[3]) << 24;
        // Both are base-2 logarithms: 12 means a 4096-byte window, 4 a 16-byte lookahead.
        config.window_sz2 = header[5];
        config.lookahead_sz2 = header[6];
        config.input_buffer_sz = TAR_ARCHIVE_BUFFER_SIZE;
        // No decoder exists outside these sizes: such a file is not an archive of ours.
        valid = magic == HEATSHRINK_MAGIC && compress_config_heatshrink_is_valid(&config);
    }
    if (!valid) {
        // Left open, the file would stay in use and could not be opened for writing elsewhere.
        storage_file_close(file);
        return false;
    }
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(calloc(1, sizeof(HeatshrinkStream)));
    hs->heatshrink_config = config;
    hs->stream = file;
    // The header read left the file at byte 7, where the compressed data starts, so no seek is
    // needed.
    hs->decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &hs->heatshrink_config,
                                                heatshrink_source, file);
    tar_archive_start(archive, heatshrink_read, NULL, heatshrink_seek, heatshrink_close, hs);
    return true;
}

void tar_archive_set_file_callback(TarArchive* archive, TarArchiveFileCallback callback,
                                   void* context) {
    tovu_check(archive != NULL);
    // May be called before or after opening, as opening leaves both fields alone. NULL removes the
    // filter; the context must last until the unpack ends.
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

// The destination folder itself is not created here, so callers make it beforehand.
bool tar_archive_unpack_to(TarArchive* archive, const char* destination,
                           TarArchiveNameConverter converter) {
    tovu_check(archive != NULL);
    tovu_check(destination != NULL);
    tovu_check(tar_archive_is_open(archive));
    TOVU_LOG_I(TAG, "Restoring '%s'", destination);
    TarArchiveDirectoryOpParams op = {archive, destination, converter};
    return mtar_foreach(&archive->tar, tar_archive_unpack_entry, &op) == MTAR_ESUCCESS;
}
