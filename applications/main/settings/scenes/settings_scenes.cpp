// The scene table of the settings application, indexed by SettingsAppSceneId, and what the
// scenes share.

#include "settings_scene.h"

#include "tovu/core/check.h"

// Ties each scene id to its scene by position and gives the scenes two helpers for input. A row's
// place must equal its SettingsAppSceneId value, so reordering one list without the other would
// open the wrong scene and still compile.
const SceneArray settings_scenes[SettingsAppSceneIdsCount] = {
    &settings_scene_start,      // SettingsAppSceneIdStart
    &settings_scene_main,       // SettingsAppSceneIdMain
    &settings_scene_sound,      // SettingsAppSceneIdSound
    &settings_scene_brightness, // SettingsAppSceneIdBrightness
    &settings_scene_language,   // SettingsAppSceneIdLanguage
    &settings_scene_debug_apps, // SettingsAppSceneIdDebugApps
};

void settings_scene_set_input_callback(SettingsApp* app, GuiInputCallback callback, bool add) {
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    if (add) {
        gui_layer_add_input_callback(layer, callback, app);
    } else {
        // Removal matches on the callback alone, so pass the same function that was added.
        gui_layer_remove_input_callback(layer, callback);
    }
    gui_unlock(app->gui);
}

bool settings_scene_ok_posts(SettingsApp* app, const InputEvent* event, uint32_t posted) {
    tovu_check(app != NULL && event != NULL);
    if (event->type != InputTypeShort ||
        (event->key != InputKeyOk && event->key != InputKeyStart)) {
        return false;
    }
    // True means the key was taken, even if a full queue later drops the event.
    settings_send_custom_event(app, posted);
    return true;
}
