/**
 * @file mutex.h
 * Mutexes, normal and recursive.
 */
#pragma once

#include "tovu/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TovuMutexTypeNormal,
    TovuMutexTypeRecursive,
} TovuMutexType;

typedef struct TovuMutex TovuMutex;

TovuMutex* tovu_mutex_alloc(TovuMutexType type);
void tovu_mutex_free(TovuMutex* instance);
TovuStatus tovu_mutex_acquire(TovuMutex* instance, uint32_t timeout);
TovuStatus tovu_mutex_release(TovuMutex* instance);
/** The holder, or null when free (interrupt-safe). */
TovuThreadId tovu_mutex_get_owner(TovuMutex* instance);

#ifdef __cplusplus
}
#endif
