// The main page, still to come: a placeholder picture with "Coming soon..." on both displays and
// the navigation bar at the back. Back returns to the start page.

#include "apps_menu_scene.h"

#include "image.h"
#include "label.h"

namespace {

// Entering the scene builds a picture and a caption in each of the shell's two scene windows, and
// leaving it frees them again, both under the GUI lock. The four pointers live in the scene data
// that the scene manager keeps, so the handlers share no globals. No event is consumed, which
// leaves Back to the scene manager.
constexpr const char* kFrontPlaceholderPath =
    APPS_MENU_ASSETS_PATH "images/apps_placeholder_front_49x16.bin";
constexpr const char* kBackPlaceholderPath =
    APPS_MENU_ASSETS_PATH "images/apps_placeholder_back_98x44.bin";
constexpr const char* kPlaceholderText = "Coming soon...";

} // namespace

// The pointers are valid between enter and exit only; exit sets them back to null.
struct AppsMenuSceneMain {
    Image* front_placeholder;
    Label* front_placeholder_text;
    Image* back_placeholder;
    Label* back_placeholder_text;
};

namespace {

// Returns the data of whichever scene is current and casts it unchecked, so only this scene's own
// handlers may call it.
AppsMenuSceneMain* main_data(AppsMenu* app) {
    return static_cast<AppsMenuSceneMain*>(
        scene_manager_get_current_scene_data(app->scene_manager));
}

} // namespace

void apps_menu_scene_main_on_enter(void* context) {
    AppsMenu* app = static_cast<AppsMenu*>(context);
    AppsMenuSceneMain* data = main_data(app);

    gui_lock(app->gui);
    // Set on every entry, so the page does not depend on how the previous scene left the bar.
    widget_set_visible(nav_bar_get_base(app->back_nav_bar), true);

    data->front_placeholder = image_alloc(app->front_scene_window);
    image_set_source(data->front_placeholder, kFrontPlaceholderPath);
    widget_set_align(image_get_base(data->front_placeholder), AlignCenter);
    // A sibling of the picture, not its child: both are centred in the window, which lays the text
    // over the picture.
    data->front_placeholder_text = label_alloc(app->front_scene_window);
    label_set_text(data->front_placeholder_text, kPlaceholderText);
    label_set_text_align(data->front_placeholder_text, TextAlignCenter);
    widget_set_align(label_get_base(data->front_placeholder_text), AlignCenter);

    data->back_placeholder = image_alloc(app->back_scene_window);
    Widget* back_image = image_get_base(data->back_placeholder);
    image_set_source(data->back_placeholder, kBackPlaceholderPath);
    widget_set_align(back_image, AlignTopMid);
    widget_set_padding(back_image, 0, 0, 4, 0);
    // Here the caption is a child of the picture, so AlignBottomMid refers to the picture's lower
    // edge and the text moves along with it.
    data->back_placeholder_text = label_alloc(back_image);
    label_set_text(data->back_placeholder_text, kPlaceholderText);
    widget_set_align(label_get_base(data->back_placeholder_text), AlignBottomMid);
    gui_unlock(app->gui);
}

bool apps_menu_scene_main_on_event(const SceneManagerEvent* event, void* context) {
    (void)event;
    (void)context;
    return false; // Back returns to the start page
}

void apps_menu_scene_main_on_exit(void* context) {
    AppsMenu* app = static_cast<AppsMenu*>(context);
    AppsMenuSceneMain* data = main_data(app);
    gui_lock(app->gui);
    label_free(data->front_placeholder_text);
    image_free(data->front_placeholder);
    label_free(data->back_placeholder_text); // before the picture that holds it
    image_free(data->back_placeholder);
    gui_unlock(app->gui);
    *data = {};
}

const Scene apps_menu_scene_main = {
    .enter_callback = apps_menu_scene_main_on_enter,
    .exit_callback = apps_menu_scene_main_on_exit,
    .event_callback = apps_menu_scene_main_on_event,
    .data_size = sizeof(AppsMenuSceneMain),
};
