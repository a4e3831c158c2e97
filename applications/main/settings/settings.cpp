// The settings application's shell: its object on the scene applications' shell (loop, queues,
// routes of keys and custom events into the scene manager, the loader's signals), its records,
// texts and windows, and the operations the scenes call. The loader's about-to-exit is a bit of
// the loop's custom events, so it is never lost and never taken for a page's own number.

#include "settings_i.h"

#include "tovu/core/check.h"
#include "tovu/core/record.h"

#include <stdlib.h>

// Builds the application object, runs its loop and takes it apart again, in that order, from
// settings_app. Keys and loader signals arrive on other threads through two callbacks, which
// recover the SettingsApp from their context and hand over to the shell; custom events from scenes
// go to the shell too. Its loop brings them to the scene manager, whose scenes draw into the front
// and back windows made here.
#define TAG SETTINGS_TAG

namespace {

constexpr uint32_t settings_loop_events[] = {SettingsCustomEventAboutToExit};

constexpr AppShellConfig settings_shell_config = {
    .tag = TAG,
    .loop_events = settings_loop_events,
    .loop_event_count = sizeof(settings_loop_events) / sizeof(settings_loop_events[0]),
    .about_to_exit_event = SettingsCustomEventAboutToExit,
};

constexpr L10nKey kHeaderTextKey = 2;

void settings_build_widgets(SettingsApp* app) {
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, settings_gui_input_callback, app);

    // Sits directly on the front root, so settings_free must free it by itself, unlike the back
    // window, which goes with its container.
    app->front_scene_window = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));

    Widget* back_root = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    app->back_container = flex_layout_alloc(back_root, FlexLayoutTypeColumn);
    flex_layout_set_spacing(app->back_container, 2);
    Widget* container = flex_layout_get_base(app->back_container);

    app->back_nav_bar = nav_bar_alloc(container);
    Widget* nav_bar = nav_bar_get_base(app->back_nav_bar);
    widget_set_height(nav_bar, 20);
    widget_set_padding(nav_bar, 6, 6, 0, 0);
    nav_bar_set_header_image(app->back_nav_bar, SETTINGS_HEADER_IMAGE_PATH);
    nav_bar_set_header_text(app->back_nav_bar, l10n_get_text(app->l10n, kHeaderTextKey));
    // Grow 0 keeps the bar at its 20 pixels, while the scene window's grow of 1 takes the rest:
    // the column's height less 20 and the spacing of 2.
    flex_layout_set_child_widget_grow(app->back_container, nav_bar, 0);

    app->back_scene_window = widget_alloc(container);
    flex_layout_set_child_widget_grow(app->back_container, app->back_scene_window, 1);
    gui_unlock(app->gui);
}

} // namespace

/* Posting */

void settings_send_custom_event(SettingsApp* app, uint32_t event) {
    tovu_check(app != NULL);
    app_shell_send_custom_event(&app->shell, event);
}

bool settings_thread_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    SettingsApp* app = static_cast<SettingsApp*>(context);
    tovu_check(app != NULL);
    return app_shell_handle_signal(&app->shell, signal);
}

bool settings_gui_input_callback(const InputEvent* event, void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    tovu_check(app != NULL);
    return app_shell_handle_gui_input(&app->shell, event);
}

void settings_push_location(SettingsApp* app, const char* name) {
    tovu_check(app != NULL);
    app_shell_push_location(app->gui, app->back_nav_bar, name);
}

void settings_pop_location(SettingsApp* app) {
    tovu_check(app != NULL);
    app_shell_pop_location(app->gui, app->back_nav_bar);
}

/* Life cycle */

SettingsApp* settings_alloc(void) {
    // Zeroed, so each field is null until the steps below fill it.
    SettingsApp* app = static_cast<SettingsApp*>(calloc(1, sizeof(SettingsApp)));
    tovu_check(app != NULL);
    // The loader may stop the application from here on (see app_shell_init)
    app_shell_init(&app->shell, &settings_shell_config, settings_thread_signal_callback, app);
    app->shell.scene_manager = scene_manager_alloc(settings_scenes, SettingsAppSceneIdsCount, app);

    app->l10n_service = static_cast<L10nSrv*>(tovu_record_open(RECORD_L10N));
    app->l10n = l10n_context_open(app->l10n_service, SETTINGS_L10N_PATH, L10nSourceStorage);
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    app->audio = static_cast<Audio*>(tovu_record_open(RECORD_AUDIO));
    app->front_display = static_cast<FrontDisplaySrv*>(tovu_record_open(RECORD_FRONT_DISPLAY));
    app->back_display = static_cast<BackDisplaySrv*>(tovu_record_open(RECORD_BACK_DISPLAY));

    // Needs the GUI and the texts opened above. It also registers the input callback, so keys can
    // reach the shell from here on and the shell must already be initialised.
    settings_build_widgets(app);
    app_shell_subscribe(&app->shell);
    // Entered last, so that the start scene finds the records open and both windows built.
    scene_manager_next_scene(app->shell.scene_manager, SettingsAppSceneIdStart);
    return app;
}

void settings_free(SettingsApp* app) {
    tovu_check(app != NULL);
    // Goes first, while windows, texts and records still exist for whatever the scenes may touch
    // on their way out.
    scene_manager_free(app->shell.scene_manager);

    gui_lock(app->gui);
    // Left registered, the callback would be called with a freed application as its context.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                    settings_gui_input_callback);
    widget_free(app->front_scene_window);
    flex_layout_free(app->back_container); // with the navigation bar and the back window
    gui_unlock(app->gui);

    // The context came from the localisation service, so it is closed before that service's
    // record.
    l10n_context_close(app->l10n);
    tovu_record_close(RECORD_L10N);
    tovu_record_close(RECORD_GUI);
    tovu_record_close(RECORD_AUDIO);
    tovu_record_close(RECORD_FRONT_DISPLAY);
    tovu_record_close(RECORD_BACK_DISPLAY);

    // The shell lies inside the application object and the input callback feeds it, so it ends
    // after the callback is removed and before the memory is freed.
    app_shell_deinit(&app->shell);
    free(app);
}

int32_t settings_app(void* args) {
    (void)args;
    SettingsApp* app = settings_alloc();
    app_shell_run(&app->shell);
    settings_free(app);
    return 0;
}
