/**
 * @file tovu_hal_power.h
 * The sleep inhibitor ("insomnia") that the kernel's idle hook reads.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    volatile uint8_t insomnia; /**< active sleep-inhibit requests */
} TovuHalPower;

void tovu_hal_power_insomnia_enter(void);
void tovu_hal_power_insomnia_exit(void);
bool tovu_hal_power_sleep_available(void);

/** Resets the microcontroller; never returns. */
__attribute__((noreturn)) void tovu_hal_power_reset(void);

#ifdef __cplusplus
}
#endif
