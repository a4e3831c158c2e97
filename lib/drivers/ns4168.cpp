/*
 * Drives the amplifier's control pin through the port's set and reset registers. ns4168_init makes
 * the pin an output, so it must run before ns4168_power_on. Each power-on starts from a shutdown,
 * so edges from an earlier setting don't count.
 */
#include "ns4168.h"

#include "tovu_hal_cortex.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

#include <stdlib.h>

namespace {

constexpr uint32_t kShutdownUs = 120; // low for longer than the amplifier's shutdown time
constexpr uint32_t kPulseUs = 5;      // each half of a mode pulse
constexpr uint32_t kSettlingMs = 10;

void pin_high(const GpioPin* pin) {
    pin->port->BSRR = pin->pin;
}

void pin_low(const GpioPin* pin) {
    pin->port->BRR = pin->pin;
}

} // namespace

NS4168* ns4168_alloc(const GpioPin* pin) {
    tovu_check(pin != NULL);
    NS4168* handle = (NS4168*)malloc(sizeof(NS4168));
    tovu_check(handle != NULL);
    handle->gpio_pin = pin;
    return handle;
}

void ns4168_init(NS4168* handle) {
    tovu_check(handle != NULL);
    // Level first, mode second: the pin doesn't drive high when the output turns on.
    pin_low(handle->gpio_pin);
    tovu_hal_gpio_init_simple(handle->gpio_pin, GpioModeOutputPushPull);
}

void ns4168_power_on(NS4168* handle, Ns4168Hpf hpf) {
    tovu_check(handle != NULL);
    const GpioPin* pin = handle->gpio_pin;
    pin_low(pin);
    tovu_hal_cortex_delay_us(kShutdownUs);
    pin_high(pin);
    // The rise above is the first edge, so Ns4168Hpf_40Hz (3) loops twice.
    for (unsigned i = 1; i < (unsigned)hpf; i++) {
        tovu_hal_cortex_delay_us(kPulseUs);
        pin_low(pin);
        tovu_hal_cortex_delay_us(kPulseUs);
        pin_high(pin);
    }
    tovu_delay_ms(kSettlingMs);
}

void ns4168_power_off(NS4168* handle) {
    tovu_check(handle != NULL);
    pin_low(handle->gpio_pin);
}
