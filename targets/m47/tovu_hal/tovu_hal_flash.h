/**
 * @file tovu_hal_flash.h
 * The flash controller: the one-time option-byte fix of the first start (the PA15 pull-up,
 * which would load the USB-C CC1 line) and programming of the one-time-programmable area.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The OTP area: 512 bytes, programmed in 16-byte quad-words, each once (erased: 0xFF). */
#define TOVU_HAL_FLASH_OTP_START_ADDRESS 0x0BFA0000UL
#define TOVU_HAL_FLASH_OTP_SIZE 512UL

/**
 * When the option bit that enables the PA15 pull-up is set: clears it and reloads the option
 * bytes, which resets the chip (so a new chip resets once at its first start). Otherwise nothing.
 */
void tovu_hal_flash_init(void);

/** Unlocks the control register (which must be locked): halts when it stays locked. */
void tovu_hal_flash_unlock(void);

/** Locks the control register. */
void tovu_hal_flash_lock(void);

/** Unlocks the option bytes (the flash unlocked, the option bytes locked): halts when not. */
void tovu_hal_flash_ob_unlock(void);

/**
 * Programs `length` bytes of `data` into the OTP area at `address` (a multiple of 16), the last
 * quad-word padded with 0xFF. The request must lie inside the area (halts otherwise). False,
 * with nothing written, when a quad-word it touches is not blank.
 */
bool tovu_hal_flash_program_otp(uint32_t address, const void* data, size_t length);

#ifdef __cplusplus
}
#endif
