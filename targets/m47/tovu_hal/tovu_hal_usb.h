/**
 * @file tovu_hal_usb.h
 * The USB high-speed PHY and controller set-up, and the controller's interrupt slot.
 */
#pragma once

#include "tovu_hal_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

/** PHY clock and supply, D+ and D- pins, controller clocks, VBUS taken as valid. */
void tovu_hal_usb_init(void);
/** Installs the controller's interrupt routine at normal priority. */
void tovu_hal_usb_set_irq(TovuHalInterruptISR isr, void* context);

#ifdef __cplusplus
}
#endif
