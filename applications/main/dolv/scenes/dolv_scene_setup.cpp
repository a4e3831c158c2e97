// The set-up menu: the timer item (with the current mode's name) and the theme item, in front
// and at the back. The front menu's choice goes on to the timer set-up or the theme screen; the
// item chosen last is selected again when the menu returns.

#include "dolv_scene.h"

#include "menu.h"

#include "tovu/core/check.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr const char* kTimerIconFrontPath = DOLV_ASSETS_PATH "images/timer_8x8.bin";
constexpr const char* kThemeIconFrontPath = DOLV_ASSETS_PATH "images/theme_8x8.bin";
constexpr const char* kTimerIconBackPath = DOLV_ASSETS_PATH "images/timer_12x12.bin";
constexpr const char* kThemeIconBackPath = DOLV_ASSETS_PATH "images/theme_12x12.bin";

constexpr L10nKey kTimerItemFrontKey = 7;
constexpr L10nKey kTimerItemBackKey = 8;
constexpr L10nKey kTimerLocationKey = 9;
constexpr L10nKey kThemeItemFrontKey = 20;
constexpr L10nKey kThemeItemBackKey = 21;
constexpr L10nKey kThemeLocationKey = 22;

// The text keys of the modes' names, by DolvTimerMode.
constexpr L10nKey mode_names[DolvTimerModeMax] = {
    /* Infinite */ 11,
    /* Simple */ 12,
    /* Interval */ 13,
};

} // namespace

struct DolvSceneSetup {
    Menu* front_menu;
    Menu* back_menu;
    uint32_t menu_idx; // the item chosen last, kept across entries
};

namespace {

DolvSceneSetup* setup_data(DolvApp* app) {
    return static_cast<DolvSceneSetup*>(scene_manager_get_current_scene_data(app->shell.scene_manager));
}

// GUI thread: the front menu's choice becomes a custom event.
void dolv_scene_setup_menu_callback(uint32_t index, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    tovu_check(index <= 1);
    dolv_send_custom_event(app, index);
}

} // namespace

void dolv_scene_setup_on_enter(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneSetup* data = setup_data(app);
    DolvTimerConfig config;
    dolv_timer_get_config(app->dolv_timer, &config);
    tovu_check(config.mode < DolvTimerModeMax);
    char* mode_name = strdup(l10n_get_text(app->l10n, mode_names[config.mode]));
    tovu_check(mode_name != NULL);

    gui_lock(app->gui);
    data->front_menu = menu_alloc(app->front_window);
    menu_add_item(data->front_menu, l10n_get_text(app->l10n, kTimerItemFrontKey), mode_name,
                  kTimerIconFrontPath, 0, dolv_scene_setup_menu_callback, app);
    menu_add_item(data->front_menu, l10n_get_text(app->l10n, kThemeItemFrontKey), NULL,
                  kThemeIconFrontPath, 1, dolv_scene_setup_menu_callback, app);
    data->back_menu = menu_alloc(app->back_window);
    menu_add_item(data->back_menu, l10n_get_text(app->l10n, kTimerItemBackKey), mode_name,
                  kTimerIconBackPath, 0, NULL, NULL);
    menu_add_item(data->back_menu, l10n_get_text(app->l10n, kThemeItemBackKey), NULL,
                  kThemeIconBackPath, 1, NULL, NULL);
    menu_set_selected_item_index(data->front_menu, data->menu_idx);
    menu_set_selected_item_index(data->back_menu, data->menu_idx);
    gui_unlock(app->gui);
    free(mode_name);
}

bool dolv_scene_setup_on_event(const SceneManagerEvent* event, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneSetup* data = setup_data(app);
    if (event->type == SceneManagerEventTypeBack) {
        data->menu_idx = 0;
        dolv_pop_location(app);
        return false; // the scene manager goes back to the start screen
    }
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    if (event->event == 0) {
        data->menu_idx = 0;
        dolv_push_location(app, l10n_get_text(app->l10n, kTimerLocationKey));
        scene_manager_next_scene(app->shell.scene_manager, DolvAppSceneIdSetupTimer);
    } else if (event->event == 1) {
        data->menu_idx = 1;
        dolv_push_location(app, l10n_get_text(app->l10n, kThemeLocationKey));
        scene_manager_next_scene(app->shell.scene_manager, DolvAppSceneIdSetupTheme);
    }
    return true;
}

void dolv_scene_setup_on_exit(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneSetup* data = setup_data(app);
    gui_lock(app->gui);
    menu_free(data->front_menu);
    menu_free(data->back_menu);
    gui_unlock(app->gui);
    data->front_menu = NULL;
    data->back_menu = NULL;
}

const Scene dolv_scene_setup = {
    .enter_callback = dolv_scene_setup_on_enter,
    .exit_callback = dolv_scene_setup_on_exit,
    .event_callback = dolv_scene_setup_on_event,
    .data_size = sizeof(DolvSceneSetup),
};
