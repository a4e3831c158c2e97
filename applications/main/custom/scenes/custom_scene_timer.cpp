// The status screen: the keep-out label looping on the front, the timer card with its header
// at the back, the status lights red and Matter switch 2 on. Nothing counts: the screen stays
// until Back or the application's exit.

#include "custom_scene.h"

// Runs the status display as a pair of enter and exit: what enter switches on outside the
// application (lights, Matter switch) exit switches off again. Enter builds the indicator beneath
// the overlay that the start scene prepared, then starts the transition to reveal it. Back
// prepares the other transition and returns to the start scene, which brings the exit handler.
struct CustomSceneTimer {
    FlexLayout* front_flex;
    TimerIndicator* timer_indicator;
};

namespace {

CustomSceneTimer* timer_data(CustomApp* app) {
    return static_cast<CustomSceneTimer*>(
        scene_manager_get_current_scene_data(app->scene_manager));
}

// GUI thread, lock held: the screen takes no key of its own.
bool custom_scene_timer_input_callback(const InputEvent* event, void* context) {
    (void)event;
    (void)context;
    // False leaves the key unconsumed, so Back can still reach custom_gui_input_callback and its
    // queue.
    return false;
}

} // namespace

void custom_scene_timer_on_enter(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    CustomSceneTimer* data = timer_data(app);

    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                 custom_scene_timer_input_callback, app);
    data->front_flex = flex_layout_alloc(app->front_window, FlexLayoutTypeRow);
    flex_layout_set_spacing(data->front_flex, 2);
    data->timer_indicator = timer_indicator_alloc(flex_layout_get_base(data->front_flex));
    timer_indicator_set_anim_sources(data->timer_indicator, &custom_indicator_anim_sources);
    widget_set_visible(timer_card_get_base(app->timer_card), true);
    timer_card_show_header(app->timer_card, true);
    // The lock is let go before the lights and Matter calls: custom_set_matter waits for the
    // Matter service, and holding the lock meanwhile would stall the GUI thread.
    gui_unlock(app->gui);

    custom_set_status_lights(app, CustomStatusLightsTypeWork);
    custom_set_matter(app, true);

    gui_lock(app->gui);
    // Needs the sources set above, since the state selects its animation from them.
    timer_indicator_set_state(data->timer_indicator, TimerIndicatorStateWorkBig);
    gui_unlock(app->gui);
    custom_start_transition(app);
}

bool custom_scene_timer_on_event(const SceneManagerEvent* event, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    if (event->type != SceneManagerEventTypeBack) {
        return false;
    }
    // Comes before the scene switch, so that the overlay freezes the picture while the label still
    // exists; the exit handler frees it.
    custom_prepare_transition(app, CustomTransitionTypeDefault);
    scene_manager_search_and_switch_to_previous_scene(app->scene_manager, CustomAppSceneIdStart);
    return true;
}

void custom_scene_timer_on_exit(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    CustomSceneTimer* data = timer_data(app);
    custom_set_status_lights(app, CustomStatusLightsTypeOff);
    custom_set_matter(app, false);

    gui_lock(app->gui);
    // Takes the same function that enter registered, so each entry leaves no callback behind.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                    custom_scene_timer_input_callback);
    timer_card_show_header(app->timer_card, false);
    timer_card_show_time(app->timer_card, false);
    flex_layout_free(data->front_flex); // with the indicator
    gui_unlock(app->gui);
    // Scene data can outlive the exit, as the start scene's kept flag shows, so the freed pointers
    // are cleared.
    data->front_flex = NULL;
    data->timer_indicator = NULL;
}

const Scene custom_scene_timer = {
    .enter_callback = custom_scene_timer_on_enter,
    .exit_callback = custom_scene_timer_on_exit,
    .event_callback = custom_scene_timer_on_event,
    .data_size = sizeof(CustomSceneTimer),
};
