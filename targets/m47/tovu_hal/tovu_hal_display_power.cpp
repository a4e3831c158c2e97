/*
 * Drives the display's supply and senses it through one pin. Initialisation must precede attaching
 * the callback: configuring an output shuts down a line that is already unmasked, and its edge
 * triggers with it.
 */
#include "tovu_hal_display_power.h"

#include "tovu_hal_resources.h"

void tovu_hal_display_power_pin_init(void) {
    tovu_hal_gpio_init(&gpio_front_display_power_en, GpioModeInterruptRiseFall, GpioPullUp,
                       GpioSpeedLow);
    // As an output the pin still drives its line: switching the supply raises the interrupt.
    tovu_hal_gpio_init(&gpio_front_display_power_en, GpioModeOutputPushPull, GpioPullUp,
                       GpioSpeedLow);
}

bool tovu_hal_display_power_pin_read(void) {
    // The input register shows the real level on the pin, even while it is an output.
    return (gpio_front_display_power_en.port->IDR & gpio_front_display_power_en.pin) != 0;
}

void tovu_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context) {
    tovu_hal_gpio_add_int_callback(&gpio_front_display_power_en, callback, context);
}

void tovu_hal_display_power_pin_interrupt_enable(void) {
    tovu_hal_gpio_enable_int_callback(&gpio_front_display_power_en);
}

void tovu_hal_display_power_pin_interrupt_disable(void) {
    tovu_hal_gpio_disable_int_callback(&gpio_front_display_power_en);
}

void tovu_hal_display_power_enable(void) {
    // BSRR and BRR change just the pins written as one, so no critical section is needed.
    gpio_front_display_power_en.port->BSRR = gpio_front_display_power_en.pin;
}

void tovu_hal_display_power_disable(void) {
    gpio_front_display_power_en.port->BRR = gpio_front_display_power_en.pin;
}
