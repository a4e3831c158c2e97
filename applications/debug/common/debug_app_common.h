/**
 * @file debug_app_common.h
 * What the debug applications share: their thread's signal callback, set before the first
 * record is opened, so that the loader's stop ends the event loop even when it comes before the
 * loop runs; the event loop with its message queue and periodic timer; and the count of
 * input events that the GUI thread, which never waits, found no room for in an application's
 * queue.
 */
#pragma once

#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/message_queue.h"

#include <stdint.h>

/** Events dropped for a full queue: counted by the GUI thread, logged by the application's. */
typedef struct {
    uint32_t dropped;  // written by the GUI thread
    uint32_t reported; // the drops logged so far
} DebugAppDrops;

/** Sets the calling thread's signal callback: TovuSignalExit stops `loop`. */
void debug_app_stop_on_exit_signal(TovuEventLoop* loop);

/** Removes the calling thread's signal callback again (before the loop is freed). */
void debug_app_clear_exit_signal(void);

/** The GUI thread: one more event dropped. */
void debug_app_count_drop(DebugAppDrops* drops);

/** The application's thread, once it has emptied its queue: logs the drops since the last report
 *  at warning level, "Event queue full: N <what> dropped (M in all)". A drop after that read
 *  found the queue full, so the queue's callback runs again and logs it. */
void debug_app_log_drops(DebugAppDrops* drops, const char* tag, const char* what);

/** The event loop of a debug application with its message queue and periodic timer. */
typedef struct {
    TovuEventLoop* event_loop;
    TovuMessageQueue* event_queue;
    TovuEventLoopTimer* timer; /**< null without a timer callback */
} DebugAppLoop;

/**
 * Allocates the event loop (the loader's stop ends it from now on), a queue of `count` messages
 * of `size` bytes whose arrivals call `on_message` in the loop, and, when `on_tick` is given, a
 * periodic timer that calls it (started by the caller); `context` goes to both callbacks.
 */
DebugAppLoop debug_app_loop_alloc(uint32_t count, uint32_t size, TovuEventLoopEventCallback on_message,
                                  TovuEventLoopTimerCallback on_tick, void* context);

/** Removes the thread's signal callback, stops and frees the timer, unsubscribes and frees the
 *  queue and frees the loop. */
void debug_app_loop_free(DebugAppLoop* loop);

/** The index `step` places on from `index` (-1 back, 1 forward) in a table of `count` entries,
 *  wrapping at both ends. */
uint8_t debug_app_index_step(uint8_t index, uint8_t count, int step);
