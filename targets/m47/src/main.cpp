// The firmware's entry after the reset handler, the body of "Init", and abort.

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/thread.h"
#include "tovu/core/tovu.h"

#include <glimmet.h>
#include <platform_boot.h>
#include <tovu_hal.h>
#include <tovu_hal_nvm.h>
#include <tovu_hal_power.h>
#include <tovu_hal_serial_control.h>

#define TOVU_LOG_BAUD_RATE 230400U

int32_t init_task(void* context) {
    (void)context;
    tovu_hal_init();
    // From here on the log reaches the console port; everything logged earlier is lost.
    tovu_hal_serial_control_set_logging_config(TovuHalSerialIdUsart6, TOVU_LOG_BAUD_RATE);
    glimmet_init();
    tovu_background();
}

int main(void) {
    tovu_init();
    tovu_hal_init_early();

    TovuThread* init = tovu_thread_alloc_ex("Init", 4096, init_task, NULL);
    tovu_thread_set_priority(init, TovuThreadPriorityInit);

    if (tovu_hal_nvm_get_boot_mode() != TovuHalNvmBootModeUpdate) {
        tovu_thread_start(init);
        tovu_run();
        tovu_crash("Kernel is Dead");
    }

    // Update boot: no kernel. The boot mode goes back to normal before anything else can fail,
    // so a failing update costs one reset and the next boot is a normal one.
    tovu_delay_ms(200);
    tovu_hal_nvm_set_boot_mode(TovuHalNvmBootModeNormal);
    platform_boot_to_update();
    tovu_hal_power_reset();
}

// The C library calls it when it cannot go on (the containers when they cannot grow).
extern "C" void abort(void) {
    tovu_crash("AbortHandler");
}
