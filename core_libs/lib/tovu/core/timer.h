/**
 * @file timer.h
 * Kernel software timers: callbacks run in the kernel's timer thread.
 */
#pragma once

#include "tovu/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*TovuTimerCallback)(void* context);

typedef enum {
    TovuTimerTypeOnce = 0,
    TovuTimerTypePeriodic = 1,
} TovuTimerType;

typedef struct TovuTimer TovuTimer;

TovuTimer* tovu_timer_alloc(TovuTimerCallback func, TovuTimerType type, void* context);
void tovu_timer_free(TovuTimer* instance);
/** Starts (or restarts from now) with a period of `ticks`. */
TovuStatus tovu_timer_start(TovuTimer* instance, uint32_t ticks);
TovuStatus tovu_timer_stop(TovuTimer* instance);

#ifdef __cplusplus
}
#endif
