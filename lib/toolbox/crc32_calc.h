/**
 * @file crc32_calc.h
 * CRC-32 (the reflected polynomial 0xEDB88320, as in zlib).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Continues a CRC over `length` bytes: pass 0 to start, or the previous result to go on over
 * the next buffer. Four bits at a time from a 16-entry table.
 */
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t length);

#ifdef __cplusplus
}
#endif
