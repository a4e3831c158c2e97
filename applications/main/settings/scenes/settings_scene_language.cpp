// The language page: the locales by their own names, with a flag in front; choosing one stores
// it as the device's language and reboots into it at once.

#include "settings_scene.h"

#include "menu.h"
#include "power.h"
#include "submenu.h"

#include "tovu/core/record.h"

struct SettingsSceneLanguage {
    Menu* front;
    Submenu* back;
};

namespace {

constexpr const char* LOCALE_IMAGES[L10nLocaleCOUNT] = {
    SETTINGS_ASSETS_PATH "images/locale_en_us_front_10x7.bin",
    SETTINGS_ASSETS_PATH "images/locale_ru_ru_front_10x7.bin",
};

SettingsSceneLanguage* language_data(SettingsApp* app) {
    return settings_scene_data<SettingsSceneLanguage>(app);
}

// GUI thread: the chosen locale, posted as its number.
void settings_scene_language_submenu_callback(uint32_t index, void* context) {
    settings_send_custom_event(static_cast<SettingsApp*>(context), index);
}

} // namespace

void settings_scene_language_on_enter(void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    SettingsSceneLanguage* data = language_data(app);
    gui_lock(app->gui);
    data->front = menu_alloc(app->front_scene_window);
    data->back = submenu_alloc(app->back_scene_window);
    for (uint32_t locale = 0; locale < L10nLocaleCOUNT; locale++) {
        const char* name = l10n_locale_info(L10nLocale(locale))->self_name;
        menu_add_item(data->front, name, nullptr, LOCALE_IMAGES[locale], locale,
                      settings_scene_language_submenu_callback, app);
        submenu_add_item(data->back, name, locale, nullptr, nullptr);
    }
    gui_unlock(app->gui);
    TOVU_LOG_D(SETTINGS_TAG, "Language page");
}

bool settings_scene_language_on_event(const SceneManagerEvent* event, void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        settings_pop_location(app);
        return false; // back to the main menu
    }
    // Only a locale's number is a choice: the about-to-exit event (a move of the mode switch)
    // and anything else change nothing here
    if (event->type != SceneManagerEventTypeCustom || event->event >= L10nLocaleCOUNT) {
        return false;
    }
    L10nLocale locale = L10nLocale(event->event);
    TOVU_LOG_I(SETTINGS_TAG, "Language %s: rebooting", l10n_locale_info(locale)->iso_name);
    l10n_set_global_locale(app->l10n_service, locale);
    Power* power = static_cast<Power*>(tovu_record_open(RECORD_POWER));
    power_reboot(power, PowerRebootNormal); // does not return
    tovu_record_close(RECORD_POWER);
    return true;
}

void settings_scene_language_on_exit(void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    SettingsSceneLanguage* data = language_data(app);
    gui_lock(app->gui);
    menu_free(data->front);
    submenu_free(data->back);
    gui_unlock(app->gui);
    data->front = nullptr;
    data->back = nullptr;
}

const Scene settings_scene_language = {
    .enter_callback = settings_scene_language_on_enter,
    .exit_callback = settings_scene_language_on_exit,
    .event_callback = settings_scene_language_on_event,
    .data_size = sizeof(SettingsSceneLanguage),
};
