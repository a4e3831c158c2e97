/**
 * @file tovu_hal_os.h
 * The kernel's hooks on this board: the system tick and the tick-less idle.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void tovu_hal_os_init(void);
/** Passes a tick to the kernel once the scheduler runs (earlier ticks are dropped). */
void tovu_hal_os_tick(void);
/** The system tick exception. */
void TovuSysTick_Handler(void);

#ifdef __cplusplus
}
#endif
