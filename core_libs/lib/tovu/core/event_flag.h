/**
 * @file event_flag.h
 * Event flag groups (24 usable bits) and the one-shot API lock built on them.
 */
#pragma once

#include "tovu/core/base.h"
#include "tovu/core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TOVU_EVENT_FLAG_MAX_BITS_EVENT_GROUPS 24U
#define TOVU_EVENT_FLAG_INVALID_BITS (~((1UL << TOVU_EVENT_FLAG_MAX_BITS_EVENT_GROUPS) - 1U))

typedef struct TovuEventFlag TovuEventFlag;

TovuEventFlag* tovu_event_flag_alloc(void);
void tovu_event_flag_free(TovuEventFlag* instance);
uint32_t tovu_event_flag_set(TovuEventFlag* instance, uint32_t flags);
uint32_t tovu_event_flag_clear(TovuEventFlag* instance, uint32_t flags);
uint32_t tovu_event_flag_get(TovuEventFlag* instance);
uint32_t tovu_event_flag_wait(TovuEventFlag* instance, uint32_t flags, uint32_t options,
                              uint32_t timeout);

extern const TovuEventLoopContract tovu_event_flag_event_loop_contract;

/**
 * Request and answer between threads: the caller allocates the lock, posts it with its request,
 * waits for bit 0 (without limit) and frees it; the service sets bit 0 when the request is done.
 */
typedef TovuEventFlag* TovuApiLock;

#define TOVU_API_LOCK_EVENT (1U << 0)

#define api_lock_alloc_locked() tovu_event_flag_alloc()
#define api_lock_wait_unlock(_lock)                                                                \
    tovu_event_flag_wait(_lock, TOVU_API_LOCK_EVENT, TovuFlagWaitAny, TovuWaitForever)
#define api_lock_free(_lock) tovu_event_flag_free(_lock)
#define api_lock_unlock(_lock) tovu_event_flag_set(_lock, TOVU_API_LOCK_EVENT)
#define api_lock_wait_unlock_and_free(_lock)                                                       \
    do {                                                                                           \
        api_lock_wait_unlock(_lock);                                                               \
        api_lock_free(_lock);                                                                      \
    } while (0)

#ifdef __cplusplus
}
#endif
