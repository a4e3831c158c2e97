// The desktop: the mode switch's position picks the application, through the loader, with the
// transition overlay between two applications. Every decision is taken in the desktop's thread;
// the input and loader hubs only post to it from their publishers' threads.

#include "desktop_i.h"

#include "gui.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/semaphore.h"
#include "tovu/core/thread.h"

#include <stdlib.h>
#include <string.h>

#define TAG "Desktop"

const DesktopDefaultApp desktop_default_apps[DESKTOP_SWITCH_POSITION_COUNT] = {
    {"dolv", NULL},      // InputSwitchPositionDolv
    {"custom", NULL},    // InputSwitchPositionStatus
    {"soft_off", NULL},  // InputSwitchPositionOff
    {"apps_menu", NULL}, // InputSwitchPositionApps
    {"settings", NULL},  // InputSwitchPositionSettings
};

namespace {

/* Requests */

DesktopStartRequest* request_alloc(const char* name, const char* args) {
    DesktopStartRequest* request =
        static_cast<DesktopStartRequest*>(malloc(sizeof(DesktopStartRequest)));
    tovu_check(request != NULL);
    request->name = tovu_string_alloc_set_str(name);
    request->args = tovu_string_alloc_set_str(args != NULL ? args : "");
    return request;
}

void request_free(DesktopStartRequest* request) {
    tovu_string_free(request->name);
    tovu_string_free(request->args);
    free(request);
}

bool request_is(const DesktopStartRequest* request, const DesktopDefaultApp* app) {
    return tovu_string_equal_str(request->name, app->name) &&
           tovu_string_equal_str(request->args, app->args != NULL ? app->args : "");
}

// So that an application that ends by itself is followed by the position's default.
void desktop_set_default_request(Desktop* desktop) {
    const DesktopDefaultApp* app = &desktop_default_apps[desktop->switch_pos];
    tovu_string_set_str(desktop->current_request->name, app->name);
    tovu_string_set_str(desktop->current_request->args, app->args != NULL ? app->args : "");
}

DesktopSwitchDirection desktop_direction(Desktop* desktop) {
    return static_cast<DesktopSwitchDirection>(
        __atomic_load_n(&desktop->switch_direction, __ATOMIC_RELAXED));
}

void desktop_set_direction(Desktop* desktop, InputSwitchPosition position) {
    DesktopSwitchDirection direction = position > desktop->switch_pos
                                           ? DesktopSwitchDirectionDown
                                           : DesktopSwitchDirectionUp;
    __atomic_store_n(&desktop->switch_direction, direction, __ATOMIC_RELAXED);
}

bool desktop_pinned(Desktop* desktop) {
    return __atomic_load_n(&desktop->pin_current_app, __ATOMIC_RELAXED);
}

/* Switching */

void desktop_handle_switch_start(Desktop* desktop) {
    TOVU_LOG_D(TAG, "Switch interaction started");
    desktop_overlay_show(desktop->overlay,
                         static_cast<DesktopOverlayTransitionType>(desktop_direction(desktop)));
    loader_send_signal(desktop->loader, TovuSignalAboutToExit, NULL);
}

// The overlay goes without its mask at the software-off position.
DesktopOverlayTransitionType desktop_finish_type(Desktop* desktop) {
    return desktop->switch_pos == InputSwitchPositionOff
               ? DesktopOverlayTransitionTypeNone
               : static_cast<DesktopOverlayTransitionType>(desktop_direction(desktop));
}

void desktop_start_current_app(Desktop* desktop) {
    DesktopStartRequest* request = desktop->current_request;
    tovu_check(!tovu_string_empty(request->name));
    const char* name = tovu_string_get_cstr(request->name);
    const char* args = NULL;
    if (!tovu_string_empty(request->args)) {
        args = tovu_string_get_cstr(request->args);
        TOVU_LOG_D(TAG, "Starting application '%s' with args '%s'", name, args);
    } else {
        TOVU_LOG_D(TAG, "Starting application '%s' with no args", name);
    }

    if (loader_start(desktop->loader, name, args, desktop->error_message) == LoaderStatusOk) {
        TOVU_LOG_D(TAG, "Switch interaction finished");
        desktop_overlay_hide(desktop->overlay, desktop_finish_type(desktop));
        return;
    }

    const char* error = tovu_string_get_cstr(desktop->error_message);
    if (strcmp(name, DESKTOP_MESSAGE_APP) == 0) {
        // Nothing can show the error: it stays in the log, and the next move or request goes on
        // from here
        TOVU_LOG_E(TAG, "Error starting app: %s", error);
        desktop_overlay_hide(desktop->overlay, desktop_finish_type(desktop));
        return;
    }
    TOVU_LOG_D(TAG, "Error starting app: %s", error);
    if (!desktop_replace_current_app(desktop, DESKTOP_MESSAGE_APP, error)) {
        TOVU_LOG_W(TAG, "Start queue full, the error is not shown");
    }
}

// An application still starting has no signal callback yet: it is asked again every 100 ms, and
// only one that has not taken the exit signal after 5 s halts the system.
void desktop_stop_refused(Desktop* desktop) {
    uint32_t now = tovu_get_tick();
    if (!desktop->stop_refused) {
        desktop->stop_refused = true;
        desktop->stop_refused_since = now;
        TOVU_LOG_W(TAG, "The application does not take the exit signal yet, asking again");
    } else if (now - desktop->stop_refused_since >= tovu_ms_to_ticks(DESKTOP_STOP_RETRY_LIMIT_MS)) {
        tovu_crash("Update app to support signals");
    }
    tovu_event_loop_timer_start(desktop->start_timer, tovu_ms_to_ticks(DESKTOP_STOP_RETRY_MS));
}

void desktop_do_replace_current_app(Desktop* desktop) {
    // A replacement still waiting on the timer is this one: were it left, it would stop the
    // application that this one starts
    tovu_event_loop_timer_stop(desktop->start_timer);
    switch (loader_stop(desktop->loader)) {
        case LoaderStatusOk:
            // Asked to exit; its end comes back as a loader event
            desktop->stop_refused = false;
            break;
        case LoaderStatusErrorAppNotRunning:
            desktop->stop_refused = false;
            desktop_start_current_app(desktop);
            desktop_set_default_request(desktop);
            break;
        case LoaderStatusErrorInternal:
            desktop_stop_refused(desktop);
            break;
        default:
            tovu_crash("Unexpected loader status");
    }
}

// Replaces the application now while the overlay is shown; otherwise shows it first and
// replaces 300 ms later.
void desktop_switch_or_replace(Desktop* desktop) {
    if (!desktop_overlay_show_requested(desktop->overlay)) {
        desktop_handle_switch_start(desktop);
        tovu_event_loop_timer_start(desktop->start_timer,
                                    tovu_ms_to_ticks(DESKTOP_SWITCH_DELAY_MS));
    } else {
        desktop_do_replace_current_app(desktop);
    }
}

/* The loop's events */

void desktop_input_queue_callback(TovuEventLoopObject object, void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    tovu_check(object == desktop->input_queue);
    bool moved = false;
    uint8_t value;
    while (tovu_message_queue_get(desktop->input_queue, &value, 0) == TovuStatusOk) {
        tovu_check(value < DESKTOP_SWITCH_POSITION_COUNT);
        InputSwitchPosition position = static_cast<InputSwitchPosition>(value);
        if (position == desktop->switch_pos) {
            continue; // the switch is there already
        }
        desktop_set_direction(desktop, position);
        if (!desktop_overlay_show_requested(desktop->overlay)) {
            desktop_handle_switch_start(desktop);
        }
        desktop->switch_pos = position;
        TOVU_LOG_D(TAG, "Switch position updated");
        moved = true;
    }
    if (moved) {
        tovu_event_loop_timer_start(desktop->switch_timer,
                                    tovu_ms_to_ticks(DESKTOP_SWITCH_DELAY_MS));
    }
}

void desktop_start_queue_callback(TovuEventLoopObject object, void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    tovu_check(object == desktop->start_queue);
    DesktopStartRequest* request;
    while (tovu_message_queue_get(desktop->start_queue, &request, 0) == TovuStatusOk) {
        request_free(desktop->current_request);
        desktop->current_request = request; // only the newest counts
    }
    desktop_switch_or_replace(desktop);
}

// The Out event: the loader's hub took the semaphore, an application has ended.
void desktop_exit_semaphore_callback(TovuEventLoopObject object, void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    tovu_check(object == desktop->exit_semaphore);
    desktop_switch_or_replace(desktop);
    tovu_check(tovu_semaphore_release(desktop->exit_semaphore) == TovuStatusOk);
}

void desktop_switch_timer_callback(void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    const DesktopDefaultApp* app = &desktop_default_apps[desktop->switch_pos];
    if (!desktop_replace_current_app(desktop, app->name, app->args)) {
        TOVU_LOG_W(TAG, "Start queue full, '%s' is not started", app->name);
    }
}

void desktop_start_timer_callback(void* context) {
    desktop_do_replace_current_app(static_cast<Desktop*>(context));
}

// Unpinned: moves made meanwhile were not seen, so the position is read from the input service.
// The application that follows is the one of the position the switch stands at; nothing is
// stopped for it. Moves made after the unpinning, while the read waits, are carried out from
// the position known before: taking the read position first would make them look like no move.
void desktop_custom_event_callback(uint32_t events, void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    if ((events & DESKTOP_EVENT_UNPINNED) == 0 || desktop_pinned(desktop)) {
        return;
    }
    InputAbsoluteState state = input_get_absolute_state(desktop->input);
    if (desktop_pinned(desktop) || tovu_message_queue_get_count(desktop->input_queue) > 0 ||
        state.switch_position >= DESKTOP_SWITCH_POSITION_COUNT ||
        state.switch_position == desktop->switch_pos) {
        return;
    }
    bool follows_default =
        request_is(desktop->current_request, &desktop_default_apps[desktop->switch_pos]);
    desktop_set_direction(desktop, state.switch_position);
    desktop->switch_pos = state.switch_position;
    if (follows_default) {
        desktop_set_default_request(desktop);
    }
    TOVU_LOG_D(TAG, "Switch position updated");
}

/* The hubs' callbacks, in their publishers' threads */

void desktop_input_callback(const void* message, void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    const InputEvent* event = static_cast<const InputEvent*>(message);
    if (desktop_pinned(desktop) || event->type != InputTypePress ||
        event->key < InputKeyDolv || event->key > InputKeySettings) {
        return;
    }
    uint8_t position = static_cast<uint8_t>(event->key - InputKeyDolv);
    tovu_check(tovu_message_queue_put(desktop->input_queue, &position, TovuWaitForever) ==
               TovuStatusOk);
}

void desktop_loader_callback(const void* message, void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    if (static_cast<const LoaderEvent*>(message)->type == LoaderEventTypeApplicationStopped) {
        tovu_check(tovu_semaphore_acquire(desktop->exit_semaphore, TovuWaitForever) ==
                   TovuStatusOk);
    }
}

Desktop* desktop_alloc(void) {
    Desktop* desktop = static_cast<Desktop*>(calloc(1, sizeof(Desktop)));
    tovu_check(desktop != NULL);
    desktop->event_loop = tovu_event_loop_alloc();
    desktop->exit_semaphore = tovu_semaphore_alloc(1, 1);
    desktop->input_queue = tovu_message_queue_alloc(DESKTOP_INPUT_QUEUE_SIZE, sizeof(uint8_t));
    desktop->start_queue =
        tovu_message_queue_alloc(DESKTOP_START_QUEUE_SIZE, sizeof(DesktopStartRequest*));
    desktop->switch_timer = tovu_event_loop_timer_alloc(
        desktop->event_loop, desktop_switch_timer_callback, TovuEventLoopTimerTypeOnce, desktop);
    desktop->start_timer = tovu_event_loop_timer_alloc(
        desktop->event_loop, desktop_start_timer_callback, TovuEventLoopTimerTypeOnce, desktop);
    desktop->error_message = tovu_string_alloc();
    desktop->loader = static_cast<Loader*>(tovu_record_open(RECORD_LOADER));
    desktop->overlay = desktop_overlay_alloc(static_cast<Gui*>(tovu_record_open(RECORD_GUI)));
    desktop->input = static_cast<Input*>(tovu_record_open(RECORD_INPUT));
    desktop->current_request = request_alloc("", NULL);

    InputAbsoluteState state = input_get_absolute_state(desktop->input);
    tovu_check(state.switch_position < DESKTOP_SWITCH_POSITION_COUNT);
    desktop->switch_pos = state.switch_position;

    tovu_event_loop_subscribe_message_queue(desktop->event_loop, desktop->input_queue,
                                            TovuEventLoopEventIn, desktop_input_queue_callback,
                                            desktop);
    tovu_event_loop_subscribe_message_queue(desktop->event_loop, desktop->start_queue,
                                            TovuEventLoopEventIn, desktop_start_queue_callback,
                                            desktop);
    tovu_event_loop_subscribe_semaphore(desktop->event_loop, desktop->exit_semaphore,
                                        TovuEventLoopEventOut, desktop_exit_semaphore_callback,
                                        desktop);
    tovu_event_loop_set_custom_event_callback(desktop->event_loop, desktop_custom_event_callback,
                                              desktop);
    tovu_pubsub_subscribe(loader_get_pubsub(desktop->loader), desktop_loader_callback, desktop);
    desktop->input_events = static_cast<TovuPubSub*>(tovu_record_open(RECORD_INPUT_EVENTS));
    tovu_pubsub_subscribe(desktop->input_events, desktop_input_callback, desktop);

    desktop_set_default_request(desktop);
    if (!loader_is_locked(desktop->loader)) {
        desktop_start_current_app(desktop);
    }
    tovu_record_create(RECORD_DESKTOP, desktop);
    return desktop;
}

} // namespace

extern "C" {

bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    tovu_check(desktop != NULL);
    tovu_check(name != NULL);
    DesktopStartRequest* request = request_alloc(name, args);
    if (tovu_message_queue_put(desktop->start_queue, &request, 0) != TovuStatusOk) {
        request_free(request);
        return false;
    }
    return true;
}

void desktop_pin_current_app(Desktop* desktop, bool pin) {
    tovu_check(desktop != NULL);
    bool was = __atomic_exchange_n(&desktop->pin_current_app, pin, __ATOMIC_RELAXED);
    if (was && !pin) {
        tovu_event_loop_set_custom_event(desktop->event_loop, DESKTOP_EVENT_UNPINNED);
    }
}

DesktopSwitchDirection desktop_get_switch_direction(Desktop* desktop) {
    tovu_check(desktop != NULL);
    return desktop_direction(desktop);
}

} // extern "C"

int32_t desktop_srv(void* context) {
    (void)context;
    Desktop* desktop = desktop_alloc();
    tovu_event_loop_run(desktop->event_loop);
    return 0;
}
