// The running countdown. It drives the timer model and shows its events: the indicator, the
// time on both displays and the progress bar; the pause overlay; the status lights and Matter
// switch 1; the ticks of the last three seconds. When an interval ends without another one
// starting it moves on to the progress screen (Interval mode) or the next screen (the others),
// one second later, or at once after a skip.
//
// The model's callback runs in the model's thread: it stores what the event carries in the
// scene's data and posts the event; the application thread reads the data when it handles it.

#include "dolv_scene.h"

#include "pause_overlay.h"
#include "timer_label.h"

#include "tovu/core/check.h"

namespace {

constexpr const char* kTickSoundPath = DOLV_ASSETS_PATH "sounds/countdown_tick.snd";
constexpr const char* kFinishSoundPath = DOLV_ASSETS_PATH "sounds/countdown_finish.snd";
constexpr uint32_t kMoveOnMs = 1000;
constexpr int32_t kAddTimeMn = 5;

} // namespace

struct DolvSceneTimer {
    FlexLayout* front_flex;
    TimerIndicator* timer_indicator;
    TimerLabel* timer_label;
    ProgressBar* progress_bar;
    PauseOverlay* pause_overlay;
    RunLater* run_later; // pending while an ended interval waits its second before moving on
    DolvTimerMode timer_mode;
    DolvTimerTime timer_time;
    DolvTimerState timer_state;
    bool is_paused;
    bool is_force_ended;
};

