/**
 * @file tovu_hal_random.h
 * The hardware random-number generator, shared by every thread through one lock.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Bus clock of the generator, its kernel clock from HSI48 (started when it is not running),
 * the lock, and the C library's generator seeded with one hardware random word.
 */
void tovu_hal_random_init(void);

/** One 32-bit random word (under the lock, with the generator on only for the read). */
uint32_t tovu_hal_random_get(void);

/** Fills `len` bytes (at least one) of `buf`, four bytes a read, the last read truncated. */
void tovu_hal_random_fill_buf(uint8_t* buf, uint32_t len);

/**
 * One word from the generator, which must be on: clock errors and seed errors are cleared (a
 * seed error discards 12 words) until a word is ready. A generator that stays in error or never
 * gets ready within 100 ms halts the system with a message that says which.
 */
uint32_t tovu_hal_random_read_rng(void);

#ifdef __cplusplus
}
#endif
