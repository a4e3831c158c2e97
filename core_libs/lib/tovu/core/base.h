/**
 * @file base.h
 * Status codes, waits and flag words shared by the core runtime's objects.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TovuStatusOk = 0,
    TovuStatusError = -1,
    TovuStatusErrorTimeout = -2,
    TovuStatusErrorResource = -3,
    TovuStatusErrorParameter = -4,
    TovuStatusErrorNoMemory = -5,
    TovuStatusErrorISR = -6,
    TovuStatusReserved = 0x7FFFFFFF,
} TovuStatus;

/** Timeouts are kernel ticks of 1 ms; 0 means do not wait. */
typedef enum {
    TovuWaitForever = 0xFFFFFFFFU,
} TovuWait;

/** Flag wait options, and the error results of flag operations (high bit set). */
typedef enum {
    TovuFlagWaitAny = 0x00000000U,
    TovuFlagWaitAll = 0x00000001U,
    TovuFlagNoClear = 0x00000002U,

    TovuFlagError = 0x80000000U,
    TovuFlagErrorUnknown = 0xFFFFFFFFU,
    TovuFlagErrorTimeout = 0xFFFFFFFEU,
    TovuFlagErrorResource = 0xFFFFFFFDU,
    TovuFlagErrorParameter = 0xFFFFFFFCU,
    TovuFlagErrorISR = 0xFFFFFFFAU,
} TovuFlag;

/** A task of the kernel; for thread objects the `TovuThread*` itself. */
typedef void* TovuThreadId;

#ifdef __cplusplus
}
#endif
