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

#ifdef __cplusplus
}
#endif
