// The interval timer application's shell: its object on the scene applications' shell (loop,
// queues, routes of keys and custom events into the scene manager, the loader's signals), and
// the operations the scenes call. The timer model and the loader post their events as bits of
// the loop's custom events, which never fill up, so none of theirs is lost.

#include "dolv_i.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <stdlib.h>

#define TAG "Dolv"

namespace {

// The events that travel as loop bits, in the order in which they are handed on: that of the
// model (a start sends ModeChanged, StateChanged, then Tick; an interval ends after its last
// Tick), and the loader's AboutToExit last.
constexpr uint32_t dolv_loop_events[] = {
    DolvCustomEventTimerModeChanged,  DolvCustomEventTimerStateChanged,
    DolvCustomEventTimerTick,         DolvCustomEventTimerIntervalEnded,
    DolvCustomEventTimerSequenceEnded, DolvCustomEventAboutToExit,
};

// The count is worked out from the array, so a new entry is included by itself. There are six now,
// within the shell's limit of 32, one bit for each entry.
constexpr AppShellConfig dolv_shell_config = {
    .tag = TAG,
    .loop_events = dolv_loop_events,
    .loop_event_count = sizeof(dolv_loop_events) / sizeof(dolv_loop_events[0]),
    .about_to_exit_event = DolvCustomEventAboutToExit,
};

void dolv_build_widgets(DolvApp* app) {
    // The whole tree is built under one hold of the GUI lock, so the GUI thread cannot meet a
    // half-built screen. The input callback is called with that lock held, so no key reaches it
    // before the unlock either.
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, dolv_gui_input_callback, app);

    Widget* front_root = gui_layer_get_root_widget(layer, GuiDisplayIdFront);
    app->front_window = widget_alloc(front_root);
    // The overlay shares the front root with front_window and is allocated after it, because it
    // has to lie above what it covers.
    app->transition_overlay = transition_overlay_alloc(front_root);
    transition_overlay_set_pressed_widget(app->transition_overlay, app->front_window);

    Widget* back_root = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    app->back_container = flex_layout_alloc(back_root, FlexLayoutTypeColumn);
    flex_layout_set_spacing(app->back_container, 2);
    Widget* container = flex_layout_get_base(app->back_container);

    // The order of the allocations on this container is the order in the column: navigation bar,
    // back_window, timer card.
    app->nav_bar = nav_bar_alloc(container);
    Widget* nav_bar = nav_bar_get_base(app->nav_bar);
    widget_set_height(nav_bar, 20);
    widget_set_padding(nav_bar, 2, 2, 0, 0);
    nav_bar_set_header_image(app->nav_bar, DOLV_HEADER_IMAGE_PATH);
    // Grow 0 keeps the bar at its height of 20, while back_window, with grow 1, takes the height
    // that the others leave.
    flex_layout_set_child_widget_grow(app->back_container, nav_bar, 0);

    app->back_window = widget_alloc(container);
    flex_layout_set_child_widget_grow(app->back_container, app->back_window, 1);

    app->timer_card = timer_card_alloc(container);
    gui_unlock(app->gui);
}

} // namespace

/* Posting */

void dolv_send_custom_event(DolvApp* app, uint32_t event) {
    // The shell chooses the path by looking the event up in dolv_loop_events. TimerTick (100) is
    // listed and becomes a bit; TimerToggle (105) is not and goes through the queue.
    tovu_check(app != NULL);
    app_shell_send_custom_event(&app->shell, event);
}

bool dolv_thread_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    DolvApp* app = static_cast<DolvApp*>(context);
    tovu_check(app != NULL);
    return app_shell_handle_signal(&app->shell, signal);
}

bool dolv_gui_input_callback(const InputEvent* event, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    tovu_check(app != NULL);
    return app_shell_handle_gui_input(&app->shell, event);
}

/* Operations of the scenes */

void dolv_prepare_transition(DolvApp* app, DolvTransitionType type) {
    tovu_check(app != NULL);
    tovu_check(type < DolvTransitionTypeMax);
    // The preset is set and the overlay shown under one lock, so nothing is drawn between the two.
    // Call this before changing the front widgets and dolv_start_transition after it, so that the
    // frozen picture covers the change.
    gui_lock(app->gui);
    transition_overlay_set_preset(app->transition_overlay, &dolv_transitions[type]);
    transition_overlay_show(app->transition_overlay);
    gui_unlock(app->gui);
}

void dolv_start_transition(DolvApp* app) {
    tovu_check(app != NULL);
    gui_lock(app->gui);
    transition_overlay_start(app->transition_overlay);
    gui_unlock(app->gui);
}

void dolv_set_status_lights(DolvApp* app, DolvStatusLightsType type) {
    tovu_check(app != NULL);
    tovu_check(type < DolvStatusLightsTypeMax);
    status_lights_send_command(app->status_lights, dolv_status_lights[type]);
}

