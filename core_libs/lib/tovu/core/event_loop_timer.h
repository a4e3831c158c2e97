/**
 * @file event_loop_timer.h
 * Timers and the periodic tick of an event loop. Their callbacks run in the loop's owner thread.
 *
 * Timer operations queue a request that the loop applies on its next pass (the newest request
 * of a timer wins), so they are safe from any callback of the same loop, the timer's own
 * included. All of them are for the owner thread only.
 *
 * A periodic timer that fell behind runs its callback once and keeps its phase: the missed
 * periods are skipped, the next expiry stays on the original grid.
 */
#pragma once

#include "tovu/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TovuEventLoop TovuEventLoop;
typedef struct TovuEventLoopTimer TovuEventLoopTimer;

typedef void (*TovuEventLoopTimerCallback)(void* context);
typedef void (*TovuEventLoopTickCallback)(void* context);

typedef enum {
    TovuEventLoopTimerTypeOnce = 0,
    TovuEventLoopTimerTypePeriodic = 1,
} TovuEventLoopTimerType;

/** An inactive timer of `loop`. */
TovuEventLoopTimer* tovu_event_loop_timer_alloc(TovuEventLoop* loop,
                                                TovuEventLoopTimerCallback callback,
                                                TovuEventLoopTimerType type, void* context);

/** Releases the timer when the loop next applies requests; the timer may not be used after. */
void tovu_event_loop_timer_free(TovuEventLoopTimer* timer);

/** (Re)starts the timer from now with `interval` ticks (non-zero for a periodic timer). */
void tovu_event_loop_timer_start(TovuEventLoopTimer* timer, uint32_t interval);

/** (Re)starts the timer from now with the interval in force. */
void tovu_event_loop_timer_restart(TovuEventLoopTimer* timer);

void tovu_event_loop_timer_stop(TovuEventLoopTimer* timer);

/** The interval in force (that of the last applied start). */
uint32_t tovu_event_loop_timer_get_interval(TovuEventLoopTimer* timer);

/** Sets the loop's tick: `callback(context)` every `interval` ticks (non-zero), starting from
 * now; a null callback removes the tick. */
void tovu_event_loop_tick_set(TovuEventLoop* loop, uint32_t interval,
                              TovuEventLoopTickCallback callback, void* context);

#ifdef __cplusplus
}
#endif
