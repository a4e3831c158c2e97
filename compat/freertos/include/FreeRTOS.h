/*
 * The kernel's base header: include it before any other kernel header. Pulls in the
 * application's FreeRTOSConfig.h and the port, gives every configuration item its default, and
 * defines the opaque static blocks in which the application places the kernel's objects.
 */
#ifndef INC_FREERTOS_H
#define INC_FREERTOS_H

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"
#include "projdefs.h"
#include "portable.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- configuration defaults ------------------------------------------------------------- */

#ifndef configASSERT
#define configASSERT(x)
/* Without a configured assertion the macro expands to nothing and its argument is not evaluated,
   so an asserted expression must have no side effects. This flag lets code ask in an #if whether
   assertions are real. */
#define configASSERT_DEFINED 0
#else
#define configASSERT_DEFINED 1
#endif

#ifndef configUSE_PREEMPTION
#define configUSE_PREEMPTION 1
#endif
#ifndef configUSE_TIME_SLICING
/* Slicing matters only among ready tasks of equal priority: with 1 the tick rotates between them,
   with 0 the running one keeps the core until it blocks, yields or is preempted. */
#define configUSE_TIME_SLICING 1
#endif
#ifndef configMAX_PRIORITIES
#error "FreeRTOSConfig.h must define configMAX_PRIORITIES"
#endif
#ifndef configTICK_RATE_HZ
#error "FreeRTOSConfig.h must define configTICK_RATE_HZ"
#endif
#ifndef configMINIMAL_STACK_SIZE
#error "FreeRTOSConfig.h must define configMINIMAL_STACK_SIZE"
#endif
#ifndef configMAX_TASK_NAME_LEN
#define configMAX_TASK_NAME_LEN 16
#endif
#ifndef configIDLE_TASK_NAME
#define configIDLE_TASK_NAME "IDLE"
#endif
#ifndef configIDLE_SHOULD_YIELD
#define configIDLE_SHOULD_YIELD 1
#endif
#ifndef configUSE_IDLE_HOOK
#define configUSE_IDLE_HOOK 0
#endif
#ifndef configUSE_TICK_HOOK
#define configUSE_TICK_HOOK 0
#endif
#ifndef configUSE_TICKLESS_IDLE
#define configUSE_TICKLESS_IDLE 0
#endif
#ifndef configEXPECTED_IDLE_TIME_BEFORE_SLEEP
/* In ticks: the idle task tries to stop the tick only when it expects at least this much idle
   time, since a shorter sleep would not repay the cost of stopping and restarting. */
#define configEXPECTED_IDLE_TIME_BEFORE_SLEEP 2
#endif
#ifndef configPRE_SUPPRESS_TICKS_AND_SLEEP_PROCESSING
#define configPRE_SUPPRESS_TICKS_AND_SLEEP_PROCESSING(x)
#endif
#ifndef configINITIAL_TICK_COUNT
/* A start value near the top makes the tick counter wrap early, which exercises the overflow
   handling: from 0xFFFFFF00 it wraps after 256 ticks. */
#define configINITIAL_TICK_COUNT 0
#endif
#ifndef configUSE_16_BIT_TICKS
#define configUSE_16_BIT_TICKS 0
#endif
#if configUSE_16_BIT_TICKS != 0
#error "only 32-bit ticks are supported"
#endif
#ifndef configSTACK_DEPTH_TYPE
/* Depths count StackType_t words, not bytes, so uint16_t reaches 65535 words, which is 262140
   bytes with the port's 4-byte words. */
#define configSTACK_DEPTH_TYPE uint16_t
#endif
#ifndef configRUN_TIME_COUNTER_TYPE
/* A 32-bit counter wraps: fed by a 100 MHz cycle counter it does so after about 43 seconds, and
   totals are meaningless beyond that. */
#define configRUN_TIME_COUNTER_TYPE uint32_t
#endif
#ifndef configUSE_MUTEXES
#define configUSE_MUTEXES 0
#endif
#ifndef configUSE_RECURSIVE_MUTEXES
#define configUSE_RECURSIVE_MUTEXES 0
#endif
#ifndef configUSE_COUNTING_SEMAPHORES
#define configUSE_COUNTING_SEMAPHORES 0
#endif
#ifndef configUSE_TASK_NOTIFICATIONS
#define configUSE_TASK_NOTIFICATIONS 1
#endif
#ifndef configTASK_NOTIFICATION_ARRAY_ENTRIES
/* Valid notification indexes run from 0 to this value minus 1, so with the default only index 0
   exists. */
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 1
#endif
#if configTASK_NOTIFICATION_ARRAY_ENTRIES < 1
#error "configTASK_NOTIFICATION_ARRAY_ENTRIES must be at least 1"
#endif
#ifndef configNUM_THREAD_LOCAL_STORAGE_POINTERS
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 0
#endif
#ifndef configUSE_TRACE_FACILITY
#define configUSE_TRACE_FACILITY 0
#endif
#ifndef configGENERATE_RUN_TIME_STATS
#define configGENERATE_RUN_TIME_STATS 0
#endif
#if configGENERATE_RUN_TIME_STATS == 1
#ifndef portGET_RUN_TIME_COUNTER_VALUE
#error "configGENERATE_RUN_TIME_STATS needs portGET_RUN_TIME_COUNTER_VALUE()"
#endif
#ifndef portCONFIGURE_TIMER_FOR_RUN_TIME_STATS
/* Optional, unlike the counter macro checked above: a counter that already runs needs no setup,
   but one that cannot be read gives no statistics. */
