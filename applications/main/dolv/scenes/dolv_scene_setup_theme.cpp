// The theme screen: one centred text in front and one at the back.

#include "dolv_scene.h"

#include "label.h"

namespace {

// Shows two fixed texts, one per window: entering the scene creates a label in each and keeps the
// pointers in the scene's data, leaving frees them, and in between only Back has any effect.
constexpr L10nKey kFrontTextKey = 0;
constexpr L10nKey kBackTextKey = 1;

} // namespace

struct DolvSceneSetupTheme {
    Label* front_label;
    Label* back_label;
};

namespace {

DolvSceneSetupTheme* setup_theme_data(DolvApp* app) {
    return static_cast<DolvSceneSetupTheme*>(
        scene_manager_get_current_scene_data(app->shell.scene_manager));
}

// Call it with the GUI lock held. The label stays the caller's to free.
Label* centred_label(Widget* parent, const char* text) {
    Label* label = label_alloc(parent);
    label_set_text(label, text);
    label_set_text_align(label, TextAlignCenter);
    return label;
}

} // namespace

void dolv_scene_setup_theme_on_enter(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneSetupTheme* data = setup_theme_data(app);
    gui_lock(app->gui);
    data->front_label = centred_label(app->front_window, l10n_get_text(app->l10n, kFrontTextKey));
    data->back_label = centred_label(app->back_window, l10n_get_text(app->l10n, kBackTextKey));
    gui_unlock(app->gui);
}

bool dolv_scene_setup_theme_on_event(const SceneManagerEvent* event, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        // Takes off the location that the set-up menu pushed when it opened this screen; without
        // this the two would no longer pair up.
        dolv_pop_location(app);
    }
    return false; // Back goes back to the set-up menu; nothing else is taken
}

void dolv_scene_setup_theme_on_exit(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneSetupTheme* data = setup_theme_data(app);
    gui_lock(app->gui);
    label_free(data->front_label);
    label_free(data->back_label);
    gui_unlock(app->gui);
    // The scene's data outlasts the exit, so no pointer to a freed label is left in it.
    data->front_label = NULL;
    data->back_label = NULL;
}

const Scene dolv_scene_setup_theme = {
    .enter_callback = dolv_scene_setup_theme_on_enter,
    .exit_callback = dolv_scene_setup_theme_on_exit,
    .event_callback = dolv_scene_setup_theme_on_event,
    .data_size = sizeof(DolvSceneSetupTheme),
};
