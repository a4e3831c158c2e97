// The set-up menu: its one item, the theme, in front and at the back.

#include "custom_scene.h"

#include "menu.h"
#include "timer_app_shell.h"

#include "tovu/core/check.h"

// Puts a one-item menu on each window and turns a choice on the front one into a move to the theme
// scene. The choice arrives in the GUI thread, so the menu callback merely posts its index; the
// event handler then changes the scene in the application's thread. The menu pointers live in the
// scene's data from enter to exit.
struct CustomSceneSetup {
    Menu* front_menu;
    Menu* back_menu;
};

namespace {

constexpr const char* kThemeIconFrontPath = CUSTOM_ASSETS_PATH "images/theme_8x8.bin";
constexpr const char* kThemeIconBackPath = CUSTOM_ASSETS_PATH "images/theme_12x12.bin";
constexpr const char* kThemeLocation = "THEME";

// Returns the data of whichever scene is current, so the cast holds only while this scene is the
// current one.
CustomSceneSetup* setup_data(CustomApp* app) {
    return static_cast<CustomSceneSetup*>(
        scene_manager_get_current_scene_data(app->scene_manager));
}

// GUI thread: the front menu's choice becomes a custom event.
void custom_scene_setup_menu_callback(uint32_t index, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    tovu_check(index == 0);
    custom_send_custom_event(app, index);
}

} // namespace

void custom_scene_setup_on_enter(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    CustomSceneSetup* data = setup_data(app);
    gui_lock(app->gui);
    data->front_menu = menu_alloc(app->front_window);
    menu_add_item(data->front_menu, "Theme", "", kThemeIconFrontPath, 0,
                  custom_scene_setup_menu_callback, app);
    data->back_menu = menu_alloc(app->back_window);
    // No callback here: the back menu mirrors the front one and posts nothing.
    menu_add_item(data->back_menu, "THEME", "", kThemeIconBackPath, 0, NULL, NULL);
    gui_unlock(app->gui);
}

bool custom_scene_setup_on_event(const SceneManagerEvent* event, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        // Takes off the location that the start scene pushed before coming here.
        custom_pop_location(app);
        return false; // the scene manager goes back to the start screen
    }
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    // Other custom events, the about-to-exit (100) among them, are taken without any action.
    if (event->event == 0) {
        // Paired with the pop in the theme scene's Back handler.
        custom_push_location(app, kThemeLocation);
        scene_manager_next_scene(app->scene_manager, CustomAppSceneIdSetupTheme);
    }
    return true;
}

void custom_scene_setup_on_exit(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    timer_app_shell::menus_free(app, setup_data(app));
}

const Scene custom_scene_setup = {
    .enter_callback = custom_scene_setup_on_enter,
    .exit_callback = custom_scene_setup_on_exit,
    .event_callback = custom_scene_setup_on_event,
    .data_size = sizeof(CustomSceneSetup),
};
