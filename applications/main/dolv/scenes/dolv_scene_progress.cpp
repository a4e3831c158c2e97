// The progress screen after an interval of an Interval sequence: the cycles done after a work
// interval or at the end (4 s, red lights), the rest-done picture after a rest (1.5 s, green
// lights). It moves on to the next screen by itself or at once on Start; Back returns to the
// start screen and leaves the pending interval to a later Start.

#include "dolv_scene.h"

#include "image.h"
#include "progress_view.h"

#include "tovu/core/check.h"

namespace {

constexpr const char* kRestDoneImagePath = DOLV_ASSETS_PATH "images/rest_done_72x16.bin";
constexpr uint32_t kCyclesShowMs = 4000;
constexpr uint32_t kRestDoneShowMs = 1500;

} // namespace

struct DolvSceneProgress {
    ProgressView* front_progress_view;
    Image* front_rest_image;
    RunLater* run_later;
};

namespace {

DolvSceneProgress* progress_data(DolvApp* app) {
    return static_cast<DolvSceneProgress*>(
        scene_manager_get_current_scene_data(app->shell.scene_manager));
}

// GUI thread, lock held.
bool dolv_scene_progress_input_callback(const InputEvent* event, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    if (event->key == InputKeyStart && event->type == InputTypeShort) {
        dolv_send_custom_event(app, DolvCustomEventStartShortPressed);
        return true;
    }
    return false;
}

void dolv_scene_progress_run_later_callback(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    dolv_prepare_transition(app, DolvTransitionTypeAutomatic);
    scene_manager_next_scene(app->shell.scene_manager, DolvAppSceneIdNext);
}

} // namespace

void dolv_scene_progress_on_enter(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneProgress* data = progress_data(app);
    DolvTimerState state = dolv_timer_get_state(app->dolv_timer);
    // Rest: a work interval has ended and a rest follows; Idle: the sequence has ended; Work: a
    // rest has ended
    tovu_check(state == DolvTimerStateRest || state == DolvTimerStateIdle ||
               state == DolvTimerStateWork);

    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                 dolv_scene_progress_input_callback, app);
    gui_unlock(app->gui);

    uint32_t show_ms;
    if (state == DolvTimerStateWork) {
        gui_lock(app->gui);
        data->front_rest_image = image_alloc(app->front_window);
        image_set_source(data->front_rest_image, kRestDoneImagePath);
        gui_unlock(app->gui);
        show_ms = kRestDoneShowMs;
        dolv_set_status_lights(app, DolvStatusLightsTypeRest);
    } else {
        DolvTimerCycles cycles;
        dolv_timer_get_cycles(app->dolv_timer, &cycles);
        gui_lock(app->gui);
        data->front_progress_view = progress_view_alloc(app->front_window);
        progress_view_set_progress(data->front_progress_view, cycles.done_count,
                                   cycles.total_count);
        gui_unlock(app->gui);
        show_ms = kCyclesShowMs;
        dolv_set_status_lights(app, DolvStatusLightsTypeWork);
    }
    data->run_later = run_later(app->shell.event_loop, dolv_scene_progress_run_later_callback, app,
                                show_ms);
    dolv_start_transition(app);
}

bool dolv_scene_progress_on_event(const SceneManagerEvent* event, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        // The model keeps the pending interval: Start from the start menu resumes it
        dolv_prepare_transition(app, DolvTransitionTypeDefault);
        scene_manager_search_and_switch_to_previous_scene(app->shell.scene_manager, DolvAppSceneIdStart);
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    if (event->event == DolvCustomEventStartShortPressed) {
        dolv_prepare_transition(app, DolvTransitionTypeSkip);
        scene_manager_next_scene(app->shell.scene_manager, DolvAppSceneIdNext);
    }
    return true;
}

void dolv_scene_progress_on_exit(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneProgress* data = progress_data(app);
    run_later_cancel(data->run_later);
    data->run_later = NULL;
    dolv_set_status_lights(app, DolvStatusLightsTypeOff);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                    dolv_scene_progress_input_callback);
    if (data->front_progress_view != NULL) {
        progress_view_free(data->front_progress_view);
    }
    if (data->front_rest_image != NULL) {
        image_free(data->front_rest_image);
    }
    gui_unlock(app->gui);
    data->front_progress_view = NULL;
    data->front_rest_image = NULL;
}

const Scene dolv_scene_progress = {
    .enter_callback = dolv_scene_progress_on_enter,
    .exit_callback = dolv_scene_progress_on_exit,
    .event_callback = dolv_scene_progress_on_event,
    .data_size = sizeof(DolvSceneProgress),
};
