// The next screen: waits, with a looping animation in the colour of what comes next, until Start
// is released; then the timer begins the pending interval, or, once the sequence is over, the
// start screen returns. Holding Start shows the pressed look. Back stops the model.

#include "dolv_scene.h"

#include "anim_image.h"

#include "tovu/core/check.h"

namespace {

// Played on entry only when the model is Idle, so a pending work or rest interval opens this
// screen without it.
constexpr const char* kCompletedSoundPath = DOLV_ASSETS_PATH "sounds/session_completed.snd";
// Frames 0 to 179 are the waiting loop and 180 to 185 the pressed look, both cut from one
// animation file. The ranges are applied whichever file was loaded, so each file of the table
// below has to hold both.
constexpr uint32_t kLoopFirstFrame = 0;
constexpr uint32_t kLoopLastFrame = 179;
constexpr uint32_t kPressedFirstFrame = 180;
constexpr uint32_t kPressedLastFrame = 185;

// By the model's state: Idle after the sequence, else the state of the pending interval.
constexpr const char* front_anim_file_path[DolvTimerStateMax] = {
    /* Idle */ DOLV_ASSETS_PATH "animations/finish_waiting_72x16.anim",
    /* Work */ DOLV_ASSETS_PATH "animations/dolv_waiting_72x16.anim",
    /* Rest */ DOLV_ASSETS_PATH "animations/rest_waiting_72x16.anim",
};

} // namespace

// Lives in the scene manager's data for the current scene: filled on enter, read by the event
// handler, emptied on exit.
struct DolvSceneNext {
    AnimImage* front_anim;
    // The model's state as read on entry. The release of Start is decided by this copy, so it
    // leads to what the animation has been announcing.
    DolvTimerState timer_state;
};

namespace {

DolvSceneNext* next_data(DolvApp* app) {
    return static_cast<DolvSceneNext*>(scene_manager_get_current_scene_data(app->shell.scene_manager));
}

// GUI thread, lock held: Press and Release of Start.
bool dolv_scene_next_input_callback(const InputEvent* event, void* context) {
    // Only posts events: the GUI lock is held here, while the handling of Start takes that lock
    // itself and may change the scene, which frees the animation.
    DolvApp* app = static_cast<DolvApp*>(context);
    if (event->key != InputKeyStart) {
        return false;
    }
    if (event->type == InputTypePress) {
        dolv_send_custom_event(app, DolvCustomEventStartPressed);
        return true;
    }
    if (event->type == InputTypeRelease) {
        dolv_send_custom_event(app, DolvCustomEventStartReleased);
        return true;
    }
    return false;
}

} // namespace

void dolv_scene_next_on_enter(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneNext* data = next_data(app);
    data->timer_state = dolv_timer_get_state(app->dolv_timer);
    // The state indexes front_anim_file_path, which has DolvTimerStateMax entries, so a value out
    // of range must halt before the lookup.
    tovu_check(data->timer_state < DolvTimerStateMax);

    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                 dolv_scene_next_input_callback, app);
    data->front_anim = anim_image_alloc(app->front_window);
    anim_image_set_source(data->front_anim, front_anim_file_path[data->timer_state]);
    anim_image_set_range(data->front_anim, kLoopFirstFrame, kLoopLastFrame, true, false);
    gui_unlock(app->gui);

    if (data->timer_state == DolvTimerStateIdle) {
        audio_play_file(app->audio, kCompletedSoundPath);
    }
    dolv_start_transition(app);
}

bool dolv_scene_next_on_event(const SceneManagerEvent* event, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneNext* data = next_data(app);
    // The stop is synchronous, so the model has already handled it when the scene changes. The
    // progress screen's Back differs: it leaves the pending interval in the model.
    if (event->type == SceneManagerEventTypeBack) {
        dolv_timer_stop(app->dolv_timer);
        dolv_prepare_transition(app, DolvTransitionTypeDefault);
        scene_manager_search_and_switch_to_previous_scene(app->shell.scene_manager, DolvAppSceneIdStart);
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    switch (event->event) {
        // A press changes only the picture, from the loop to frames 180 to 185; the scene is left
        // on the release.
        case DolvCustomEventStartPressed:
            if (data->front_anim != NULL) {
                gui_lock(app->gui);
                anim_image_set_range(data->front_anim, kPressedFirstFrame, kPressedLastFrame,
                                     false, false);
                gui_unlock(app->gui);
            }
            break;
        case DolvCustomEventStartReleased:
            // With Rest stored, for example, the default branch prepares the Rest transition and
            // goes back to the timer scene. Work differs only in its transition, and Idle goes to
            // the start scene instead. Since entry halts on values from DolvTimerStateMax up,
            // default stands for Rest. No branch calls the model.
            switch (data->timer_state) {
                case DolvTimerStateIdle:
                    dolv_prepare_transition(app, DolvTransitionTypeDefault);
                    scene_manager_search_and_switch_to_previous_scene(app->shell.scene_manager,
                                                                      DolvAppSceneIdStart);
                    break;
                case DolvTimerStateWork:
                    dolv_prepare_transition(app, DolvTransitionTypeWork);
                    scene_manager_search_and_switch_to_previous_scene(app->shell.scene_manager,
                                                                      DolvAppSceneIdTimer);
                    break;
                default:
                    dolv_prepare_transition(app, DolvTransitionTypeRest);
                    scene_manager_search_and_switch_to_previous_scene(app->shell.scene_manager,
                                                                      DolvAppSceneIdTimer);
                    break;
            }
            break;
        default:
            break;
    }
    // Custom events count as handled even when the switch has no case for them.
    return true;
}

// Undoes the entry: the input callback goes under the same lock as the animation, so Start posts
// nothing more for this scene once the lock is released.
void dolv_scene_next_on_exit(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneNext* data = next_data(app);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                    dolv_scene_next_input_callback);
    anim_image_free(data->front_anim);
    gui_unlock(app->gui);
    data->front_anim = NULL;
}

const Scene dolv_scene_next = {
    .enter_callback = dolv_scene_next_on_enter,
    .exit_callback = dolv_scene_next_on_exit,
    .event_callback = dolv_scene_next_on_event,
    .data_size = sizeof(DolvSceneNext),
};
