/**
 * @file custom_i.h
 * The custom status screen "custom": its object, shared by all its scenes, and the shell's
 * operations that the scenes call. It shares the shell of the interval timer (timer_app_shell.h)
 * without the timer model, the settings file or card texts: its texts are fixed English words.
 * Everything here runs in the application's thread unless said otherwise; widget operations
 * take the GUI lock themselves.
 */
#pragma once

#include "audio.h"
#include "desktop.h"
#include "gui.h"
#include "matter.h"
#include "status_lights.h"

#include "flex_layout.h"
#include "nav_bar.h"
#include "scene_manager.h"
#include "timer_card.h"
#include "timer_indicator.h"
#include "transition_overlay.h"
#include "widget.h"

#include "tovu/core/event_loop.h"
#include "tovu/core/message_queue.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CUSTOM_ASSETS_PATH "/ext/apps_assets/custom/"
#define CUSTOM_HEADER_IMAGE_PATH CUSTOM_ASSETS_PATH "images/header_custom_42x16.bin"

typedef enum __attribute__((packed)) {
    CustomAppSceneIdStart = 0,
    CustomAppSceneIdTimer = 1,
    CustomAppSceneIdSetup = 2,
    CustomAppSceneIdSetupTheme = 3,
    CustomAppSceneIdMax = 4,
} CustomAppSceneId;

/** The loader's about-to-exit signal as a custom event; the menus post their item's index. */
#define CUSTOM_EVENT_ABOUT_TO_EXIT 100U

typedef enum __attribute__((packed)) {
    CustomTransitionTypeDefault = 0,
    CustomTransitionTypeSelect = 1,
    CustomTransitionTypeMax = 2,
} CustomTransitionType;

typedef enum __attribute__((packed)) {
    CustomStatusLightsTypeOff = 0,
    CustomStatusLightsTypeWork = 1,
    CustomStatusLightsTypeMax = 2,
} CustomStatusLightsType;

typedef struct {
    TovuEventLoop* event_loop;
    TovuMessageQueue* input_queue; /**< 8 InputEvent: the Short presses of Back */
    TovuMessageQueue* event_queue; /**< 8 uint32 custom events of the GUI thread (menus) */
    SceneManager* scene_manager;   /**< over custom_scenes, context = the application */
    StatusLights* status_lights;
    Audio* audio;
    Desktop* desktop;
    Gui* gui;
    MatterSrv* matter;
    Widget* front_window;          /**< on the Main layer's front root: the scenes' front */
    FlexLayout* back_container;    /**< column on the Main layer's back root, spacing 2 */
    Widget* back_window;           /**< second child of back_container: the scenes' back */
    TransitionOverlay* transition_overlay; /**< on the front root, above front_window */
    TimerCard* timer_card;         /**< third child of back_container */
    NavBar* nav_bar;               /**< first child of back_container */
} CustomApp;

/* Preset tables */
extern const TransitionOverlayPreset custom_transitions[CustomTransitionTypeMax];
extern const StatusLightsCommand custom_status_lights[CustomStatusLightsTypeMax];
/** Only WorkBig is ever shown; the other names point to no file. */
extern const TimerIndicatorAnimSources custom_indicator_anim_sources;

/** The scene table, one row per CustomAppSceneId (scenes/custom_scenes.cpp). */
extern const SceneArray custom_scenes[CustomAppSceneIdMax];

CustomApp* custom_alloc(void);
void custom_free(CustomApp* app);

/** Any thread, never waits: hands a custom event to the current scene, in the application's
 *  thread. The about-to-exit event (100) is a bit of the loop's custom events and never lost;
 *  every other event (the menus of the GUI thread) goes through event_queue and is dropped,
 *  with a warning, when it is full. */
void custom_send_custom_event(CustomApp* app, uint32_t event);

/** The thread signal callback (in the sender's thread): 0 stops the loop, 1 sends event 100;
 *  true for both, false for any other signal. */
bool custom_thread_signal_callback(uint32_t signal, void* arg, void* context);

/** Main layer input callback (GUI thread, lock held): a Short Back goes to input_queue without
 *  waiting (dropped when it is full) and is consumed; everything else is left to others. */
bool custom_gui_input_callback(const InputEvent* event, void* context);

/** Sets the row of custom_transitions on the overlay and shows it, freezing the front picture;
 *  a type above CustomTransitionTypeSelect halts. */
void custom_prepare_transition(CustomApp* app, CustomTransitionType type);
/** Starts the prepared transition (nothing when none is prepared). */
void custom_start_transition(CustomApp* app);
/** Sends the row of custom_status_lights (never waits for the link); a type above Work halts. */
void custom_set_status_lights(CustomApp* app, CustomStatusLightsType type);
/** Sets Matter switch 2 (waits for the Matter service, never for the link). */
void custom_set_matter(CustomApp* app, bool on);
/** Pushes a copy of `name` (non-null) onto the navigation bar's trail, or pops the last one. */
void custom_push_location(CustomApp* app, const char* name);
void custom_pop_location(CustomApp* app);

#ifdef __cplusplus
}

/** The application's entry (an application-table row, C++ linkage): alloc, loop, free; the
 *  argument is ignored; returns 0. */
int32_t custom_app(void* args);
#endif
