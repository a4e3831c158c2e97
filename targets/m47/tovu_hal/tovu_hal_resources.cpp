// The board's pins and the early set-up of the GPIO ports and the external-interrupt lines.

#include "tovu_hal_resources.h"

#include "tovu_hal_bus.h"

#include <stm32u5xx.h>

// clang-format off
const GpioPin gpio_audio_en = {.port = GPIOC, .pin = 1U << 7};
// The same pin as gpio_audio_en, PC7: tovu_hal_power_reset_917 therefore drives that line too and
// leaves it analog.
const GpioPin gpio_917_swo = {.port = GPIOC, .pin = 1U << 7};
// The pin field is a bit mask, not a pin number: pin 10 is 0x400. Code such as
// tovu_hal_power_reset_917 writes it straight to BSRR and BRR.
const GpioPin gpio_i2s_sd = {.port = GPIOA, .pin = 1U << 10};
const GpioPin gpio_i2s_sck = {.port = GPIOA, .pin = 1U << 8};
const GpioPin gpio_i2s_fs = {.port = GPIOA, .pin = 1U << 9};
const GpioPin gpio_front_display_dclk_ospi_clk = {.port = GPIOB, .pin = 1U << 10};
const GpioPin gpio_front_display_le_ospi_d1 = {.port = GPIOB, .pin = 1U << 0};
const GpioPin gpio_front_display_sdi_ospi_d0 = {.port = GPIOB, .pin = 1U << 1};
const GpioPin gpio_front_display_gclk = {.port = GPIOB, .pin = 1U << 2};
const GpioPin gpio_front_display_scan_latch = {.port = GPIOA, .pin = 1U << 1};
const GpioPin gpio_front_display_scan_clk = {.port = GPIOB, .pin = 1U << 13};
const GpioPin gpio_front_display_scan_sdi = {.port = GPIOC, .pin = 1U << 1};
const GpioPin gpio_front_display_power_en = {.port = GPIOB, .pin = 1U << 12};
const GpioPin gpio_i2c_sda = {.port = GPIOB, .pin = 1U << 9};
const GpioPin gpio_i2c_scl = {.port = GPIOB, .pin = 1U << 8};
const GpioPin gpio_back_display_vcc_en = {.port = GPIOA, .pin = 1U << 0};
const GpioPin gpio_back_display_fr = {.port = GPIOC, .pin = 1U << 5};
const GpioPin gpio_back_display_dc = {.port = GPIOC, .pin = 1U << 4};
const GpioPin gpio_back_display_cs = {.port = GPIOA, .pin = 1U << 6};
const GpioPin gpio_back_display_spi_sclk = {.port = GPIOA, .pin = 1U << 5};
const GpioPin gpio_back_display_spi_sdin = {.port = GPIOA, .pin = 1U << 7};
const GpioPin gpio_ucpd_cc2 = {.port = GPIOB, .pin = 1U << 15};
// PA15 comes out of the chip's reset as the JTAG data input, and takes this role only once it is
// configured.
const GpioPin gpio_ucpd_cc1 = {.port = GPIOA, .pin = 1U << 15};
const GpioPin gpio_usb_dp = {.port = GPIOA, .pin = 1U << 12};
const GpioPin gpio_usb_dm = {.port = GPIOA, .pin = 1U << 11};
const GpioPin gpio_sd_card_cmd = {.port = GPIOD, .pin = 1U << 2};
const GpioPin gpio_sd_card_ck = {.port = GPIOC, .pin = 1U << 12};
const GpioPin gpio_sd_card_d3 = {.port = GPIOC, .pin = 1U << 11};
const GpioPin gpio_sd_card_d2 = {.port = GPIOC, .pin = 1U << 10};
const GpioPin gpio_sd_card_d1 = {.port = GPIOC, .pin = 1U << 9};
const GpioPin gpio_sd_card_d0 = {.port = GPIOC, .pin = 1U << 8};
const GpioPin gpio_bq25798_irq = {.port = GPIOC, .pin = 1U << 0};
const GpioPin gpio_917_irq = {.port = GPIOC, .pin = 1U << 6};
// Active low: tovu_hal_power_reset_917 pulls it down for 20 ms, drives it high again and then
// leaves it analog.
const GpioPin gpio_917_rst = {.port = GPIOA, .pin = 1U << 4};
const GpioPin gpio_usart2_rx = {.port = GPIOA, .pin = 1U << 3};
const GpioPin gpio_usart2_tx = {.port = GPIOA, .pin = 1U << 2};
// PB4, and PB3 on the next line, start as JTAG pins after the chip's reset until they are
// configured otherwise.
const GpioPin gpio_usart1_cts = {.port = GPIOB, .pin = 1U << 4};
const GpioPin gpio_usart1_rts = {.port = GPIOB, .pin = 1U << 3};
const GpioPin gpio_usart1_rx = {.port = GPIOB, .pin = 1U << 7};
const GpioPin gpio_usart1_tx = {.port = GPIOB, .pin = 1U << 6};
const GpioPin gpio_log_usart_rx = {.port = GPIOC, .pin = 1U << 2};
const GpioPin gpio_log_usart_tx = {.port = GPIOC, .pin = 1U << 3};
// clang-format on

namespace {

// The same level that the interrupt table gives a line of Normal priority: 10 minus 0.
constexpr uint32_t kExtiPriority = 10U;

// Start-up and hand-over both walk this list, so a port added here is covered by both.
const TovuHalBus kPortBuses[] = {TovuHalBusGPIOA, TovuHalBusGPIOB, TovuHalBusGPIOC, TovuHalBusGPIOD,
                                 TovuHalBusGPIOE, TovuHalBusGPIOF, TovuHalBusGPIOG, TovuHalBusGPIOH,
                                 TovuHalBusGPIOI, TovuHalBusGPIOJ};

} // namespace

// Has to run before any pin is configured, because a port's registers do not take writes while its
// clock is off. The interrupt lines are enabled only at the NVIC here; a pin's edge still raises
// nothing until its line is set up and unmasked in the EXTI.
void tovu_hal_resources_init_early(void) {
    for (TovuHalBus bus : kPortBuses) {
        tovu_hal_bus_enable(bus);
    }
    for (int line = 0; line < 16; ++line) {
        IRQn_Type irq = (IRQn_Type)(EXTI0_IRQn + line);
        // Set before the enable, since a line left at its reset priority of 0 would run at the
        // most urgent configurable level. The encoding follows the priority grouping in force at
        // this moment, with sub-priority 0.
        NVIC_SetPriority(irq, NVIC_EncodePriority(NVIC_GetPriorityGrouping(), kExtiPriority, 0U));
        NVIC_EnableIRQ(irq);
    }
}

// The ports are reset and their clocks off, but not held in reset: the next program finds them
// as out of the chip's reset.
void tovu_hal_resources_deinit_early(void) {
    // Only the ports are handed over; the EXTI lines enabled at start-up stay enabled in the NVIC.
    for (TovuHalBus bus : kPortBuses) {
        tovu_hal_bus_hand_over(bus);
    }
}
