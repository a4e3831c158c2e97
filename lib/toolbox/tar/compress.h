/**
 * @file compress.h
 * Stream decompression: a heatshrink stream pulled from a source callback and delivered in
 * exact amounts, moving forward only (or rewound to its start).
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CompressTypeHeatshrink = 0,
} CompressType;

typedef struct {
    uint16_t window_sz2;
    uint16_t lookahead_sz2;
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

/** Reads up to `size` bytes of compressed input into `buffer`; 0 at its end. */
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

/** True when a heatshrink decoder exists for the window and lookahead (window 4 to 15,
 * lookahead 3 to window - 1) and the input buffer is not empty. */
bool compress_config_heatshrink_is_valid(const CompressConfigHeatshrink* config);

/** A decoder over the source; the configuration must be valid (a contract). */
CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
                                                     CompressIoCallback source, void* context);
void compress_stream_decoder_free(CompressStreamDecoder* decoder);

/** True only when exactly `size` bytes were produced. */
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* buffer, size_t size);

/** Moves forward to the absolute output position by reading and dropping; a position behind
 * the current one is a contract violation (rewind first). */
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, uint64_t position);

/** Back to the start of the output: the decoder, its input and its position start over (the
 * caller has moved the source back to the stream's start). */
bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder);

uint64_t compress_stream_decoder_tell(CompressStreamDecoder* decoder);

#ifdef __cplusplus
}
#endif
