/**
 * @file tovu_hal_display_power.h
 * The front display's power pin (PB12): it switches the display's supply and senses its
 * power-good, and its level changes raise the pin's external-interrupt line.
 */
#pragma once

#include <stdbool.h>

#include "tovu_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Interrupt on both edges with pull-up (the line follows the pin), then push-pull output. */
void tovu_hal_display_power_pin_init(void);
/** The pin's input level. */
bool tovu_hal_display_power_pin_read(void);
/** Installs the line's callback (and unmasks the line). */
void tovu_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context);
void tovu_hal_display_power_pin_interrupt_enable(void);
/** Masks the line and clears its pending flags. */
void tovu_hal_display_power_pin_interrupt_disable(void);
void tovu_hal_display_power_enable(void);
void tovu_hal_display_power_disable(void);

#ifdef __cplusplus
}
#endif
