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

/** Resets the Wi-Fi/Bluetooth co-processor into its application, or (to_dfu) into its boot
 * loader; blocks for 20 ms (170 ms for the boot loader) and leaves both pins analog. */
void tovu_hal_power_reset_917(bool to_dfu);

#ifdef __cplusplus
}
#endif
