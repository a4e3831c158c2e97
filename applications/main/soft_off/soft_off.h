/**
 * @file soft_off.h
 * The software power-off screen: while it runs the back display sleeps and the front display
 * shows the turn-off animation, played once. It takes no input; only the loader's stop (signal
 * 0) ends it, and the back display is awake again before it returns.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SOFT_OFF_ANIMATION_PATH "/ext/apps_assets/soft_off/animations/turn_off_72x16.anim"

/** The thread flag that ends the screen. */
#define SOFT_OFF_EXIT_FLAG 1U

/** The thread signal callback (in the sender's thread; context = the application's thread, null
 *  halts): signal 0 sets SOFT_OFF_EXIT_FLAG of that thread and returns true; any other signal
 *  returns false. */
bool soft_off_signal_callback(uint32_t signal, void* arg, void* context);

#ifdef __cplusplus
}

/** The application's entry (an application-table row): the argument is ignored; returns 0. */
int32_t soft_off_app(void* args);
#endif
