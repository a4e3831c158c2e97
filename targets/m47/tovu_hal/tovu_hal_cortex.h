/**
 * @file tovu_hal_cortex.h
 * Core timing on the cycle counter, resets and the jump into another image.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A cycle-counter timeout: made at `start`, lasting `value` cycles. */
typedef struct {
    uint32_t start;
    uint32_t value;
} TovuHalCortexTimer;

typedef enum {
    TovuHalCortexJumpDFU = 0,   /**< the chip's system boot loader */
    TovuHalCortexJumpSRAM = 1,  /**< an image loaded at the start of RAM */
    TovuHalCortexJumpFlash = 2, /**< the start of flash */
} TovuHalCortexJumpType;

void tovu_hal_cortex_init_early(void);
uint32_t tovu_hal_cortex_instructions_per_microsecond(void);
void tovu_hal_cortex_delay_us(uint32_t microseconds);
TovuHalCortexTimer tovu_hal_cortex_timer_get(uint32_t timeout_us);
bool tovu_hal_cortex_timer_is_expired(TovuHalCortexTimer timer);
__attribute__((noreturn)) void tovu_hal_cortex_system_reset(void);
__attribute__((noreturn)) void tovu_hal_cortex_jump(TovuHalCortexJumpType type);
/** Loads the main stack pointer from the image's vector table and branches to its reset. */
__attribute__((noreturn)) void tovu_hal_cortex_switch(void* vector_table);
uint32_t tovu_hal_interrupt_get_time_in_isr_total(void);

/** What a bounded wait does when its hardware never gets ready. */
typedef enum {
    TovuHalWaitFailCrash = 0, /**< halts through the crash report with the text */
    TovuHalWaitFailFalse = 1, /**< returns false; the caller reports */
    TovuHalWaitFailLog = 2,   /**< logs the text as an error under the tag, returns false */
} TovuHalWaitFail;

typedef struct {
    TovuHalWaitFail fail;
    const char* text; /**< the crash or log text */
    const char* tag;  /**< the log tag (TovuHalWaitFailLog) */
} TovuHalWaitRule;

/** Applies a failed wait's rule (crash, nothing, or the log line). */
void tovu_hal_cortex_wait_failed(TovuHalWaitRule rule);

#ifdef __cplusplus
}

#include "chip/wait.h"

/** The crash rule, the false rule and the log rule of tovu_hal_cortex_wait. */
inline TovuHalWaitRule tovu_hal_wait_crash(const char* text) {
    return {TovuHalWaitFailCrash, text, nullptr};
}
inline TovuHalWaitRule tovu_hal_wait_false() {
    return {TovuHalWaitFailFalse, nullptr, nullptr};
}
inline TovuHalWaitRule tovu_hal_wait_log(const char* tag, const char* text) {
    return {TovuHalWaitFailLog, text, tag};
}

/** A limit on the cycle counter for the waits of one operation (any 32-bit timeout). */
typedef ChipWaitLimit TovuHalWaitLimit;

inline TovuHalWaitLimit tovu_hal_wait_limit_us(uint32_t timeout_us) {
    return chip_wait_limit_us(timeout_us);
}
inline TovuHalWaitLimit tovu_hal_wait_limit_ms(uint32_t timeout_ms) {
    return chip_wait_limit_ms(timeout_ms);
}

/**
 * The bounded wait of the hardware layer: polls `ready` until it holds or the limit on the cycle
 * counter is reached (in interrupts and before the scheduler too). True once ready; on timeout,
 * one last look, then the rule applies and the result is false. `ready` may do the work of a
 * step (move a byte when the peripheral takes one). Log rules must not be used inside a
 * critical section (the log drops formatted lines there): use the false rule and report after
 * it.
 */
template <typename Ready>
bool tovu_hal_cortex_wait(Ready ready, TovuHalWaitLimit& limit, TovuHalWaitRule rule) {
    if (chip_wait(ready, limit)) {
        return true;
    }
    tovu_hal_cortex_wait_failed(rule);
    return false;
}

template <typename Ready>
bool tovu_hal_cortex_wait(Ready ready, uint32_t timeout_us, TovuHalWaitRule rule) {
    TovuHalWaitLimit limit = tovu_hal_wait_limit_us(timeout_us);
    return tovu_hal_cortex_wait(ready, limit, rule);
}
#endif
