// The order of the board's start: each step is its driver's entry point.

#include "tovu_hal.h"

#include "tovu_hal_bus.h"
#include "tovu_hal_clock.h"
#include "tovu_hal_cortex.h"
#include "tovu_hal_dma.h"
#include "tovu_hal_flash.h"
#include "tovu_hal_i2c.h"
#include "tovu_hal_interrupt.h"
#include "tovu_hal_mpu.h"
#include "tovu_hal_nvm.h"
#include "tovu_hal_os.h"
#include "tovu_hal_random.h"
#include "tovu_hal_resources.h"
#include "tovu_hal_rtc.h"
#include "tovu_hal_sai.h"
#include "tovu_hal_sdmmc.h"
#include "tovu_hal_serial_control.h"
#include "tovu_hal_spi.h"
#include "tovu_hal_usb.h"

// Brings the board up in two stages and takes the early one down again before another image runs.
// The early stage puts the APB blocks in reset with their clocks off, the state from which the
// full stage's drivers can enable them.
void tovu_hal_init_early(void) {
    tovu_hal_cortex_init_early();
    tovu_hal_clock_init_early();
    tovu_hal_bus_init_early();
    tovu_hal_dma_init_early();
    tovu_hal_resources_init_early();
    tovu_hal_os_init();
    tovu_hal_spi_config_init_early();
    tovu_hal_i2c_init_early();
    tovu_hal_rtc_init_early();
    tovu_hal_nvm_init_early();
}

void tovu_hal_init(void) {
    tovu_hal_mpu_init();
    // Moves the core from 4 MHz to 160 MHz and turns the tick interrupt on, so the steps below
    // start at full speed.
    tovu_hal_clock_init();
    tovu_hal_nvm_init();
    tovu_hal_sdmmc_init(false);
    tovu_hal_random_init();
    tovu_hal_serial_control_init();
    tovu_hal_rtc_init();
    tovu_hal_interrupt_init();
    tovu_hal_flash_init();
    tovu_hal_spi_config_init();
    tovu_hal_i2c_init();
    tovu_hal_usb_init();
    (void)tovu_hal_sai_init(); // a failure is logged; the board runs on without sound
}

void tovu_hal_deinit_early(void) {
    // Runs in reverse order of the early start. The bus step follows the drivers because it turns
    // every APB clock on and releases every reset.
    tovu_hal_rtc_deinit_early();
    tovu_hal_i2c_deinit_early();
    tovu_hal_resources_deinit_early();
    tovu_hal_dma_deinit_early();
    tovu_hal_bus_deinit_early();
    tovu_hal_clock_deinit_early();
}
