#include "tovu_hal_os.h"

#include "tovu_hal_power.h"

#include "tovu/core/log.h"

#include <FreeRTOS.h>
#include <task.h>

#include <stm32u5xx.h>

#define TAG "TovuHalOs"

extern "C" void xPortSysTickHandler(void);

void tovu_hal_os_init(void) {
    TOVU_LOG_I(TAG, "Init OK");
}

void tovu_hal_os_tick(void) {
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        xPortSysTickHandler();
    }
}

void TovuSysTick_Handler(void) {
    tovu_hal_os_tick();
}

// The system tick's vector.
extern "C" void SysTick_Handler(void) __attribute__((alias("TovuSysTick_Handler")));

// The tick never stops: with no sleep inhibitor active the idle thread just returns; while an
// application runs it waits for the next interrupt.
extern "C" void vPortSuppressTicksAndSleep(TickType_t expected_idle_ticks) {
    (void)expected_idle_ticks;
    if (tovu_hal_power_sleep_available()) {
        return;
    }
    __WFI();
}