#define portCONFIGURE_TIMER_FOR_RUN_TIME_STATS()
#endif
#endif
#ifndef configRECORD_STACK_HIGH_ADDRESS
#define configRECORD_STACK_HIGH_ADDRESS 0
#endif
#ifndef configSUPPORT_STATIC_ALLOCATION
/* With this default the static creation functions are not declared at all, so a configuration
   whose application uses them must set it to 1. */
#define configSUPPORT_STATIC_ALLOCATION 0
#endif
#ifndef configSUPPORT_DYNAMIC_ALLOCATION
#define configSUPPORT_DYNAMIC_ALLOCATION 1
#endif
#ifndef configUSE_TIMERS
#define configUSE_TIMERS 0
#endif
#if configUSE_TIMERS == 1
#ifndef configTIMER_TASK_PRIORITY
#error "configUSE_TIMERS needs configTIMER_TASK_PRIORITY"
#endif
#ifndef configTIMER_QUEUE_LENGTH
#error "configUSE_TIMERS needs configTIMER_QUEUE_LENGTH"
#endif
#ifndef configTIMER_TASK_STACK_DEPTH
#error "configUSE_TIMERS needs configTIMER_TASK_STACK_DEPTH"
#endif
#endif
#ifndef configTIMER_SERVICE_TASK_NAME
#define configTIMER_SERVICE_TASK_NAME "Tmr Svc"
#endif
#ifndef configQUEUE_REGISTRY_SIZE
#define configQUEUE_REGISTRY_SIZE 0U
#endif
#ifndef configMAX_SYSCALL_INTERRUPT_PRIORITY
#error "FreeRTOSConfig.h must define configMAX_SYSCALL_INTERRUPT_PRIORITY"
#endif
#ifndef configKERNEL_INTERRUPT_PRIORITY
/* Larger numbers are less urgent on this core and unimplemented low bits are ignored, so 255 is
   the lowest level whatever the number of priority bits. */
#define configKERNEL_INTERRUPT_PRIORITY 255
#endif

/* No queue registry: the registry calls compile to nothing. */
#if configQUEUE_REGISTRY_SIZE == 0
#define vQueueAddToRegistry(xQueue, pcName)
#define vQueueUnregisterQueue(xQueue)
/* Callers use this one as a value, so it must be an expression; they have to accept a null name. */
#define pcQueueGetName(xQueue) ((const char*)0)
#endif

#ifndef portYIELD_WITHIN_API
/* An alias without parentheses: portYIELD_WITHIN_API() becomes portYIELD() and then vPortYield().
   The switch is only pended, so inside a critical section it waits until the mask is lifted. */
#define portYIELD_WITHIN_API portYIELD
#endif
#ifndef portTICK_TYPE_ENTER_CRITICAL
/* Empty because a 32-bit tick count is read in one access here and cannot be torn. Both macros
   hang on the test of the first, so a port must define them together. */
#define portTICK_TYPE_ENTER_CRITICAL()
#define portTICK_TYPE_EXIT_CRITICAL()
#endif

/* ---- trace macros (empty unless the configuration defines them) -------------------------- */

#ifndef traceTASK_SWITCHED_IN
#define traceTASK_SWITCHED_IN()
#endif
#ifndef traceTASK_SWITCHED_OUT
#define traceTASK_SWITCHED_OUT()
#endif
#ifndef traceTASK_CREATE
#define traceTASK_CREATE(pxNewTCB)
#endif
#ifndef traceTASK_DELETE
#define traceTASK_DELETE(pxTaskToDelete)
#endif
#ifndef traceTASK_INCREMENT_TICK
#define traceTASK_INCREMENT_TICK(xTickCount)
#endif
#ifndef traceLOW_POWER_IDLE_BEGIN
#define traceLOW_POWER_IDLE_BEGIN()
#endif
#ifndef traceLOW_POWER_IDLE_END
#define traceLOW_POWER_IDLE_END()
#endif

#ifndef mtCOVERAGE_TEST_MARKER
#define mtCOVERAGE_TEST_MARKER()
#endif
#ifndef PRIVILEGED_FUNCTION
#define PRIVILEGED_FUNCTION
#define PRIVILEGED_DATA
#endif

/* ---- static blocks ------------------------------------------------------------------------
 * Opaque storage for the kernel's control blocks. The application declares them (usually
 * inside its own objects) and hands them to the ...CreateStatic() functions; the kernel checks
 * at build time that each of its control blocks fits. */

typedef struct xSTATIC_TCB {
    /* Sized in pointers so that the block grows with the target and is pointer-aligned: 192 bytes
       with 4-byte pointers, 384 with 8-byte ones. The storage must stay valid as long as the task
       exists. */
    void* pvDummy[48];
} StaticTask_t;

typedef struct xSTATIC_QUEUE {
    void* pvDummy[32];
} StaticQueue_t;
/* A semaphore is a queue underneath, so it needs the same block and can be passed straight to the
   queue creation functions. */
typedef StaticQueue_t StaticSemaphore_t;

typedef struct xSTATIC_EVENT_GROUP {
    void* pvDummy[10];
} StaticEventGroup_t;

typedef struct xSTATIC_STREAM_BUFFER {
    /* Holds the control data only; the bytes of the stream live in a separate area passed beside
       it at creation. */
    void* pvDummy[12];
} StaticStreamBuffer_t;
typedef StaticStreamBuffer_t StaticMessageBuffer_t;

typedef struct xSTATIC_TIMER {
    void* pvDummy[14];
} StaticTimer_t;

#ifdef __cplusplus
}
#endif

#endif /* INC_FREERTOS_H */