namespace {

DolvSceneTimer* timer_data(DolvApp* app) {
    return static_cast<DolvSceneTimer*>(scene_manager_get_current_scene_data(app->shell.scene_manager));
}

// The model's thread. The callback is set only while this scene is the current one, so the
// current scene's data is this scene's.
void dolv_scene_timer_event_callback(const DolvTimerEvent* event, void* context) {
    tovu_check(event != NULL && context != NULL);
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneTimer* data = timer_data(app);
    switch (event->type) {
        case DolvTimerEventTypeTick:
            data->timer_time = event->time;
            dolv_send_custom_event(app, DolvCustomEventTimerTick);
            break;
        case DolvTimerEventTypeModeChanged:
            data->timer_mode = event->mode;
            dolv_send_custom_event(app, DolvCustomEventTimerModeChanged);
            break;
        case DolvTimerEventTypeStateChanged:
            data->timer_state = event->state;
            dolv_send_custom_event(app, DolvCustomEventTimerStateChanged);
            break;
        case DolvTimerEventTypeIntervalEnded:
            data->is_force_ended = event->is_force_ended;
            dolv_send_custom_event(app, DolvCustomEventTimerIntervalEnded);
            break;
        default:
            break;
    }
}

// GUI thread, lock held: Short presses of Up, Down, OK and Start.
bool dolv_scene_timer_input_callback(const InputEvent* event, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    if (event->type != InputTypeShort) {
        return false;
    }
    switch (event->key) {
        case InputKeyUp:
            dolv_send_custom_event(app, DolvCustomEventTimeIncrement);
            return true;
        case InputKeyDown:
            dolv_send_custom_event(app, DolvCustomEventTimeDecrement);
            return true;
        case InputKeyOk:
            dolv_send_custom_event(app, DolvCustomEventTimerSkip);
            return true;
        case InputKeyStart:
            dolv_send_custom_event(app, DolvCustomEventTimerToggle);
            return true;
        default:
            return false;
    }
}

// The share of the interval that has passed; 0 for an interval of no time at all.
float dolv_scene_timer_fraction(const DolvTimerTime& time) {
    uint64_t total = uint64_t(time.elapsed_s) + time.remain_s;
    if (total == 0) {
        return 0.0f;
    }
    return float(time.elapsed_s) / float(total);
}

void dolv_scene_timer_update_tick(DolvApp* app, DolvSceneTimer* data) {
    const DolvTimerTime time = data->timer_time;
    gui_lock(app->gui);
    if (widget_is_visible(progress_bar_get_base(data->progress_bar))) {
        progress_bar_set_value(data->progress_bar, dolv_scene_timer_fraction(time));
    }
    timer_label_set_time(data->timer_label, time.remain_s);
    timer_card_set_time(app->timer_card, time.remain_s);
    gui_unlock(app->gui);
    if (time.remain_s == 0) {
        audio_play_file(app->audio, kFinishSoundPath);
    } else if (time.remain_s <= 3) {
        audio_play_file(app->audio, kTickSoundPath);
    }
}

void dolv_scene_timer_update_mode(DolvApp* app, DolvSceneTimer* data) {
    const bool countdown = data->timer_mode != DolvTimerModeInfinite;
    gui_lock(app->gui);
    Widget* flex = flex_layout_get_base(data->front_flex);
    switch (data->timer_mode) {
        case DolvTimerModeInfinite:
            widget_set_pos(flex, 1, 1);
            break;
        case DolvTimerModeSimple:
            widget_set_pos(flex, 0, 1);
            break;
        default:
            widget_set_pos(flex, 0, 0);
            break;
    }
    widget_set_visible(timer_label_get_base(data->timer_label), countdown);
    widget_set_visible(progress_bar_get_base(data->progress_bar), countdown);
    timer_card_show_time(app->timer_card, countdown);
    gui_unlock(app->gui);
}

// Lights Off while paused, else by the state (Idle leaves them); Matter switch 1 on exactly in
// unpaused work.
void dolv_scene_timer_update_outputs(DolvApp* app, DolvSceneTimer* data) {
    if (data->is_paused) {
        dolv_set_status_lights(app, DolvStatusLightsTypeOff);
    } else if (data->timer_state == DolvTimerStateWork) {
        dolv_set_status_lights(app, DolvStatusLightsTypeWork);
    } else if (data->timer_state == DolvTimerStateRest) {
        dolv_set_status_lights(app, DolvStatusLightsTypeRest);
    }
    dolv_set_matter(app, data->timer_state == DolvTimerStateWork && !data->is_paused);
}

void dolv_scene_timer_update_state(DolvApp* app, DolvSceneTimer* data) {
    gui_lock(app->gui);
    switch (data->timer_state) {
        case DolvTimerStateWork:
            if (data->timer_mode == DolvTimerModeInfinite) {
                timer_indicator_set_state(data->timer_indicator, TimerIndicatorStateWorkBig);
            } else {
                timer_indicator_set_state(data->timer_indicator, TimerIndicatorStateWork);
                if (data->timer_mode == DolvTimerModeInterval) {
                    progress_bar_set_preset(data->progress_bar, &dolv_progress_bar[0]);
                }
            }
            break;
        case DolvTimerStateRest:
            // A rest exists only in Interval mode (the set-up stops the model when it changes
            // the mode of a sequence in progress)
            tovu_check(data->timer_mode == DolvTimerModeInterval);
            timer_indicator_set_state(data->timer_indicator, TimerIndicatorStateRest);
            progress_bar_set_preset(data->progress_bar, &dolv_progress_bar[1]);
            break;
        default:
            break;
    }
    gui_unlock(app->gui);
    dolv_scene_timer_update_outputs(app, data);
}

void dolv_scene_timer_go_on(DolvApp* app, DolvSceneTimer* data) {
    dolv_prepare_transition(app, data->is_force_ended                          ? DolvTransitionTypeSkip
                                 : data->timer_state == DolvTimerStateRest ? DolvTransitionTypeRestDone
                                                                           : DolvTransitionTypeWorkDone);
    scene_manager_next_scene(app->shell.scene_manager, data->timer_mode == DolvTimerModeInterval
                                                     ? DolvAppSceneIdProgress
                                                     : DolvAppSceneIdNext);
}

void dolv_scene_timer_run_later_callback(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    dolv_scene_timer_go_on(app, timer_data(app));
}

void dolv_scene_timer_interval_ended(DolvApp* app, DolvSceneTimer* data) {
    if (data->is_force_ended) {
        dolv_scene_timer_go_on(app, data);
        return;
    }
    tovu_check(data->run_later == NULL);
    data->run_later = run_later(app->shell.event_loop, dolv_scene_timer_run_later_callback, app,
                                kMoveOnMs);
}

void dolv_scene_timer_toggle_pause(DolvApp* app, DolvSceneTimer* data) {
    data->is_paused = !data->is_paused;
    gui_lock(app->gui);
    pause_overlay_show(data->pause_overlay, data->is_paused);
    timer_card_show_header(app->timer_card, !data->is_paused);
    AnimImage* indicator = timer_indicator_get_anim_image(data->timer_indicator);
    if (data->is_paused) {
        anim_image_stop(indicator);
    } else {
        anim_image_start(indicator);
    }
    gui_unlock(app->gui);
    dolv_scene_timer_update_outputs(app, data);
    dolv_timer_toggle(app->dolv_timer);
}

} // namespace

