/**
 * @file debug_app_common.h
 * What the debug applications share: their thread's signal callback, set before the first
 * record is opened, so that the loader's stop ends the event loop even when it comes before the
 * loop runs; and the count of input events that the GUI thread, which never waits, found no room
 * for in an application's queue.
 */
#pragma once

#include <stdint.h>

#include "tovu/core/event_loop.h"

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
