/*
 * Counts the requests that inhibit sleep, and resets the microcontroller or the co-processor. Each
 * enter needs one matching exit, since sleep is available only at a count of zero. The count
 * changes inside a critical section so that concurrent callers lose no update.
 */
#include "tovu_hal_power.h"

#include "tovu_hal_cortex.h"
#include "tovu_hal_resources.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

static TovuHalPower tovu_hal_power = {.insomnia = 0};

void tovu_hal_power_insomnia_enter(void) {
    TOVU_CRITICAL_ENTER();
    // A wrap from 255 to 0 would report sleep as available with requests still active.
    tovu_check(tovu_hal_power.insomnia < UINT8_MAX);
    tovu_hal_power.insomnia = (uint8_t)(tovu_hal_power.insomnia + 1U);
    TOVU_CRITICAL_EXIT();
}

void tovu_hal_power_insomnia_exit(void) {
    TOVU_CRITICAL_ENTER();
    tovu_check(tovu_hal_power.insomnia > 0U);
    tovu_hal_power.insomnia = (uint8_t)(tovu_hal_power.insomnia - 1U);
    TOVU_CRITICAL_EXIT();
}

bool tovu_hal_power_sleep_available(void) {
    return tovu_hal_power.insomnia == 0U;
}

void tovu_hal_power_reset(void) {
    tovu_hal_cortex_system_reset();
}

void tovu_hal_power_reset_917(bool to_dfu) {
    const GpioPin* boot = &gpio_917_swo;
    const GpioPin* reset = &gpio_917_rst;
    // Both output latches go high before the pins become outputs, so neither line dips low at the
    // switch.
    boot->port->BSRR = boot->pin;
    reset->port->BSRR = reset->pin;
    tovu_hal_gpio_init_simple(boot, GpioModeOutputPushPull);
    tovu_hal_gpio_init_simple(reset, GpioModeOutputPushPull);
    if (to_dfu) {
        boot->port->BRR = boot->pin; // the co-processor starts its boot loader
    }
    reset->port->BRR = reset->pin;
    tovu_delay_ms(20);
    reset->port->BSRR = reset->pin;
    if (to_dfu) {
        tovu_delay_ms(150); // the boot pin stays low while the boot loader starts
    }
    tovu_hal_gpio_init_simple(boot, GpioModeAnalog);
    tovu_hal_gpio_init_simple(reset, GpioModeAnalog);
}