void dolv_scene_timer_on_enter(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneTimer* data = timer_data(app);

    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                 dolv_scene_timer_input_callback, app);
    data->front_flex = flex_layout_alloc(app->front_window, FlexLayoutTypeRow);
    flex_layout_set_spacing(data->front_flex, 2);
    Widget* row = flex_layout_get_base(data->front_flex);
    data->timer_indicator = timer_indicator_alloc(row);
    timer_indicator_set_anim_sources(data->timer_indicator, &dolv_indicator_anim_sources);
    data->timer_label = timer_label_alloc(row);
    data->progress_bar = progress_bar_alloc(app->front_window);
    widget_set_pos(progress_bar_get_base(data->progress_bar), 1, 15);
    data->pause_overlay = pause_overlay_alloc(app->front_window);
    timer_card_show_header(app->timer_card, true);
    gui_unlock(app->gui);

    dolv_timer_set_callback(app->dolv_timer, dolv_scene_timer_event_callback, app);
    dolv_timer_start(app->dolv_timer);
    dolv_start_transition(app);
}

bool dolv_scene_timer_on_event(const SceneManagerEvent* event, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneTimer* data = timer_data(app);
    if (event->type == SceneManagerEventTypeBack) {
        if (data->is_paused) {
            dolv_scene_timer_toggle_pause(app, data);
        } else {
            dolv_timer_stop(app->dolv_timer);
            dolv_prepare_transition(app, DolvTransitionTypeDefault);
            scene_manager_search_and_switch_to_previous_scene(app->shell.scene_manager,
                                                              DolvAppSceneIdStart);
        }
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    // Once an interval has ended the model counts nothing until the next screen starts the next
    // one: the keys would set it counting behind that screen's back, so they wait with it
    const bool moving_on = data->run_later != NULL;
    switch (event->event) {
        case DolvCustomEventTimerTick:
            dolv_scene_timer_update_tick(app, data);
            break;
        case DolvCustomEventTimerModeChanged:
            dolv_scene_timer_update_mode(app, data);
            break;
        case DolvCustomEventTimerStateChanged:
            dolv_scene_timer_update_state(app, data);
            break;
        case DolvCustomEventTimerIntervalEnded:
            dolv_scene_timer_interval_ended(app, data);
            break;
        case DolvCustomEventTimerToggle:
            if (!moving_on) {
                dolv_scene_timer_toggle_pause(app, data);
            }
            break;
        case DolvCustomEventTimerSkip:
            if (!moving_on && data->timer_mode == DolvTimerModeInterval && !data->is_paused) {
                dolv_prepare_transition(app, DolvTransitionTypeSkip);
                dolv_start_transition(app);
                dolv_timer_skip(app->dolv_timer);
            }
            break;
        case DolvCustomEventTimeIncrement:
            if (!moving_on) {
                dolv_timer_add_time(app->dolv_timer, kAddTimeMn);
            }
            break;
        case DolvCustomEventTimeDecrement:
            if (!moving_on) {
                dolv_timer_add_time(app->dolv_timer, -kAddTimeMn);
            }
            break;
        default:
            break;
    }
    return true;
}

void dolv_scene_timer_on_exit(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneTimer* data = timer_data(app);
    dolv_set_status_lights(app, DolvStatusLightsTypeOff);
    dolv_set_matter(app, false);
    dolv_timer_set_callback(app->dolv_timer, NULL, NULL);
    if (data->run_later != NULL) {
        run_later_cancel(data->run_later);
        data->run_later = NULL;
    }
    data->is_force_ended = false;
    data->is_paused = false;

    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                    dolv_scene_timer_input_callback);
    timer_card_show_header(app->timer_card, false);
    timer_card_show_time(app->timer_card, false);
    flex_layout_free(data->front_flex); // with the indicator and the label
    progress_bar_free(data->progress_bar);
    pause_overlay_free(data->pause_overlay);
    gui_unlock(app->gui);
    data->front_flex = NULL;
    data->timer_indicator = NULL;
    data->timer_label = NULL;
    data->progress_bar = NULL;
    data->pause_overlay = NULL;
}

const Scene dolv_scene_timer = {
    .enter_callback = dolv_scene_timer_on_enter,
    .exit_callback = dolv_scene_timer_on_exit,
    .event_callback = dolv_scene_timer_on_event,
    .data_size = sizeof(DolvSceneTimer),
};
