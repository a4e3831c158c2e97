// The theme screen: one centred text in front and one at the back.

#include "dolv_scene.h"

#include "timer_app_shell.h"

namespace {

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
        scene_manager_get_current_scene_data(app->scene_manager));
}

} // namespace

void dolv_scene_setup_theme_on_enter(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneSetupTheme* data = setup_theme_data(app);
    timer_app_shell::labels_alloc(app, data, l10n_get_text(app->l10n, kFrontTextKey),
                                  l10n_get_text(app->l10n, kBackTextKey));
}

bool dolv_scene_setup_theme_on_event(const SceneManagerEvent* event, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        dolv_pop_location(app);
    }
    return false; // Back goes back to the set-up menu; nothing else is taken
}

void dolv_scene_setup_theme_on_exit(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    timer_app_shell::labels_free(app, setup_theme_data(app));
}

const Scene dolv_scene_setup_theme = {
    .enter_callback = dolv_scene_setup_theme_on_enter,
    .exit_callback = dolv_scene_setup_theme_on_exit,
    .event_callback = dolv_scene_setup_theme_on_event,
    .data_size = sizeof(DolvSceneSetupTheme),
};
