/**
 * @file settings_i.h
 * The settings application "settings": its object, shared by all its scenes, the shell's
 * operations the scenes call and the models between the services' values and the percentages
 * shown. It keeps no settings of its own: each value lives in the service that owns it.
 * Everything here runs in the application's thread unless said otherwise; widget operations take
 * the GUI lock themselves.
 */
#pragma once

#include "app_shell.h"
#include "audio.h"
#include "back_display.h"
#include "flex_layout.h"
#include "front_display.h"
#include "gui.h"
#include "l10n.h"
#include "nav_bar.h"
#include "scene_manager.h"
#include "settings_convert.h"
#include "widget.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The log tag of the application and its scenes. */
#define SETTINGS_TAG "Settings"

#define SETTINGS_ASSETS_PATH "/ext/apps_assets/settings/"
#define SETTINGS_L10N_PATH SETTINGS_ASSETS_PATH "l10n"
#define SETTINGS_HEADER_IMAGE_PATH SETTINGS_ASSETS_PATH "images/settings_back_7x7.bin"

typedef enum __attribute__((packed)) {
    SettingsAppSceneIdStart = 0,
    SettingsAppSceneIdMain = 1,
    SettingsAppSceneIdSound = 2,
    SettingsAppSceneIdBrightness = 3,
    SettingsAppSceneIdLanguage = 4,
    SettingsAppSceneIdDebugApps = 5,
    SettingsAppSceneIdsCount = 6,
} SettingsAppSceneId;

/** The loader's about-to-exit (signal 1). The pages post small numbers of their own (1 and 2,
 *  and the language page the chosen locale, from 0): this one is none of them. */
#define SettingsCustomEventAboutToExit 100U

typedef enum __attribute__((packed)) {
    SettingsBrightnessModeManual = 0,
    SettingsBrightnessModeAuto = 1,
    SettingsBrightnessModeCount = 2,
} SettingsBrightnessMode;

typedef struct {
    AppShell shell; /**< loop, queues and the scene manager over settings_scenes (context: the
                         application) */
    L10nSrv* l10n_service;
    L10nContext* l10n; /**< the texts of SETTINGS_L10N_PATH, plain text (l10n_get_text) */
    Gui* gui;
    Audio* audio;
    FrontDisplaySrv* front_display;
    BackDisplaySrv* back_display;
    Widget* front_scene_window; /**< on the Main layer's front root: the scenes' front */
    FlexLayout* back_container; /**< column on the Main layer's back root, spacing 2 */
    NavBar* back_nav_bar;       /**< first child of back_container */
    Widget* back_scene_window;  /**< second child of back_container: the scenes' back */
} SettingsApp;

/** The scene table, one row per SettingsAppSceneId (scenes/settings_scenes.cpp). */
extern const SceneArray settings_scenes[SettingsAppSceneIdsCount];

SettingsApp* settings_alloc(void);
void settings_free(SettingsApp* app);

/** Any thread: hands a custom event to the current scene without waiting. About-to-exit is a
 *  loop bit, never lost; the GUI thread's events are dropped, with a warning, when the queue of
 *  8 is full (the scenes keep the values that go with them in their data). */
void settings_send_custom_event(SettingsApp* app, uint32_t event);
/** The thread signal callback (sender's thread): 0 stops the loop, 1 sends about-to-exit. */
bool settings_thread_signal_callback(uint32_t signal, void* arg, void* context);
/** Main layer input callback (GUI thread): a Short Back to the input queue, consumed. */
bool settings_gui_input_callback(const InputEvent* event, void* context);
/** Pushes a copy of `name` (non-null) onto the navigation bar's trail, or pops the last one. */
void settings_push_location(SettingsApp* app, const char* name);
void settings_pop_location(SettingsApp* app);

/* Models */

/** The audio volume as the percentage shown: up to the next multiple of 5, 0 to 100. */
uint8_t settings_volume_get(SettingsApp* app);
/** Sets the audio volume to `volume` percent (above 100 halts). */
void settings_volume_set(SettingsApp* app, uint8_t volume);
/** Auto when the back display follows the light, else Manual. */
SettingsBrightnessMode settings_brightness_get_mode(SettingsApp* app);
/** Both displays follow the light. */
void settings_brightness_set_auto_mode(SettingsApp* app);
/** The back display's brightness as shown, 5 to 100 in steps of 5. */
uint8_t settings_brightness_get(SettingsApp* app);
/** Both displays to `brightness` shown (5 to 100; outside halts): the back one from 0 to 100,
 *  the front one from 25 to 100. */
void settings_brightness_set(SettingsApp* app, uint8_t brightness);

#ifdef __cplusplus
}

/** The application's entry (an application-table row, C++ linkage): alloc, loop, free; the
 *  argument is ignored; returns 0. */
int32_t settings_app(void* args);
#endif
