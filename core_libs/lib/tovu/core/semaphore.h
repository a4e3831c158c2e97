/**
 * @file semaphore.h
 * Binary and counting semaphores.
 */
#pragma once

#include "tovu/core/base.h"
#include "tovu/core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares a semaphore whose struct stays opaque, so callers hold only a pointer between alloc and
   free. Acquire and release report through a status, and the contract lets an event loop wait on
   it in either direction. */
typedef struct TovuSemaphore TovuSemaphore;

TovuSemaphore* tovu_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void tovu_semaphore_free(TovuSemaphore* instance);
TovuStatus tovu_semaphore_acquire(TovuSemaphore* instance, uint32_t timeout);
TovuStatus tovu_semaphore_release(TovuSemaphore* instance);
uint32_t tovu_semaphore_get_count(TovuSemaphore* instance);
uint32_t tovu_semaphore_get_space(TovuSemaphore* instance);

extern const TovuEventLoopContract tovu_semaphore_event_loop_contract;

#ifdef __cplusplus
}
#endif
