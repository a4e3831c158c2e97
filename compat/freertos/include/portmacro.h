/*
 * Port definitions for the Cortex-M33 (no TrustZone, no MPU wrappers): the basic types, the
 * interrupt mask through BASEPRI, critical sections, yields through PendSV, and the entry points
 * of the port. Plain declarations only, so that firmware compiles against this header for the
 * device as well as for the simulated board.
 */
#ifndef PORTMACRO_H
#define PORTMACRO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define portCHAR char
#define portFLOAT float
#define portDOUBLE double
#define portLONG long
#define portSHORT short
#define portSTACK_TYPE uint32_t
#define portBASE_TYPE long

typedef portSTACK_TYPE StackType_t;
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;

#define portMAX_DELAY ((TickType_t)0xffffffffUL)
#define portTICK_TYPE_IS_ATOMIC 1

#define portSTACK_GROWTH (-1)
#define portTICK_PERIOD_MS ((TickType_t)1000 / configTICK_RATE_HZ)
#define portBYTE_ALIGNMENT 8
#define portPRIVILEGE_BIT ((UBaseType_t)0x00)
#define portNOP()
#define portINLINE __inline
#ifndef portFORCE_INLINE
#define portFORCE_INLINE inline __attribute__((always_inline))
#endif
#define portDONT_DISCARD __attribute__((used))
#define portMEMORY_BARRIER() __asm volatile("" ::: "memory")

/* Interrupt masking: the kernel masks every priority from configMAX_SYSCALL_INTERRUPT_PRIORITY
 * down (numerically up) through BASEPRI, and leaves the more urgent ones unmasked. */
uint32_t ulSetInterruptMask(void);       /* returns the previous BASEPRI */
void vClearInterruptMask(uint32_t ulMask); /* restores a BASEPRI returned above */

#define portSET_INTERRUPT_MASK_FROM_ISR() ulSetInterruptMask()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vClearInterruptMask(x)
#define portDISABLE_INTERRUPTS() ulSetInterruptMask()
#define portENABLE_INTERRUPTS() vClearInterruptMask(0)

/* Critical sections of tasks (nesting). */
void vPortEnterCritical(void);
void vPortExitCritical(void);
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()

/* Yield: pends PendSV; the switch happens as soon as the mask allows it. */
void vPortYield(void);
#define portYIELD() vPortYield()
#define portEND_SWITCHING_ISR(xSwitchRequired)                                                     \
    do {                                                                                           \
        if ((xSwitchRequired) != pdFALSE) {                                                        \
            portYIELD();                                                                           \
        }                                                                                          \
    } while (0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)

/* pdTRUE in an exception handler. */
BaseType_t xPortIsInsideInterrupt(void);

/* Checks that an interrupt calling the kernel runs at or below the syscall priority. */
void vPortValidateInterruptPriority(void);
#define portASSERT_IF_INTERRUPT_PRIORITY_INVALID() vPortValidateInterruptPriority()

/* Tick-less idle: the application's hook, called by the idle task. */
void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime);
#define portSUPPRESS_TICKS_AND_SLEEP(xExpectedIdleTime) vPortSuppressTicksAndSleep(xExpectedIdleTime)

/* Exception handlers of the port (the configuration maps them to the vector names) and the tick
 * handler that the application's SysTick handler calls once the scheduler runs. */
void xPortPendSVHandler(void);
void vPortSVCHandler(void);
void xPortSysTickHandler(void);
void vPortSetupTimerInterrupt(void);

/* The core's free-running cycle counter (the source of the run-time statistics). */
uint32_t ulPortGetCycleCount(void);

#define portTASK_FUNCTION_PROTO(vFunction, pvParameters) void vFunction(void* pvParameters)
#define portTASK_FUNCTION(vFunction, pvParameters) void vFunction(void* pvParameters)

#ifdef __cplusplus
}
#endif

#endif /* PORTMACRO_H */
