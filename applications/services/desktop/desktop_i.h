/**
 * @file desktop_i.h
 * The desktop's instance, its requests and the default application of each switch position
 * (for the service and its tests).
 */
#pragma once

#include "desktop.h"
#include "desktop_overlay.h"

#include "input.h"
#include "loader.h"

#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/tovu_string.h"

/** How long the switch must rest before the position's application is asked for; also the
 *  pause between the overlay and a start that no move asked for. */
#define DESKTOP_SWITCH_DELAY_MS 300U
#define DESKTOP_INPUT_QUEUE_SIZE 8U
#define DESKTOP_START_QUEUE_SIZE 3U
/** An application that does not take the exit signal yet (it is still starting) is asked again
 *  this often, up to the limit; then the desktop halts. */
#define DESKTOP_STOP_RETRY_MS 100U
#define DESKTOP_STOP_RETRY_LIMIT_MS 5000U

/** Shows the loader's text when a start fails. */
#define DESKTOP_MESSAGE_APP "message"

#define DESKTOP_SWITCH_POSITION_COUNT 5U

/** Custom event of the desktop's loop: the application was unpinned. */
#define DESKTOP_EVENT_UNPINNED (1UL << 0)

typedef struct {
    const char* name;
    const char* args; /**< null: none */
} DesktopDefaultApp;

/** Indexed by InputSwitchPosition. */
extern const DesktopDefaultApp desktop_default_apps[DESKTOP_SWITCH_POSITION_COUNT];

typedef struct {
    TovuString* name;
    TovuString* args; /**< empty: none */
} DesktopStartRequest;

struct Desktop {
    TovuEventLoop* event_loop;
    TovuSemaphore* exit_semaphore;     /**< taken by the loader's hub when an application ends */
    TovuMessageQueue* input_queue;     /**< switch positions, one byte each */
    TovuMessageQueue* start_queue;     /**< DesktopStartRequest pointers */
    TovuEventLoopTimer* switch_timer;  /**< 300 ms after the last move */
    TovuEventLoopTimer* start_timer;   /**< replaces the application when it expires */
    TovuString* error_message;         /**< the loader's text of the last start */
    Loader* loader;
    DesktopOverlay* overlay;
    DesktopStartRequest* current_request; /**< the request the next start uses */
    InputSwitchPosition switch_pos;
    DesktopSwitchDirection switch_direction; /**< read by other threads */
    bool pin_current_app;                    /**< set by other threads */

    Input* input;
    TovuPubSub* input_events;
    bool stop_refused;           /**< the running application refused the exit signal */
    uint32_t stop_refused_since; /**< tick of its first refusal */
};
