// The overview: a short look at the work and rest durations before an Interval sequence. It moves
// on to the timer by itself after 2.25 s, or at once on Start; Back returns to the start screen.

#include "dolv_scene.h"

#include "anim_image.h"
#include "overview_label.h"

namespace {

constexpr const char* kBackgroundPath = DOLV_ASSETS_PATH "animations/overview_72x16.anim";
constexpr uint32_t kShowMs = 2250;

} // namespace

struct DolvSceneOverview {
    // Both widgets are created, changed and freed with the GUI lock held.
    AnimImage* front_bg_anim;
    OverviewLabel* front_overview_label;
    // Owned by the scene from enter to exit. It stays allocated after it has fired, so exit
    // cancels it in either case.
    RunLater* run_later;
};

namespace {

DolvSceneOverview* overview_data(DolvApp* app) {
    return static_cast<DolvSceneOverview*>(
        scene_manager_get_current_scene_data(app->shell.scene_manager));
}

// GUI thread, lock held.
bool dolv_scene_overview_input_callback(const InputEvent* event, void* context) {
    // Reacts to the short press, not to press and release as the next screen does, and only posts
    // an event, because the scene change must not run under the GUI lock held here.
    DolvApp* app = static_cast<DolvApp*>(context);
    if (event->key == InputKeyStart && event->type == InputTypeShort) {
        dolv_send_custom_event(app, DolvCustomEventStartShortPressed);
        return true;
    }
    return false;
}

// Runs in the event loop's thread without the GUI lock, so it can change the scene directly. That
// change runs this scene's exit, which frees the RunLater that is making this call; nothing of the
// scene's data may be used after it.
void dolv_scene_overview_run_later_callback(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    dolv_prepare_transition(app, DolvTransitionTypeAutomatic);
    scene_manager_next_scene(app->shell.scene_manager, DolvAppSceneIdTimer);
}

} // namespace

void dolv_scene_overview_on_enter(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneOverview* data = overview_data(app);
    // A copy taken before the GUI lock, so the lock is not held while waiting for the model's
    // thread. Only the two durations are used: work 25 and rest 5 would reach the label as 25 and
    // 5, in minutes.
    DolvTimerConfig config;
    dolv_timer_get_config(app->dolv_timer, &config);

    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                 dolv_scene_overview_input_callback, app);
    data->front_bg_anim = anim_image_alloc(app->front_window);
    anim_image_set_source(data->front_bg_anim, kBackgroundPath);
    anim_image_set_loop(data->front_bg_anim, false);
    data->front_overview_label = overview_label_alloc(app->front_window);
    overview_label_set_intervals(data->front_overview_label, config.work_time_mn,
                                 config.rest_time_mn);
    gui_unlock(app->gui);

    // The delay counts from here. The call is made in the loop's thread, the one this handler runs
    // in, so it cannot come before the pointer is stored.
    data->run_later = run_later(app->shell.event_loop, dolv_scene_overview_run_later_callback, app,
                                kShowMs);
    dolv_start_transition(app);
}

bool dolv_scene_overview_on_event(const SceneManagerEvent* event, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        dolv_prepare_transition(app, DolvTransitionTypeDefault);
        return false; // the scene manager goes back to the start screen
    }
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    // Leads to the same scene as the deferred call, but with the Skip transition in place of
    // Automatic. The deferred call may still be pending; exit cancels it.
    if (event->event == DolvCustomEventStartShortPressed) {
        dolv_prepare_transition(app, DolvTransitionTypeSkip);
        scene_manager_next_scene(app->shell.scene_manager, DolvAppSceneIdTimer);
    }
    return true;
}

void dolv_scene_overview_on_exit(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneOverview* data = overview_data(app);
    // Cancelled on every way out: after Back or Start, a call left pending would open the timer
    // scene on top of whatever is shown by then.
    run_later_cancel(data->run_later);
    data->run_later = nullptr;
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                    dolv_scene_overview_input_callback);
    anim_image_free(data->front_bg_anim);
    overview_label_free(data->front_overview_label);
    gui_unlock(app->gui);
    data->front_bg_anim = nullptr;
    data->front_overview_label = nullptr;
}

const Scene dolv_scene_overview = {
    .enter_callback = dolv_scene_overview_on_enter,
    .exit_callback = dolv_scene_overview_on_exit,
    .event_callback = dolv_scene_overview_on_event,
    .data_size = sizeof(DolvSceneOverview),
};
