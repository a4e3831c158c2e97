/**
 * @file debug_app_common.h
 * What the debug applications share: their thread's signal callback, set before the first
 * record is opened, so that the loader's stop ends the event loop even when it comes before the
 * loop runs.
 */
#pragma once

#include "tovu/core/event_loop.h"

/** Sets the calling thread's signal callback: TovuSignalExit stops `loop`. */
void debug_app_stop_on_exit_signal(TovuEventLoop* loop);

/** Removes the calling thread's signal callback again (before the loop is freed). */
void debug_app_clear_exit_signal(void);
