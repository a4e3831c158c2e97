// The main menu: sound (with the volume), brightness (with its percentage or the Auto text),
// language and the debug applications, on both displays; the front menu's choice opens its page
// and pushes the page's name onto the navigation bar.

#include "settings_scene.h"

#include "menu.h"

#include "tovu/core/check.h"

#include <stdio.h>

// Builds two menus from one set of rows and turns a choice into a change of scene. The row number
// ties everything together: this enum, kItems, next_scenes_parameters and the sub-labels made on
// entry all follow the same order, so a new or moved row has to change in each of them. The front
// menu's callback stores the row in menu_idx and posts kEventOpenPage; the event handler looks the
// row up and opens its page. menu_idx stays in the scene's data after exit, which lets a later
// entry select the same row again.
typedef enum : uint8_t {
    SettingsSceneMainMenuIndexSound = 0,
    SettingsSceneMainMenuIndexBrightness = 1,
    SettingsSceneMainMenuIndexLanguage = 2,
    SettingsSceneMainMenuIndexDebugApps = 3,
    SettingsSceneMainMenuIndexCount = 4,
} SettingsSceneMainMenuIndex;

typedef struct {
    L10nKey nav_bar_key;
    SettingsAppSceneId scene_id;
} NextSceneParameters;

struct SettingsSceneMain {
    Menu* front_menu;
    Menu* back_menu;
    uint8_t menu_idx; // written by the GUI thread
};

namespace {

// Indexed by menu row: row 2 gives text key 10 and the language scene. Each nav_bar_key equals the
// back_key of the same row in kItems, so the navigation bar repeats the text chosen in the back
// menu.
constexpr NextSceneParameters next_scenes_parameters[SettingsSceneMainMenuIndexCount] = {
    {.nav_bar_key = 4, .scene_id = SettingsAppSceneIdSound},
    {.nav_bar_key = 6, .scene_id = SettingsAppSceneIdBrightness},
    {.nav_bar_key = 10, .scene_id = SettingsAppSceneIdLanguage},
    {.nav_bar_key = 8, .scene_id = SettingsAppSceneIdDebugApps},
};

struct Item {
    L10nKey front_key;
    const char* front_icon;
    L10nKey back_key;
    const char* back_icon;
};

// The values go by position: front text, front icon, back text, back icon.
constexpr Item kItems[SettingsSceneMainMenuIndexCount] = {
    {3, SETTINGS_ASSETS_PATH "images/sound_front_7x7.bin", 4,
     SETTINGS_ASSETS_PATH "images/sound_on_back_12x12.bin"},
    {5, SETTINGS_ASSETS_PATH "images/brightness_front_7x7.bin", 6,
     SETTINGS_ASSETS_PATH "images/brightness_back_12x12.bin"},
    {9, SETTINGS_ASSETS_PATH "images/language_front_7x7.bin", 10,
     SETTINGS_ASSETS_PATH "images/language_back_12x12.bin"},
    {7, SETTINGS_ASSETS_PATH "images/debug_front_7x7.bin", 8,
     SETTINGS_ASSETS_PATH "images/debug_back_12x12.bin"},
};

// The brightness page uses the same key for its Auto choice.
constexpr L10nKey kAutoKey = 12;
constexpr uint32_t kEventOpenPage = 1;

SettingsSceneMain* main_data(SettingsApp* app) { return settings_scene_data<SettingsSceneMain>(app); }

// GUI thread: the front menu's choice.
void settings_scene_setup_menu_callback(uint32_t index, void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    // Checked before the number is narrowed to 8 bits: 256 would become 0 and pass for the sound
    // row.
    tovu_check(index < SettingsSceneMainMenuIndexCount);
    scene_store(&main_data(app)->menu_idx, uint8_t(index));
    settings_send_custom_event(app, kEventOpenPage);
}

} // namespace

void settings_scene_main_on_enter(void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    SettingsSceneMain* data = main_data(app);

    // "100%" needs five bytes with its terminator, so eight are enough for a percentage.
    char volume[8];
    snprintf(volume, sizeof(volume), "%u%%", unsigned(settings_volume_get(app)));
    char brightness[8];
    // Points at the buffer in Manual mode and at the translated text in Auto mode, where the
    // buffer stays unwritten and must not be read.
    const char* brightness_label = brightness;
    if (settings_brightness_get_mode(app) == SettingsBrightnessModeAuto) {
        brightness_label = l10n_get_text(app->l10n, kAutoKey);
    } else {
        snprintf(brightness, sizeof(brightness), "%u%%", unsigned(settings_brightness_get(app)));
    }
    // In row order; the language and debug rows have no value to show.
    const char* sub_labels[SettingsSceneMainMenuIndexCount] = {volume, brightness_label, nullptr,
                                                               nullptr};

    gui_lock(app->gui);
    data->front_menu = menu_alloc(app->front_scene_window);
    data->back_menu = menu_alloc(app->back_scene_window);
    for (uint32_t i = 0; i < SettingsSceneMainMenuIndexCount; i++) {
        const Item& item = kItems[i];
        menu_add_item(data->front_menu, l10n_get_text(app->l10n, item.front_key), sub_labels[i],
                      item.front_icon, i, settings_scene_setup_menu_callback, app);
        // Without a callback here, a choice is reported once, by the front menu.
        menu_add_item(data->back_menu, l10n_get_text(app->l10n, item.back_key), sub_labels[i],
                      item.back_icon, i, nullptr, nullptr);
    }
    // After a visit to the language page this is still 2, so both menus start on that row.
    uint8_t selected = scene_load(&data->menu_idx);
    menu_set_selected_item_index(data->front_menu, selected);
    menu_set_selected_item_index(data->back_menu, selected);
    widget_set_visible(nav_bar_get_base(app->back_nav_bar), true);
    gui_unlock(app->gui);
    TOVU_LOG_D(SETTINGS_TAG, "Main page: sound %s, brightness %s", volume, brightness_label);
}

bool settings_scene_main_on_event(const SceneManagerEvent* event, void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    SettingsSceneMain* data = main_data(app);
    if (event->type == SceneManagerEventTypeBack) {
        // Leaving by Back forgets the row, and the next entry starts at the sound row.
        scene_store(&data->menu_idx, uint8_t(0));
        return false; // back to the start screen
    }
    if (event->type != SceneManagerEventTypeCustom || event->event != kEventOpenPage) {
        return false;
    }
    uint8_t index = scene_load(&data->menu_idx);
    tovu_check(index < SettingsSceneMainMenuIndexCount);
    const NextSceneParameters& next = next_scenes_parameters[index];
    // The opened page takes this name off again when it handles Back; a page added to the table
    // has to do the same, or the name stays on the bar.
    settings_push_location(app, l10n_get_text(app->l10n, next.nav_bar_key));
    scene_manager_next_scene(app->shell.scene_manager, next.scene_id);
    return true;
}

void settings_scene_main_on_exit(void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    SettingsSceneMain* data = main_data(app);
    gui_lock(app->gui);
    menu_free(data->front_menu);
    menu_free(data->back_menu);
    gui_unlock(app->gui);
    data->front_menu = nullptr;
    data->back_menu = nullptr;
}

const Scene settings_scene_main = {
    .enter_callback = settings_scene_main_on_enter,
    .exit_callback = settings_scene_main_on_exit,
    .event_callback = settings_scene_main_on_event,
    .data_size = sizeof(SettingsSceneMain),
};
