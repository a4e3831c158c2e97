// The debug application "Clock": a centred label on each display with the real-time clock's
// time and date, read again by a periodic event-loop timer every 500 ms. A Short Back ends it.

#include "debug_app_common.h"
#include "gui.h"
#include "label.h"
#include "tovu_hal_rtc.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/kernel.h"
#include "tovu/core/record.h"
#include "tovu/core/tovu_string.h"

#include <stdlib.h>

namespace {

// Shows the time and date by formatting them into one string and copying that to the label of each
// display. The timer and the exit event both run in the application's event loop, so the string
// needs no lock of its own; only the labels are touched under the GUI lock. The input callback
// runs in the GUI thread and passes Back on as a custom event. When the loop ends, the timer goes
// first and the input callback next, before the labels and the string they use are freed.
constexpr uint32_t ClockCustomEventExit = 1;
// Two reads per second keep the shown second at most about half a second behind; a period of a
// full second could skip one when a tick comes late.
constexpr uint32_t kClockPeriodMs = 500;

struct Clock {
    TovuEventLoop* event_loop;
    TovuEventLoopTimer* timer;
    Gui* gui;
    Label* labels[GuiDisplayIdMax]; // front, back
    TovuString* time_string;
};

// The application's thread: reads the clock and shows it on both labels.
void clock_update(Clock* app) {
    DateTime now;
    tovu_hal_rtc_get_datetime(&now);
    // 9:05:07 on day 3 of month 11 gives "   09:05:07" above "03-11-" and the four-digit year. The
    // clock is read and the text built before the lock is taken, which keeps the GUI thread's wait
    // short.
    tovu_string_printf(app->time_string, "   %02d:%02d:%02d\n%02d-%02d-%04d", now.hour, now.minute,
                       now.second, now.day, now.month, now.year);
    // Both labels change under one lock, so the displays are not drawn with different times.
    gui_lock(app->gui);
    for (Label* label : app->labels) {
        label_set_text(label, tovu_string_get_cstr(app->time_string));
    }
    gui_unlock(app->gui);
}

void clock_timer_callback(void* context) {
    clock_update(static_cast<Clock*>(context));
}

// GUI thread, lock held: only posts.
bool clock_input_callback(const InputEvent* event, void* context) {
    Clock* app = static_cast<Clock*>(context);
    tovu_check(event != nullptr && app != nullptr);
    if (event->key == InputKeyBack && event->type == InputTypeShort) {
        tovu_event_loop_set_custom_event(app->event_loop, ClockCustomEventExit);
        return true;
    }
    return false;
}

void clock_custom_event_callback(uint32_t events, void* context) {
    Clock* app = static_cast<Clock*>(context);
    if (events & ClockCustomEventExit) {
        tovu_event_loop_stop(app->event_loop);
    }
}

} // namespace

int32_t clock_app(void* args) {
    (void)args;
    Clock* app = static_cast<Clock*>(calloc(1, sizeof(Clock)));
    tovu_check(app != nullptr);
    app->event_loop = tovu_event_loop_alloc();
    debug_app_stop_on_exit_signal(app->event_loop);
    tovu_event_loop_set_custom_event_callback(app->event_loop, clock_custom_event_callback, app);
    app->time_string = tovu_string_alloc();
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));

    // Once this lock is released a key can arrive, so the event loop and its custom event callback
    // are already set up by now.
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, clock_input_callback, app);
    for (int display = 0; display < GuiDisplayIdMax; display++) {
        app->labels[display] = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayId(display)));
        widget_set_align(label_get_base(app->labels[display]), AlignCenter);
    }
    gui_unlock(app->gui);

    // Fills the labels at once; the timer's first tick comes only after 500 ms.
    clock_update(app);
    app->timer = tovu_event_loop_timer_alloc(app->event_loop, clock_timer_callback,
                                             TovuEventLoopTimerTypePeriodic, app);
    tovu_event_loop_timer_start(app->timer, tovu_ms_to_ticks(kClockPeriodMs));

    tovu_event_loop_run(app->event_loop);
    // The signal callback holds a pointer to the loop, so it is removed before the loop is freed.
    debug_app_clear_exit_signal();
    tovu_event_loop_timer_stop(app->timer);
    tovu_event_loop_timer_free(app->timer);

    gui_lock(app->gui);
    // Removed under the lock the callback runs in, so no call is under way and none can follow
    // with a freed app.
    gui_layer_remove_input_callback(layer, clock_input_callback);
    for (Label* label : app->labels) {
        label_free(label);
    }
    gui_unlock(app->gui);
    tovu_record_close(RECORD_GUI);
    tovu_string_free(app->time_string);
    tovu_event_loop_free(app->event_loop);
    free(app);
    return 0;
}
