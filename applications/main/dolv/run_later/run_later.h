/**
 * @file run_later.h
 * A call deferred on an event loop: run_later starts a one-shot timer of the loop that calls
 * `callback(context)` in the loop's thread after the delay. The owner cancels it exactly once,
 * whether it has fired or not, also from inside what the callback set off (a scene change made by
 * the callback runs the scene's exit, which cancels). Both calls are for the loop's thread only.
 */
#pragma once

#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*RunLaterCallback)(void* context);

typedef struct {
    TovuEventLoopTimer* timer; /**< one-shot */
    RunLaterCallback callback;
    void* callback_context;
} RunLater;

/** Calls `callback(context)` once, `delay_ms` from now; a null loop or callback halts. The
 *  result is not freed when the call is made: run_later_cancel frees it. */
RunLater* run_later(TovuEventLoop* loop, RunLaterCallback callback, void* context,
                    uint32_t delay_ms);

/** Cancels the call if it has not been made yet and frees `run_later` (null halts). Allowed from
 *  inside its own callback. */
void run_later_cancel(RunLater* run_later);

#ifdef __cplusplus
}
#endif
