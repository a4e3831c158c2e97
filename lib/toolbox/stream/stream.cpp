/*
 * Forwards each generic call to the stream's own operation table, and builds rewinding and copying
 * from those calls alone, so they work between different kinds of stream. A copy starts at the
 * current position of both streams and moves both on; the full copy rewinds them first.
 */
#include "stream.h"

#include "tovu/core/check.h"

#include <stdlib.h>

namespace {

// The operations fetch their table here, so the null checks come before a slot is called.
const StreamVTable& vtable(Stream* stream) {
    tovu_check(stream != nullptr && stream->vtable != nullptr);
    return *stream->vtable;
}

} // namespace

void stream_free(Stream* stream) {
    vtable(stream).free(stream);
}

bool stream_eof(Stream* stream) {
    return vtable(stream).eof(stream);
}

void stream_clean(Stream* stream) {
    vtable(stream).clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    return vtable(stream).seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    return vtable(stream).tell(stream);
}

size_t stream_size(Stream* stream) {
    return vtable(stream).size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return vtable(stream).write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t count) {
    return vtable(stream).read(stream, data, count);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                              const void* context) {
    return vtable(stream).delete_and_insert(stream, delete_size, write_cb, context);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

size_t stream_copy(Stream* from, Stream* to, size_t size) {
    tovu_check(from != nullptr && to != nullptr);
    // From the heap: the card's DMA reaches it, and a caller's stack stays small
    uint8_t* buffer = static_cast<uint8_t*>(malloc(STREAM_COPY_CHUNK_SIZE));
    tovu_check(buffer != nullptr);
    size_t copied = 0;
    while (copied < size) {
        size_t chunk = size - copied < STREAM_COPY_CHUNK_SIZE ? size - copied
                                                              : STREAM_COPY_CHUNK_SIZE;
        // A short pass is not counted, although the positions may have moved. When 1200 bytes are
        // asked and 600 are left, the first pass copies 512, the second reads only 88, and 512 is
        // returned with those 88 unwritten.
        if (stream_read(from, buffer, chunk) != chunk) break;
        if (stream_write(to, buffer, chunk) != chunk) break;
        copied += chunk;
    }
    free(buffer);
    return copied;
}

size_t stream_copy_full(Stream* from, Stream* to) {
    if (!stream_rewind(from) || !stream_rewind(to)) return 0;
    // The target is rewound but not cleaned, so a caller that wants no old bytes after the copy
    // cleans it first.
    return stream_copy(from, to, stream_size(from));
}
