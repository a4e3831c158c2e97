/**
 * @file stream.h
 * A byte stream behind a table of operations, so that copying, checksums, archive reading and
 * decompression work on any source. The file stream (file_stream.h) is the implementation over
 * the storage service's files.
 *
 * Every call checks that the stream is not null (a null stream halts the system) and calls its
 * operation. Failures are results: false, or fewer bytes than asked.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum __attribute__((packed)) {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

/** Writes the inserted bytes into `stream` during stream_delete_and_insert; false aborts it. */
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

/** The operations of one kind of stream, in slot order. */
typedef struct {
    void (*const free)(Stream* stream);
    bool (*const eof)(Stream* stream);
    void (*const clean)(Stream* stream);
    bool (*const seek)(Stream* stream, int32_t offset, StreamOffset offset_type);
    size_t (*const tell)(Stream* stream);
    size_t (*const size)(Stream* stream);
    size_t (*const write)(Stream* stream, const uint8_t* data, size_t size);
    size_t (*const read)(Stream* stream, uint8_t* data, size_t count);
    bool (*const delete_and_insert)(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                                    const void* context);
} StreamVTable;

struct Stream {
    const StreamVTable* vtable;
};

/** Frees the stream (a file stream closes its file first). */
void stream_free(Stream* stream);
/** True at the end of the data. */
bool stream_eof(Stream* stream);
/** Empties the stream. */
void stream_clean(Stream* stream);
/** Moves the position; false (with the position at the nearest end) when the target is outside
 *  the data. */
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
/** Bytes written. */
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
/** Bytes read (fewer at the end or on an error). */
size_t stream_read(Stream* stream, uint8_t* data, size_t count);
/**
 * Replaces, at the current position, up to `delete_size` bytes with what `write_cb` writes (no
 * callback: only deletes); the position ends after the inserted bytes.
 */
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                              const void* context);
/** Seeks to 0 from the start. */
bool stream_rewind(Stream* stream);

/** Bytes of one pass of stream_copy. */
#define STREAM_COPY_CHUNK_SIZE 512

/**
 * Copies `size` bytes from the position of `from` to that of `to`, STREAM_COPY_CHUNK_SIZE bytes a
 * pass, stopping at the first short read or short write. Returns the bytes of the whole passes.
 */
size_t stream_copy(Stream* from, Stream* to, size_t size);
/** Rewinds both and copies the whole of `from` (0 when a rewind fails). */
size_t stream_copy_full(Stream* from, Stream* to);

#ifdef __cplusplus
}
#endif
