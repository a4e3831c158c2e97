// The debug applications' page: the rows of the debug table by name on both displays; the one
// chosen replaces this application through the desktop.

#include "settings_scene.h"

#include "desktop.h"
#include "glimmet_tables.h"
#include "submenu.h"

#include "tovu/core/check.h"
#include "tovu/core/record.h"

#include <ctype.h>
#include <string.h>

// Enter fills both submenus from GLIMMET_DEBUG_APPS under the same row numbers, and the back
// submenu alone carries a callback. That callback stores the chosen row in menu_idx on the GUI
// thread and posts kEventStart; the event handler then reads the row and asks the desktop to start
// the application of that name. The desktop record stays open from enter to exit, because the
// handler needs it in between.
#define TAG SETTINGS_TAG

struct SettingsSceneDebugApps {
    Submenu* submenus[2]; // front, back
    Desktop* desktop;
    uint32_t menu_idx; // written by the GUI thread
};

namespace {

constexpr uint32_t kEventStart = 1;
constexpr size_t kNameSize = 64; // an upper-case name is cut to 63 bytes

SettingsSceneDebugApps* debug_apps_data(SettingsApp* app) {
    return settings_scene_data<SettingsSceneDebugApps>(app);
}

// GUI thread: the chosen row.
void settings_scene_debug_apps_submenu_item_callback(uint32_t index, void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    // The row is stored before the event is posted, so the handler cannot read an older choice.
    // Two quick choices may both be handled with the later row.
    scene_store(&debug_apps_data(app)->menu_idx, index);
    settings_send_custom_event(app, kEventStart);
}

} // namespace

void settings_scene_debug_apps_on_enter(void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    SettingsSceneDebugApps* data = debug_apps_data(app);
    gui_lock(app->gui);
    // The start page hides this bar, so the page makes sure of it by itself.
    widget_set_visible(nav_bar_get_base(app->back_nav_bar), true);
    data->submenus[0] = submenu_alloc(app->front_scene_window);
    data->submenus[1] = submenu_alloc(app->back_scene_window);
    for (uint32_t i = 0; i < GLIMMET_DEBUG_APPS_COUNT; i++) {
        const char* name = GLIMMET_DEBUG_APPS[i].name;
        submenu_add_item(data->submenus[0], name, i, nullptr, nullptr);
        char upper[kNameSize];
        app_shell_copy_text(upper, sizeof(upper), name);
        // toupper is defined for unsigned char values and EOF; without the cast a byte above 127
        // could arrive as a negative number.
        for (char* c = upper; *c != '\0'; c++) {
            *c = char(toupper(static_cast<unsigned char>(*c)));
        }
        submenu_add_item(data->submenus[1], upper, i,
                         settings_scene_debug_apps_submenu_item_callback, app);
    }
    gui_unlock(app->gui);
    // Opened once for each entry and closed once in on_exit.
    data->desktop = static_cast<Desktop*>(tovu_record_open(RECORD_DESKTOP));
    TOVU_LOG_D(TAG, "Debug apps page: %u", unsigned(GLIMMET_DEBUG_APPS_COUNT));
}

bool settings_scene_debug_apps_on_event(const SceneManagerEvent* event, void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    SettingsSceneDebugApps* data = debug_apps_data(app);
    if (event->type == SceneManagerEventTypeBack) {
        settings_pop_location(app);
        return false; // back to the main menu
    }
    if (event->type != SceneManagerEventTypeCustom || event->event != kEventStart) {
        return false;
    }
    uint32_t index = scene_load(&data->menu_idx);
    tovu_check(index < GLIMMET_DEBUG_APPS_COUNT);
    // The desktop may refuse. The page then stays as it is and another choice can be made; the
    // event counts as handled either way.
    if (!desktop_replace_current_app(data->desktop, GLIMMET_DEBUG_APPS[index].name, nullptr)) {
        TOVU_LOG_W(TAG, "Desktop busy, %s not started", GLIMMET_DEBUG_APPS[index].name);
    }
    return true;
}

void settings_scene_debug_apps_on_exit(void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    SettingsSceneDebugApps* data = debug_apps_data(app);
    tovu_record_close(RECORD_DESKTOP);
    gui_lock(app->gui);
    submenu_free(data->submenus[0]);
    submenu_free(data->submenus[1]);
    gui_unlock(app->gui);
    // Cleared because the data block can outlive the page's objects.
    data->desktop = nullptr;
    data->submenus[0] = nullptr;
    data->submenus[1] = nullptr;
}

const Scene settings_scene_debug_apps = {
    .enter_callback = settings_scene_debug_apps_on_enter,
    .exit_callback = settings_scene_debug_apps_on_exit,
    .event_callback = settings_scene_debug_apps_on_event,
    .data_size = sizeof(SettingsSceneDebugApps),
};
