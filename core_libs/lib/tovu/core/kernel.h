/**
 * @file kernel.h
 * Critical sections, the kernel tick and delays.
 */
#pragma once

#include "tovu/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t isrm;       /**< mask saved when entered from an interrupt or with interrupts masked */
    bool from_isr;       /**< entered from an interrupt or with interrupts masked */
    bool kernel_running; /**< entered the kernel's critical section */
} __TovuCriticalInfo;

__TovuCriticalInfo __tovu_critical_enter(void);
void __tovu_critical_exit(__TovuCriticalInfo info);

/** Runs the following block inside the runtime's critical section. */
#define TOVU_CRITICAL_ENTER() __TovuCriticalInfo __tovu_critical_info = __tovu_critical_enter()
#define TOVU_CRITICAL_EXIT() __tovu_critical_exit(__tovu_critical_info)

/** True in an interrupt; false before the scheduler starts; otherwise true when masked. */
bool tovu_kernel_is_irq_or_masked(void);

/** The scheduler runs. */
bool tovu_kernel_is_running(void);

/** 1000: one tick per millisecond. */
uint32_t tovu_kernel_get_tick_frequency(void);

/** The kernel tick count (interrupt-safe). */
uint32_t tovu_get_tick(void);

/** Ticks since the kernel started, counting the wraps of the 32-bit tick (every 49.7 days);
 *  threads only (halts in an interrupt or when masked). */
uint64_t tovu_get_tick64(void);

/** Ticks for a duration in milliseconds (the identity). */
uint32_t tovu_ms_to_ticks(uint32_t milliseconds);

/** Sleeps that many ticks (0 yields). Halts in an interrupt, when masked or in the idle task. */
void tovu_delay_tick(uint32_t ticks);

/** Sleeps at least `milliseconds` (spins before the scheduler runs, in interrupts, masked). */
void tovu_delay_ms(uint32_t milliseconds);

/** Spin-waits through the hardware layer's microsecond delay. */
void tovu_delay_us(uint32_t microseconds);

#ifdef __cplusplus
}
#endif
