/**
 * @file ns4168.h
 * The NS4168 class-D amplifier, switched and set by pulses on one control pin: the number of
 * rising edges after a shutdown picks its high-pass corner.
 */
#pragma once

#include <stdint.h>

#include "tovu_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const GpioPin* gpio_pin;
} NS4168;

typedef enum __attribute__((packed)) {
    Ns4168Hpf_28Hz = 1,
    Ns4168Hpf_40Hz = 3,
    Ns4168Hpf_65Hz = 4,
    Ns4168Hpf_120Hz = 5,
    Ns4168Hpf_240Hz = 6,
    Ns4168Hpf_458Hz = 7,
    Ns4168Hpf_910Hz = 8,
    Ns4168Hpf_1820Hz = 9,
    Ns4168Hpf_3500Hz = 10,
    Ns4168Hpf_6600Hz = 11,
    Ns4168Hpf_20Hz = 12,
} Ns4168Hpf;

/** A new amplifier object on `pin` (never freed). */
NS4168* ns4168_alloc(const GpioPin* pin);
/** Control pin low, then a push-pull output. */
void ns4168_init(NS4168* handle);
/** A shutdown, then `hpf` pulses and 10 ms of settling. */
void ns4168_power_on(NS4168* handle, Ns4168Hpf hpf);
/** Control pin low: the amplifier shuts down. */
void ns4168_power_off(NS4168* handle);

#ifdef __cplusplus
}
#endif
