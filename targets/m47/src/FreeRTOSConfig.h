/*
 * Kernel configuration of the m47 board (STM32U5, Cortex-M33 at up to 160 MHz, 4 priority
 * bits).
 */
#ifndef FREERTOS_CONFIG_H
#define FREERTOS_CONFIG_H

#if !defined(__ASSEMBLER__)
#include <stdint.h>

#include "tovu/core/check.h"

#ifdef __cplusplus
extern "C" {
#endif
extern uint32_t SystemCoreClock;
/* Hardware layer: moves the MPU stack guard to the bottom of the stack of the task that is
 * switched in. */
void tovu_hal_mpu_set_stack_protection(uint32_t* stack);
#ifdef __cplusplus
}
#endif
#endif

/* Scheduling */
#define configCPU_CLOCK_HZ (SystemCoreClock)
#define configTICK_RATE_HZ 1000
#define configMAX_PRIORITIES 32
#define configUSE_PREEMPTION 1
#define configUSE_TIME_SLICING 1
#define configIDLE_SHOULD_YIELD 1
#define configUSE_PORT_OPTIMISED_TASK_SELECTION 0
#define configUSE_TICKLESS_IDLE 1
#define configUSE_IDLE_HOOK 0
#define configUSE_TICK_HOOK 0
#define configMAX_TASK_NAME_LEN 32
#define configMINIMAL_STACK_SIZE ((uint16_t)128)
#define configSTACK_DEPTH_TYPE uint32_t
#define configRECORD_STACK_HIGH_ADDRESS 1
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 2
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3

/* Memory: every kernel object lives in memory the firmware gives it. */
#define configSUPPORT_STATIC_ALLOCATION 1
#define configSUPPORT_DYNAMIC_ALLOCATION 0

/* Objects */
#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configUSE_TASK_NOTIFICATIONS 1
#define configQUEUE_REGISTRY_SIZE 0

/* Software timers */
#define configUSE_TIMERS 1
#define configTIMER_SERVICE_TASK_NAME "TimersSrv"
#define configTIMER_TASK_PRIORITY 2
#define configTIMER_QUEUE_LENGTH 32
#define configTIMER_TASK_STACK_DEPTH 256

/* Statistics for the thread list. The run-time counter is the core's cycle counter
 * (DWT->CYCCNT); the chip's register headers are not in the tree yet, so it is read through
 * the port's ulPortGetCycleCount() for now. The hardware layer starts the counter early, so
 * nothing needs configuring here. */
#define configUSE_TRACE_FACILITY 1
#define configGENERATE_RUN_TIME_STATS 1
#define configRUN_TIME_COUNTER_TYPE uint32_t
#define portCONFIGURE_TIMER_FOR_RUN_TIME_STATS()
#define portGET_RUN_TIME_COUNTER_VALUE() ulPortGetCycleCount()

/* Interrupt priorities: the kernel masks NVIC priorities 5..15 in its critical sections and
 * leaves 0..4 unmasked (those may not call the kernel). */
#define configPRIO_BITS 4
#define configLIBRARY_LOWEST_INTERRUPT_PRIORITY 15
#define configLIBRARY_MAX_SYSCALL_INTERRUPT_PRIORITY 5
#define configKERNEL_INTERRUPT_PRIORITY (configLIBRARY_LOWEST_INTERRUPT_PRIORITY << (8 - configPRIO_BITS))
#define configMAX_SYSCALL_INTERRUPT_PRIORITY                                                       \
    (configLIBRARY_MAX_SYSCALL_INTERRUPT_PRIORITY << (8 - configPRIO_BITS))

/* A failed kernel assertion halts through the crash report. */
#define configASSERT(x)                                                                            \
    do {                                                                                           \
        if (!(x)) {                                                                                \
            tovu_crash("FreeRTOS Assert");                                                         \
        }                                                                                          \
    } while (0)

/* The MPU stack guard follows the running task. */
#define traceTASK_SWITCHED_IN() tovu_hal_mpu_set_stack_protection((uint32_t*)pxCurrentTCB->pxStack)

/* Optional functions */
#define INCLUDE_vTaskPrioritySet 1
#define INCLUDE_uxTaskPriorityGet 1
#define INCLUDE_vTaskDelete 1
#define INCLUDE_vTaskSuspend 1
#define INCLUDE_xTaskResumeFromISR 1
#define INCLUDE_vTaskDelayUntil 1
#define INCLUDE_xTaskDelayUntil 1
#define INCLUDE_vTaskDelay 1
#define INCLUDE_xTaskAbortDelay 1
#define INCLUDE_xTaskGetSchedulerState 1
#define INCLUDE_xTaskGetCurrentTaskHandle 1
#define INCLUDE_xTaskGetIdleTaskHandle 1
#define INCLUDE_xTaskGetHandle 1
#define INCLUDE_uxTaskGetStackHighWaterMark 1
#define INCLUDE_eTaskGetState 1
#define INCLUDE_xTimerPendFunctionCall 1
#define INCLUDE_xEventGroupSetBitFromISR 1
#define INCLUDE_xSemaphoreGetMutexHolder 1
#define INCLUDE_xQueueGetMutexHolder 1

/* The port's exception handlers under the vector names (the SysTick handler is the hardware
 * layer's own: it calls xPortSysTickHandler() once the scheduler runs). */
#define xPortPendSVHandler PendSV_Handler
#define vPortSVCHandler SVC_Handler

#endif /* FREERTOS_CONFIG_H */
