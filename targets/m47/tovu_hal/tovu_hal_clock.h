/**
 * @file tovu_hal_clock.h
 * The chip's clock tree: the reset clock recorded early, then the 16 MHz crystal and PLL1 to a
 * 160 MHz system clock, and the kernel clocks of the card and audio interfaces.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    TovuHalClockHwSdMmc12 = 0,
    TovuHalClockHwSAI1 = 1,
} TovuHalClockHW;

/** Records the 4 MHz reset clock and runs the system tick for 1 ms without its interrupt. */
void tovu_hal_clock_init_early(void);

/** Nothing to undo. */
void tovu_hal_clock_deinit_early(void);

/** HSE and PLL1 at 160 MHz, bus prescalers, tick interrupt, HSI16 and MSIK; logs "Init OK". */
void tovu_hal_clock_init(void);

/** Kernel clock of the card interface or SAI1 in Hz; only the configuration of the set-up is
 *  known (anything else halts). */
uint32_t tovu_hal_clock_get_freq(TovuHalClockHW hw);

#ifdef __cplusplus
}
#endif
