/**
 * @file event_loop.h
 * The event loop: one per thread, bound to the thread that allocates it, sleeping on the flag
 * word in that thread's notification slot 2.
 *
 * Message queues, stream buffers, semaphores and event flags are subscribed with a callback; when
 * such an object changes it wakes the loop, which runs the callback in the owner thread. The loop
 * also runs its timers and tick (event_loop_timer.h), callbacks pended by its own thread, and a
 * custom-event callback that other threads and interrupts trigger by OR-ing bits.
 *
 * Everything here is for the owner thread only, except tovu_event_loop_stop and
 * tovu_event_loop_set_custom_event, which any thread or interrupt may call. Each pass of the loop
 * handles at most one ready subscription, so an object that stays ready cannot starve the rest.
 *
 * Teardown: stop the loop (or let TovuSignalExit stop it), unsubscribe every object, stop or free
 * every timer, free the loop, then free the objects.
 */
#pragma once

#include "tovu/core/base.h"
#include "tovu/core/event_flag.h"
#include "tovu/core/event_loop_link.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/semaphore.h"
#include "tovu/core/stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TovuEventLoop TovuEventLoop;

/** A subscribed object as its callback receives it (compare it with the object subscribed). */
typedef void* TovuEventLoopObject;

typedef void (*TovuEventLoopEventCallback)(TovuEventLoopObject object, void* context);
typedef void (*TovuEventLoopPendingCallback)(void* context);
typedef void (*TovuEventLoopCustomCallback)(uint32_t events, void* context);

/** A loop bound to the calling thread; clears the thread's notification slot 2. */
TovuEventLoop* tovu_event_loop_alloc(void);

/** Frees a stopped loop. Every subscription must be gone and every timer stopped or freed;
 * pending callbacks that never ran are discarded. */
void tovu_event_loop_free(TovuEventLoop* loop);

/** Runs the loop until it is stopped. Installs a signal callback that stops it on
 * TovuSignalExit when the thread has none, and removes it again when the loop stops. */
void tovu_event_loop_run(TovuEventLoop* loop);

/** Makes run return at its next wake-up (any thread or interrupt). */
void tovu_event_loop_stop(TovuEventLoop* loop);

/**
 * Subscribes an object in one direction (TovuEventLoopEventIn or TovuEventLoopEventOut),
 * optionally with TovuEventLoopEventFlagEdge and/or TovuEventLoopEventFlagOnce:
 * - level (default): the callback runs on every pass while the object is ready, one pass at a
 *   time, starting on the next pass when it is ready already;
 * - edge: the callback runs once per change of the object, whatever its level;
 * - once: the subscription ends when its callback runs (the object may be subscribed again from
 *   that callback).
 * An object is subscribed at most once per loop, and at most one loop watches each direction.
 */
void tovu_event_loop_subscribe_message_queue(TovuEventLoop* loop, TovuMessageQueue* queue,
                                             TovuEventLoopEvent event,
                                             TovuEventLoopEventCallback callback, void* context);
void tovu_event_loop_subscribe_stream_buffer(TovuEventLoop* loop, TovuStreamBuffer* stream_buffer,
                                             TovuEventLoopEvent event,
                                             TovuEventLoopEventCallback callback, void* context);
void tovu_event_loop_subscribe_semaphore(TovuEventLoop* loop, TovuSemaphore* semaphore,
                                         TovuEventLoopEvent event,
                                         TovuEventLoopEventCallback callback, void* context);
void tovu_event_loop_subscribe_event_flag(TovuEventLoop* loop, TovuEventFlag* event_flag,
                                          TovuEventLoopEvent event,
                                          TovuEventLoopEventCallback callback, void* context);

/** Ends a subscription (allowed from inside its own callback). The object must be subscribed. */
void tovu_event_loop_unsubscribe(TovuEventLoop* loop, TovuEventLoopObject object);

bool tovu_event_loop_is_subscribed(TovuEventLoop* loop, TovuEventLoopObject object);

/** Runs `callback(context)` on the next pass, after the callbacks pended before it. */
void tovu_event_loop_pend_callback(TovuEventLoop* loop, TovuEventLoopPendingCallback callback,
                                   void* context);

/** Sets the callback that receives the custom event bits (accumulated while none is set). */
void tovu_event_loop_set_custom_event_callback(TovuEventLoop* loop,
                                               TovuEventLoopCustomCallback callback,
                                               void* context);

/** ORs `events` into the loop's custom events and wakes it (any thread or interrupt). Bits set
 * several times before the callback runs arrive once, merged. */
void tovu_event_loop_set_custom_event(TovuEventLoop* loop, uint32_t events);

#ifdef __cplusplus
}
#endif
