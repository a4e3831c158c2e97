/**
 * @file settings_scene.h
 * The scenes of the settings application, one `Scene` constant each, gathered in the table
 * settings_scenes (settings_scenes.cpp) in the order of SettingsAppSceneId. A scene's handlers
 * get the application (SettingsApp, settings_i.h) as their context.
 *
 * The GUI thread runs the scenes' input callbacks and their widgets' callbacks: they store what
 * they report in the scene's data (the fields written with scene_store and read with
 * scene_load) and post a custom event, which the application thread handles.
 */
#pragma once

#include "settings_i.h"

#include "tovu/core/log.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const Scene settings_scene_start;
extern const Scene settings_scene_main;
extern const Scene settings_scene_sound;
extern const Scene settings_scene_brightness;
extern const Scene settings_scene_language;
extern const Scene settings_scene_debug_apps;

#ifdef __cplusplus
}

/** The current scene's data block, as the scene's own type. */
template <typename Data>
Data* settings_scene_data(SettingsApp* app) {
    return static_cast<Data*>(scene_manager_get_current_scene_data(app->shell.scene_manager));
}

/** A field that one thread writes and another reads. */
template <typename T>
void scene_store(T* field, T value) {
    __atomic_store_n(field, value, __ATOMIC_SEQ_CST);
}
template <typename T>
T scene_load(const T* field) {
    return __atomic_load_n(field, __ATOMIC_SEQ_CST);
}

/** Registers (true) or removes (false) a scene's input callback on the Main layer. */
void settings_scene_set_input_callback(SettingsApp* app, GuiInputCallback callback, bool add);

/** What the input callbacks of the start and sound pages do (GUI thread): a Short Ok or Start
 *  posts `event` and is consumed; everything else is left to others. */
bool settings_scene_ok_posts(SettingsApp* app, const InputEvent* event, uint32_t posted);
#endif
