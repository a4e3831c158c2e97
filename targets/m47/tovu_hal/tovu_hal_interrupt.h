/**
 * @file tovu_hal_interrupt.h
 * The interrupt slot table: drivers install a routine and a context per slot; installing also
 * sets the line's priority (10 minus the runtime priority) and enables it.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TovuHalInterruptIdSdMmc1 = 0,
    TovuHalInterruptIdGPDMA1Channel0,
    TovuHalInterruptIdGPDMA1Channel1,
    TovuHalInterruptIdGPDMA1Channel2,
    TovuHalInterruptIdGPDMA1Channel3,
    TovuHalInterruptIdGPDMA1Channel4,
    TovuHalInterruptIdGPDMA1Channel5,
    TovuHalInterruptIdGPDMA1Channel6,
    TovuHalInterruptIdGPDMA1Channel7,
    TovuHalInterruptIdGPDMA1Channel8,
    TovuHalInterruptIdGPDMA1Channel9,
    TovuHalInterruptIdGPDMA1Channel10,
    TovuHalInterruptIdGPDMA1Channel11,
    TovuHalInterruptIdGPDMA1Channel12,
    TovuHalInterruptIdGPDMA1Channel13,
    TovuHalInterruptIdGPDMA1Channel14,
    TovuHalInterruptIdGPDMA1Channel15,
    TovuHalInterruptIdLPDMA1Channel0,
    TovuHalInterruptIdLPDMA1Channel1,
    TovuHalInterruptIdLPDMA1Channel2,
    TovuHalInterruptIdLPDMA1Channel3,
    TovuHalInterruptIdDMA2D,
    TovuHalInterruptIdGPU2D,
    TovuHalInterruptIdGPU2DError,
    TovuHalInterruptIdUsart1,
    TovuHalInterruptIdUsart2,
    TovuHalInterruptIdUsart3,
    TovuHalInterruptIdUsart6,
    TovuHalInterruptIdUart4,
    TovuHalInterruptIdUart5,
    TovuHalInterruptIdRcc,
    TovuHalInterruptIdLPUART1,
    TovuHalInterruptIdLPTIM1,
    TovuHalInterruptIdLPTIM2,
    TovuHalInterruptIdLPTIM3,
    TovuHalInterruptIdLPTIM4,
    TovuHalInterruptIdUCPD1,
    TovuHalInterruptIdUSBHS,
    TovuHalInterruptIdMax,
} TovuHalInterruptId;

typedef enum {
    TovuHalInterruptPriorityLowest = -3,
    TovuHalInterruptPriorityLower = -2,
    TovuHalInterruptPriorityLow = -1,
    TovuHalInterruptPriorityNormal = 0,
    TovuHalInterruptPriorityHigh = 1,
    TovuHalInterruptPriorityHigher = 2,
    TovuHalInterruptPriorityHighest = 3,
    /** Above the kernel's masking: never masked by it, and may not call it. */
    TovuHalInterruptPriorityKamiSama = 6,
} TovuHalInterruptPriority;

typedef void (*TovuHalInterruptISR)(void* context);

typedef struct {
    TovuHalInterruptISR isr;
    void* context;
} TovuHalInterruptISRPair;

void tovu_hal_interrupt_init(void);
void tovu_hal_interrupt_set_isr(TovuHalInterruptId index, TovuHalInterruptISR isr, void* context);
void tovu_hal_interrupt_set_isr_ex(TovuHalInterruptId index, TovuHalInterruptPriority priority,
                                   TovuHalInterruptISR isr, void* context);
/** Name of the exception or interrupt of that exception number, or null. */
const char* tovu_hal_interrupt_get_name(uint8_t exception_number);

#ifdef __cplusplus
}
#endif
