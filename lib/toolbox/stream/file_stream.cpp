/*
 * Implements the stream operations over one storage file. Most are short calls on the file handle;
 * seeking adds clamping, and replacing bytes in the middle rebuilds the file. Callers reach the
 * operations through the table, and file_stream turns the generic pointer back into the file
 * stream. A new stream has to be opened before its data is used, and stream_free ends it.
 * Replacing bytes opens a second file stream on the same storage as scratch space and copies
 * between the two with the generic calls.
 */
#include "file_stream.h"

#include "tovu/core/check.h"
#include "tovu/core/tovu_string.h"

#include <stdlib.h>

namespace {

constexpr const char* kScratchFolder = "/ext";
constexpr const char* kScratchName = ".scratch";
constexpr const char* kScratchExtension = ".pad";
constexpr uint8_t kScratchNameLimit = 255;

struct FileStream {
    // Must stay the first member: its address is then also the address of the whole object, which
    // the cast in file_stream relies on.
    Stream stream_base;
    Storage* storage;
    File* file;
};

// Declared ahead because the operations need it, while its own check needs the table that lists
// those operations.
FileStream* file_stream(Stream* stream);

void file_stream_free(Stream* stream) {
    FileStream* self = file_stream(stream);
    storage_file_free(self->file);
    free(self);
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(file_stream(stream)->file);
}

bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_stream(stream)->file;
    // The sums use 64 bits so that a target outside the file shows up instead of wrapping. With a
    // size of 100, offset -120 from the end gives -20 and moves to 0, and offset 5 gives 105 and
    // moves to 100; both return false. A target equal to the size is allowed.
    int64_t position = int64_t(uint32_t(storage_file_tell(file)));
    int64_t size = int64_t(uint32_t(storage_file_size(file)));
    int64_t target;
    switch (offset_type) {
        case StreamOffsetFromStart:
            target = offset;
            break;
        case StreamOffsetFromEnd:
            target = size + offset;
            break;
        case StreamOffsetFromCurrent:
            target = position + offset;
            break;
        default:
            storage_file_seek(file, 0, true);
            return false;
    }
    if (target < 0) {
        storage_file_seek(file, 0, true);
        return false;
    }
    if (target > size) {
        storage_file_seek(file, uint32_t(size), true);
        return false;
    }
    return storage_file_seek(file, uint32_t(target), true);
}

size_t file_stream_tell(Stream* stream) {
    return uint32_t(storage_file_tell(file_stream(stream)->file));
}

size_t file_stream_size(Stream* stream) {
    return uint32_t(storage_file_size(file_stream(stream)->file));
}

void file_stream_clean(Stream* stream) {
    File* file = file_stream(stream)->file;
    // The position is set first because the truncation takes no length and cuts at the position.
    storage_file_seek(file, 0, true);
    storage_file_truncate(file);
}

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream(stream)->file, data, uint32_t(size));
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t count) {
    return storage_file_read(file_stream(stream)->file, data, uint32_t(count));
}

// Rewrites the stream through the scratch stream: the bytes before the position, what the
// callback writes, the bytes after the deleted ones; then copies it all back.
bool rewrite_through(Stream* stream, Stream* scratch, size_t delete_size, StreamWriteCB write_cb,
                     const void* context) {
    size_t position = stream_tell(stream);
    size_t size = stream_size(stream);
    if (!stream_rewind(stream)) return false;
    if (stream_copy(stream, scratch, position) != position) return false;
    // Comparing with the bytes left avoids a sum that could overflow. With 10 bytes, position 4, 3
    // to delete and 2 to insert, a head of 4, the 2 new bytes and a tail of 3 make 9 in the
    // scratch file, and the position ends at 6. A delete_size of 100 would be cut to 6, leaving no
    // tail.
    size_t deleted = delete_size < size - position ? delete_size : size - position;
    size_t tail = size - position - deleted;
    // The callback writes to the scratch stream, not to the original, and must leave the position
    // after its last byte, since the tail is written from there.
    if (write_cb != nullptr && !write_cb(scratch, context)) return false;
    size_t inserted_end = stream_tell(scratch);
    if (!stream_seek(stream, int32_t(deleted), StreamOffsetFromCurrent)) return false;
    if (stream_copy(stream, scratch, tail) != tail) return false;
    if (!stream_rewind(stream) || !stream_rewind(scratch)) return false;
    size_t total = stream_size(scratch);
    if (stream_copy(scratch, stream, total) != total) return false;
    // Needed when the result is shorter than before: 9 bytes copied back over 10 would leave the
    // old last byte behind.
    if (!storage_file_truncate(file_stream(stream)->file)) return false;
    return stream_seek(stream, int32_t(inserted_end), StreamOffsetFromStart);
}

bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                                   const void* context) {
    FileStream* self = file_stream(stream);
    TovuString* name = tovu_string_alloc();
    bool result = false;
    if (storage_get_next_filename(self->storage, kScratchFolder, kScratchName, kScratchExtension,
                                  name, kScratchNameLimit)) {
        TovuString* path = tovu_string_alloc_printf("%s/%s%s", kScratchFolder,
                                                    tovu_string_get_cstr(name), kScratchExtension);
        Stream* scratch = file_stream_alloc(self->storage);
        // Only a scratch file this call made is removed afterwards
        if (file_stream_open(scratch, tovu_string_get_cstr(path), FSAM_READ_WRITE,
                             FSOM_CREATE_NEW)) {
            result = rewrite_through(stream, scratch, delete_size, write_cb, context);
            // Freeing closes the scratch file before its path is removed.
            stream_free(scratch);
            storage_common_remove(self->storage, tovu_string_get_cstr(path));
        } else {
            stream_free(scratch);
        }
        tovu_string_free(path);
    }
    tovu_string_free(name);
    return result;
}

const StreamVTable file_stream_vtable = {
    file_stream_free,  file_stream_eof,   file_stream_clean,
    file_stream_seek,  file_stream_tell,  file_stream_size,
    file_stream_write, file_stream_read,  file_stream_delete_and_insert,
};

FileStream* file_stream(Stream* stream) {
    // The table's address marks the kind of stream, so a stream of another kind halts here instead
    // of being cast.
    tovu_check(stream != nullptr && stream->vtable == &file_stream_vtable);
    return reinterpret_cast<FileStream*>(stream);
}

} // namespace

extern "C" {

Stream* file_stream_alloc(Storage* storage) {
    tovu_check(storage != nullptr);
    FileStream* self = static_cast<FileStream*>(malloc(sizeof(FileStream)));
    tovu_check(self != nullptr);
    self->stream_base.vtable = &file_stream_vtable;
    self->storage = storage;
    self->file = storage_file_alloc(storage);
    return &self->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                      FS_OpenMode open_mode) {
    return storage_file_open(file_stream(stream)->file, path, access_mode, open_mode);
}

FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(file_stream(stream)->file);
}

} // extern "C"
