// The scene table of the test build of the simulator (dolv-sim-dolv): scenes that load the
// application's shell the way the real ones will, and say in the log what they see.
//
// - Start (0): enters slowly (2 s: a first screen that takes its time, while the application is
//   still being constructed), logs every text of the application's table, then fills the front
//   window with red. A Short OK posts event 1 from the GUI thread, a Short Start event 2. Each
//   event 1 takes 500 ms and then turns the front window to the other of red and green, under
//   the GUI lock; event 2 goes to Overview. Back and AboutToExit are logged and consumed.
// - Overview (1): a run-later of 100 ms goes on to Timer; its exit cancels the run-later, which
//   so happens inside the run-later's own callback.
// - Timer (2): logs its entry and takes every event.
// The rest are the stand-ins.

#include "dolv_scene.h"

#include "tovu/core/kernel.h"
#include "tovu/core/log.h"

#define TAG "DolvTest"

namespace {

uint32_t handled_count;
RunLater* overview_run_later;

void fill_front(DolvApp* app, bool red) {
    gui_lock(app->gui);
    widget_set_background_color(app->front_window,
                                red ? Color{.blue = 0, .green = 0, .red = 255}
                                    : Color{.blue = 0, .green = 255, .red = 0},
                                1.0f);
    gui_unlock(app->gui);
}

bool start_input_callback(const InputEvent* event, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    if (event->type != InputTypeShort) {
        return false;
    }
    if (event->key == InputKeyOk) {
        dolv_send_custom_event(app, 1);
        return true;
    }
    if (event->key == InputKeyStart) {
        dolv_send_custom_event(app, 2);
        return true;
    }
    return false;
}

void start_on_enter(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    TOVU_LOG_I(TAG, "Start entering");
    tovu_delay_ms(2000);
    for (L10nKey key = 0; key <= 22; key++) {
        TOVU_LOG_I(TAG, "Text %lu: [%s]", (unsigned long)key, l10n_get_text(app->l10n, key));
    }
    fill_front(app, true);
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), start_input_callback,
                                 app);
    gui_unlock(app->gui);
    TOVU_LOG_I(TAG, "Start entered");
}

void start_on_exit(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                    start_input_callback);
    gui_unlock(app->gui);
    TOVU_LOG_I(TAG, "Start left");
}

bool start_on_event(const SceneManagerEvent* event, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        TOVU_LOG_I(TAG, "Back");
    } else if (event->event == 1) {
        tovu_delay_ms(500);
        handled_count++;
        fill_front(app, handled_count % 2 == 0);
        TOVU_LOG_I(TAG, "Event %lu handled", (unsigned long)handled_count);
    } else if (event->event == 2) {
        scene_manager_next_scene(app->shell.scene_manager, DolvAppSceneIdOverview);
    } else if (event->event == DolvCustomEventAboutToExit) {
        TOVU_LOG_I(TAG, "About to exit");
    }
    return true;
}

void overview_run_later_callback(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    TOVU_LOG_I(TAG, "Run-later fired");
    scene_manager_next_scene(app->shell.scene_manager, DolvAppSceneIdTimer);
}

void overview_on_enter(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    overview_run_later = run_later(app->shell.event_loop, overview_run_later_callback, app, 100);
    TOVU_LOG_I(TAG, "Overview entered");
}

void overview_on_exit(void* context) {
    (void)context;
    run_later_cancel(overview_run_later);
    overview_run_later = nullptr;
    TOVU_LOG_I(TAG, "Overview left");
}

void timer_on_enter(void* context) {
    (void)context;
    TOVU_LOG_I(TAG, "Timer entered");
}

void nothing(void* context) {
    (void)context;
}

bool take_all(const SceneManagerEvent* event, void* context) {
    (void)event;
    (void)context;
    return true;
}

constexpr Scene start = {start_on_enter, start_on_exit, start_on_event, 0};
constexpr Scene overview = {overview_on_enter, overview_on_exit, take_all, 0};
constexpr Scene timer = {timer_on_enter, nothing, take_all, 0};
constexpr Scene stand_in = {nothing, nothing, take_all, 0};

} // namespace

const SceneArray dolv_scenes[DolvAppSceneIdMax] = {
    &start, &overview, &timer, &stand_in, &stand_in, &stand_in, &stand_in, &stand_in,
};
