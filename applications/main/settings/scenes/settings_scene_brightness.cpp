// The brightness page: the mode (Manual or Auto) and, in Manual mode only, the percentage, as a
// list of variable items on each display; the front list reports. Every change goes to both
// display services at once.

#include "settings_scene.h"

#include "var_item_list.h"

#include "tovu/core/check.h"

namespace {

constexpr L10nKey kModeLabelKey = 11;
constexpr L10nKey kModeChoiceKeys[SettingsBrightnessModeCount] = {13, 12}; // Manual, Auto
constexpr L10nKey kLevelLabelKey = 14;
constexpr size_t kChoiceSize = 64; // a choice text is cut to 63 bytes
constexpr uint8_t kAutoModeShown = 50;
constexpr uint32_t kEventModeChanged = 1;
constexpr uint32_t kEventBrightnessChanged = 2;

} // namespace

typedef struct {
    VarItemList* list;
    VarItem* item; /**< the percentage's spin box */
} VarItemListContainer;

struct SettingsSceneBrightness {
    VarItemListContainer front_container;
    VarItemListContainer back_container;
    uint8_t mode;       // written by the GUI thread
    uint8_t brightness; // written by the GUI thread
};

namespace {

SettingsSceneBrightness* brightness_data(SettingsApp* app) {
    return settings_scene_data<SettingsSceneBrightness>(app);
}

// Under the GUI lock: the spin box is there in Manual mode only, on both lists.
void apply_visibility(SettingsSceneBrightness* data) {
    bool shown = scene_load(&data->mode) == SettingsBrightnessModeManual;
    VarItemListContainer* containers[] = {&data->front_container, &data->back_container};
    for (VarItemListContainer* container : containers) {
        // An item is a graphics-library object: a hidden one is left out of the layout and of
        // the list's focus
        lv_obj_t* obj = reinterpret_cast<lv_obj_t*>(container->item);
        if (shown) {
            lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
        } else {
            lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
        }
    }
}

// The front list's change callbacks (GUI thread, lock held); the context is the application.
void mode_changed(VarItem* item, void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    SettingsSceneBrightness* data = brightness_data(app);
    int32_t mode = var_item_get_value(item);
    tovu_check(mode >= 0 && mode < SettingsBrightnessModeCount);
    scene_store(&data->mode, uint8_t(mode));
    apply_visibility(data);
    settings_send_custom_event(app, kEventModeChanged);
}

void brightness_changed(VarItem* item, void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    scene_store(&brightness_data(app)->brightness, uint8_t(var_item_get_value(item)));
    settings_send_custom_event(app, kEventBrightnessChanged);
}

// Fills one list (under the GUI lock); only the front one (`editable`) has change callbacks.
void fill(SettingsApp* app, VarItemListContainer* container, bool editable) {
    SettingsSceneBrightness* data = brightness_data(app);
    char names[SettingsBrightnessModeCount][kChoiceSize];
    const char* choices[SettingsBrightnessModeCount];
    for (uint32_t i = 0; i < SettingsBrightnessModeCount; i++) {
        app_shell_copy_text(names[i], kChoiceSize, l10n_get_text(app->l10n, kModeChoiceKeys[i]));
        choices[i] = names[i];
    }
    VarItem* mode = var_item_list_add_selector(
        container->list, l10n_get_text(app->l10n, kModeLabelKey), nullptr, choices,
        SettingsBrightnessModeCount, editable ? mode_changed : nullptr, app);
    var_item_set_value(mode, scene_load(&data->mode));
    container->item = var_item_list_add_spinbox(
        container->list, l10n_get_text(app->l10n, kLevelLabelKey), "%", 5, 100, 5,
        editable ? brightness_changed : nullptr, app);
    var_item_set_value(container->item, scene_load(&data->brightness));
}

} // namespace

void settings_scene_brightness_on_enter(void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    SettingsSceneBrightness* data = brightness_data(app);
    SettingsBrightnessMode mode = settings_brightness_get_mode(app);
    scene_store(&data->mode, uint8_t(mode));
    scene_store(&data->brightness, mode == SettingsBrightnessModeAuto
                                       ? kAutoModeShown
                                       : settings_brightness_get(app));

    gui_lock(app->gui);
    data->front_container.list = var_item_list_alloc(app->front_scene_window);
    data->back_container.list = var_item_list_alloc(app->back_scene_window);
    fill(app, &data->front_container, true);
    fill(app, &data->back_container, false);
    apply_visibility(data);
    gui_unlock(app->gui);
    TOVU_LOG_D(SETTINGS_TAG, "Brightness page: %s, level %u%% %s",
               mode == SettingsBrightnessModeAuto ? "Auto" : "Manual",
               unsigned(scene_load(&data->brightness)),
               mode == SettingsBrightnessModeAuto ? "hidden" : "shown");
}

bool settings_scene_brightness_on_event(const SceneManagerEvent* event, void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    SettingsSceneBrightness* data = brightness_data(app);
    if (event->type == SceneManagerEventTypeBack) {
        settings_pop_location(app);
        return false; // back to the main menu
    }
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    if (event->event != kEventModeChanged && event->event != kEventBrightnessChanged) {
        return false;
    }
    // Both apply the page as it stands: a burst of keys may drop events, and whichever comes
    // last then still leaves the services as the page shows them (a percentage's event that
    // comes after a change to Auto keeps Auto)
    if (scene_load(&data->mode) == SettingsBrightnessModeAuto) {
        settings_brightness_set_auto_mode(app);
    } else {
        settings_brightness_set(app, scene_load(&data->brightness));
    }
    return true;
}

void settings_scene_brightness_on_exit(void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    SettingsSceneBrightness* data = brightness_data(app);
    gui_lock(app->gui);
    var_item_list_free(data->front_container.list);
    var_item_list_free(data->back_container.list);
    gui_unlock(app->gui);
    data->front_container = {};
    data->back_container = {};
}

const Scene settings_scene_brightness = {
    .enter_callback = settings_scene_brightness_on_enter,
    .exit_callback = settings_scene_brightness_on_exit,
    .event_callback = settings_scene_brightness_on_event,
    .data_size = sizeof(SettingsSceneBrightness),
};
