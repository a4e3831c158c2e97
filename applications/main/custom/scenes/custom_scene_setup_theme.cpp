// The theme screen: "Not Implemented" centred in front and at the back.

#include "custom_scene.h"

#include "timer_app_shell.h"

// Shows one fixed text on both windows until Back. The labels are made on enter and freed on exit
// through the scene's data, and the event handler does nothing but keep the navigation trail in
// step with the scene.
struct CustomSceneSetupTheme {
    Label* front_label;
    Label* back_label;
};

namespace {

constexpr const char* kText = "Not Implemented";

CustomSceneSetupTheme* setup_theme_data(CustomApp* app) {
    return static_cast<CustomSceneSetupTheme*>(
        scene_manager_get_current_scene_data(app->scene_manager));
}

} // namespace

void custom_scene_setup_theme_on_enter(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    // Both windows get the same text, front first and back second.
    timer_app_shell::labels_alloc(app, setup_theme_data(app), kText, kText);
}

bool custom_scene_setup_theme_on_event(const SceneManagerEvent* event, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        // Removes the THEME entry pushed by the set-up scene; without this the trail would still
        // name a screen already left.
        custom_pop_location(app);
    }
    return false; // Back goes back to the set-up menu; nothing else is taken
}

void custom_scene_setup_theme_on_exit(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    timer_app_shell::labels_free(app, setup_theme_data(app));
}

const Scene custom_scene_setup_theme = {
    .enter_callback = custom_scene_setup_theme_on_enter,
    .exit_callback = custom_scene_setup_theme_on_exit,
    .event_callback = custom_scene_setup_theme_on_event,
    .data_size = sizeof(CustomSceneSetupTheme),
};
