/**
 * @file md5_calc.h
 * MD5 over data read in pieces, with the TLS library's MD5, and its text form.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Bytes of one read of the checksum helpers. */
#define MD5_CALC_PIECE_SIZE 512

/**
 * A source of data: reads up to `size` bytes into `buffer` and returns how many it read (0 at
 * the end); sets `*error` on a failed read.
 */
typedef size_t (*Md5CalcRead)(void* context, uint8_t* buffer, size_t size, bool* error);

/**
 * Hashes what `read` gives, MD5_CALC_PIECE_SIZE bytes a read, until it returns 0 bytes or
 * reports an error. False on a read error (the digest is then not written).
 */
bool md5_calc_pieces(Md5CalcRead read, void* context, uint8_t output[16]);

/** The 16 digest bytes as 32 lowercase hexadecimal digits. */
void md5_digest_to_string(const uint8_t digest[16], TovuString* out);

#ifdef __cplusplus
}
#endif
