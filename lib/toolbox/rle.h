/**
 * @file rle.h
 * Run-length encoding of screen frames over blocks of a fixed size (3 bytes for the front
 * display's RGB frame, 2 for the back display's packed grey frame).
 *
 * The encoding is a sequence of runs: a byte c below 0x80 followed by one block that repeats c
 * times, or a byte c of 0x80 or more followed by c - 0x80 blocks as they are. Runs of three or
 * more equal blocks repeat; other blocks go into literal runs, which end before five equal
 * blocks in a row. A run holds at most 127 blocks. Bytes after the last whole block are not
 * encoded.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Encodes `src_len` bytes into `dst`. True with `*dst_len` bytes written; false with
 * `*dst_len` 0 when the encoding would reach `dst_capacity` bytes. The buffers must exist and
 * `dst_capacity` must exceed `src_len` (contract checks).
 */
bool rle_compress(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_capacity,
                  size_t block_size, size_t* dst_len);

#ifdef __cplusplus
}
#endif
