#include "tovu/core/kernel.h"

#include "tovu/core/check.h"
#include "tovu/core/memmgr.h"

#include <FreeRTOS.h>
#include <task.h>
#include <timers.h>

#include <stm32u5xx.h>
#include <tovu_hal_cortex.h>

// In an interrupt, or with interrupts masked by PRIMASK or BASEPRI (also before the kernel runs).
static bool is_irq_or_masked_raw(void) {
    return __get_IPSR() != 0U || __get_PRIMASK() != 0U || __get_BASEPRI() != 0U;
}

bool tovu_kernel_is_irq_or_masked(void) {
    if (__get_IPSR() != 0U) {
        return true;
    }
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        return false;
    }
    return __get_PRIMASK() != 0U || __get_BASEPRI() != 0U;
}

bool tovu_kernel_is_running(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

__TovuCriticalInfo __tovu_critical_enter(void) {
    __TovuCriticalInfo info;
    info.isrm = 0;
    info.from_isr = is_irq_or_masked_raw();
    info.kernel_running = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
    if (info.from_isr) {
        info.isrm = taskENTER_CRITICAL_FROM_ISR();
    } else if (info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        __disable_irq();
    }
    return info;
}

void __tovu_critical_exit(__TovuCriticalInfo info) {
    if (info.from_isr) {
        taskEXIT_CRITICAL_FROM_ISR(info.isrm);
    } else if (info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        __enable_irq();
    }
}

uint32_t tovu_kernel_get_tick_frequency(void) {
    return configTICK_RATE_HZ;
}

uint32_t tovu_get_tick(void) {
    if (tovu_kernel_is_irq_or_masked()) {
        return xTaskGetTickCountFromISR();
    }
    return xTaskGetTickCount();
}

uint64_t tovu_get_tick64(void) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    // The kernel reads its tick and its count of wraps together
    TimeOut_t now;
    vTaskSetTimeOutState(&now);
    return ((uint64_t)(uint32_t)now.xOverflowCount << 32) | now.xTimeOnEntering;
}

uint32_t tovu_ms_to_ticks(uint32_t milliseconds) {
    // In 64 bits, so that no u32 value wraps; at the 1 kHz tick this is the identity.
    uint64_t ticks = (uint64_t)milliseconds * configTICK_RATE_HZ / 1000U;
    return ticks > 0xFFFFFFFFU ? 0xFFFFFFFFU : (uint32_t)ticks;
}

void tovu_delay_tick(uint32_t ticks) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    tovu_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if (ticks == 0U) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

void tovu_delay_ms(uint32_t milliseconds) {
    if (!tovu_kernel_is_irq_or_masked() && tovu_kernel_is_running()) {
        if (milliseconds == 0U) {
            tovu_delay_tick(0);
        } else if (milliseconds >= 0xFFFFFFFEU) {
            tovu_delay_tick(milliseconds);
        } else {
            // One tick more, so that at least the full duration passes whatever the phase of
            // the current tick.
            tovu_delay_tick(tovu_ms_to_ticks(milliseconds) + 1U);
        }
    } else {
        // No kernel to sleep in: spin, a millisecond at a time so that the microsecond delay
        // stays within its range.
        for (uint32_t i = 0; i < milliseconds; ++i) {
            tovu_delay_us(1000U);
        }
    }
}

void tovu_delay_us(uint32_t microseconds) {
    tovu_hal_cortex_delay_us(microseconds);
}

// The kernel's idle and timer tasks get their memory from the pool, which is never freed.
extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack,
                                              uint32_t* stack_words) {
    *tcb = (StaticTask_t*)memmgr_alloc_from_pool(sizeof(StaticTask_t));
    *stack = (StackType_t*)memmgr_alloc_from_pool(configMINIMAL_STACK_SIZE * sizeof(StackType_t));
    *stack_words = configMINIMAL_STACK_SIZE;
}

extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack,
                                               uint32_t* stack_words) {
    *tcb = (StaticTask_t*)memmgr_alloc_from_pool(sizeof(StaticTask_t));
    *stack =
        (StackType_t*)memmgr_alloc_from_pool(configTIMER_TASK_STACK_DEPTH * sizeof(StackType_t));
    *stack_words = configTIMER_TASK_STACK_DEPTH;
}