void dolv_set_matter(DolvApp* app, bool on) {
    tovu_check(app != NULL);
    MatterVirtualDeviceState state = {.device = MatterVirtualDeviceSwitch1,
                                      .bool_val = static_cast<uint8_t>(on ? 1 : 0)};
    matter_set_state(app->matter, state);
}

void dolv_push_location(DolvApp* app, const char* name) {
    tovu_check(app != NULL);
    app_shell_push_location(app->gui, app->nav_bar, name);
}

void dolv_pop_location(DolvApp* app) {
    tovu_check(app != NULL);
    app_shell_pop_location(app->gui, app->nav_bar);
}

/* Life cycle */

DolvApp* dolv_alloc(void) {
    // The zeroed object leaves the pointers null until the steps below fill them. Their order
    // matters: a scene gets the whole application as its context, so the first scene is entered
    // only when the services, settings and widgets exist.
    DolvApp* app = static_cast<DolvApp*>(calloc(1, sizeof(DolvApp)));
    tovu_check(app != NULL);
    // The loader may stop the application from here on (see app_shell_init)
    app_shell_init(&app->shell, &dolv_shell_config, dolv_thread_signal_callback, app);
    app->shell.scene_manager = scene_manager_alloc(dolv_scenes, DolvAppSceneIdMax, app);
    // This starts the model's own thread with the default configuration; the stored one is handed
    // over below.
    app->dolv_timer = dolv_timer_alloc();

    app->status_lights = static_cast<StatusLights*>(tovu_record_open(RECORD_STATUS_LIGHTS));
    app->audio = static_cast<Audio*>(tovu_record_open(RECORD_AUDIO));
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    app->l10n_service = static_cast<L10nSrv*>(tovu_record_open(RECORD_L10N));
    app->l10n = l10n_context_open(app->l10n_service, DOLV_L10N_PATH, L10nSourceStorage);
    app->matter = static_cast<MatterSrv*>(tovu_record_open(RECORD_MATTER));

    if (dolv_settings_load(&app->settings)) {
        // The model keeps its own configuration, so the loaded settings have to be passed to it
        // before a start can use them.
        dolv_timer_set_config(app->dolv_timer, &app->settings.timer_config);
    } else {
        TOVU_LOG_W(TAG, "Loading default settings");
        // A failed load may have changed some fields already. Copying the model's whole
        // configuration overwrites them, and the save then leaves a valid file for the next
        // launch.
        dolv_timer_get_config(app->dolv_timer, &app->settings.timer_config);
        dolv_settings_save(&app->settings);
    }

    dolv_build_widgets(app);

    app_shell_subscribe(&app->shell);

    scene_manager_next_scene(app->shell.scene_manager, DolvAppSceneIdStart);
    // Lights and switch are put off here and again in dolv_free, so neither state carries over
    // into or out of the application.
    dolv_set_status_lights(app, DolvStatusLightsTypeOff);
    dolv_set_matter(app, false);
    return app;
}

void dolv_free(DolvApp* app) {
    tovu_check(app != NULL);
    dolv_set_status_lights(app, DolvStatusLightsTypeOff);
    dolv_set_matter(app, false);
    // The scenes go first, while the timer, widgets and services they reach through the
    // application still exist.
    scene_manager_free(app->shell.scene_manager);
    // This joins the model's thread, so its callback cannot run after this line. The shell it
    // posts into is still alive here and is taken down last.
    dolv_timer_free(app->dolv_timer);

    gui_lock(app->gui);
    // With the GUI lock held the callback cannot be in the middle of a call, so once removed it no
    // longer uses the application.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                    dolv_gui_input_callback);
    // The overlay refers to front_window as its pressed widget, so it is freed before that window.
    transition_overlay_free(app->transition_overlay);
    widget_free(app->front_window);
    // The navigation bar, back_window and timer card are children of this container and go with
    // it.
    flex_layout_free(app->back_container);
    gui_unlock(app->gui);

    // The context was opened from the localisation service, so it is closed before that service's
    // record.
    l10n_context_close(app->l10n);
    tovu_record_close(RECORD_L10N);
    tovu_record_close(RECORD_MATTER);
    tovu_record_close(RECORD_STATUS_LIGHTS);
    tovu_record_close(RECORD_AUDIO);
    tovu_record_close(RECORD_GUI);

    app_shell_deinit(&app->shell);
    free(app);
}

int32_t dolv_app(void* args) {
    (void)args;
    DolvApp* app = dolv_alloc();
    // Blocks until the loop is stopped, for example by signal 0. Events posted during dolv_alloc
    // wait for this loop, and dolv_free then runs on this same thread.
    app_shell_run(&app->shell);
    dolv_free(app);
    return 0;
}
