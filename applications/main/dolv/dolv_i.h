/**
 * @file dolv_i.h
 * The interval timer application "dolv": its object, shared by all its scenes, and the shell's
 * operations that the scenes call. Everything here runs in the application's thread unless said
 * otherwise; widget operations take the GUI lock themselves.
 */
#pragma once

#include "dolv_settings.h"
#include "dolv_timer.h"

#include "audio.h"
#include "gui.h"
#include "l10n.h"
#include "matter.h"
#include "status_lights.h"

#include "app_shell.h"
#include "flex_layout.h"
#include "nav_bar.h"
#include "progress_bar.h"
#include "run_later.h"
#include "scene_manager.h"
#include "timer_card.h"
#include "timer_indicator.h"
#include "transition_overlay.h"
#include "widget.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DOLV_ASSETS_PATH "/ext/apps_assets/dolv/"
#define DOLV_L10N_PATH "/ext/apps_assets/dolv/l10n"
#define DOLV_HEADER_IMAGE_PATH DOLV_ASSETS_PATH "images/header_dolv_39x16.bin"

typedef enum __attribute__((packed)) {
    DolvAppSceneIdStart = 0,
    DolvAppSceneIdOverview = 1,
    DolvAppSceneIdTimer = 2,
    DolvAppSceneIdNext = 3,
    DolvAppSceneIdProgress = 4,
    DolvAppSceneIdSetup = 5,
    DolvAppSceneIdSetupTimer = 6,
    DolvAppSceneIdSetupTheme = 7,
    DolvAppSceneIdMax = 8,
} DolvAppSceneId;

/** Custom events of the scenes; the menus also post their item's index (0, 1). */
typedef enum : uint32_t {
    DolvCustomEventTimerTick = 100,
    DolvCustomEventTimerModeChanged = 101,
    DolvCustomEventTimerStateChanged = 102,
    DolvCustomEventTimerIntervalEnded = 103,
    DolvCustomEventTimerSequenceEnded = 104, /**< declared; nothing sends it */
    DolvCustomEventTimerToggle = 105,
    DolvCustomEventTimerSkip = 106,
    DolvCustomEventTimeIncrement = 107,
    DolvCustomEventTimeDecrement = 108,
    DolvCustomEventStartPressed = 109,
    DolvCustomEventStartReleased = 110,
    DolvCustomEventStartShortPressed = 111,
    DolvCustomEventAboutToExit = 112,
} DolvCustomEvent;

typedef enum __attribute__((packed)) {
    DolvTransitionTypeDefault = 0,
    DolvTransitionTypeAutomatic = 1,
    DolvTransitionTypeSkip = 2,
    DolvTransitionTypeSelect = 3,
    DolvTransitionTypeWork = 4,
    DolvTransitionTypeRest = 5,
    DolvTransitionTypeWorkDone = 6,
    DolvTransitionTypeRestDone = 7,
    DolvTransitionTypeMax = 8,
} DolvTransitionType;

typedef enum __attribute__((packed)) {
    DolvStatusLightsTypeOff = 0,
    DolvStatusLightsTypeWork = 1,
    DolvStatusLightsTypeRest = 2,
    DolvStatusLightsTypeMax = 3,
} DolvStatusLightsType;

typedef struct {
    AppShell shell; /**< loop, queues and the scene manager over dolv_scenes (context: the
                         application) */
    DolvTimer* dolv_timer;
    StatusLights* status_lights;
    Audio* audio;
    Gui* gui;
    L10nSrv* l10n_service;
    L10nContext* l10n; /**< the texts of DOLV_L10N_PATH, plain text (l10n_get_text) */
    MatterSrv* matter;
    Widget* front_window;          /**< on the Main layer's front root: the scenes' front */
    FlexLayout* back_container;    /**< column on the Main layer's back root, spacing 2 */
    Widget* back_window;           /**< second child of back_container: the scenes' back */
    TransitionOverlay* transition_overlay; /**< on the front root, above front_window */
    TimerCard* timer_card;         /**< third child of back_container */
    NavBar* nav_bar;               /**< first child of back_container */
    DolvSettings settings;
} DolvApp;

/* Preset tables */
extern const TransitionOverlayPreset dolv_transitions[DolvTransitionTypeMax];
extern const StatusLightsCommand dolv_status_lights[DolvStatusLightsTypeMax];
extern const ProgressBarPreset dolv_progress_bar[2]; /**< [0] work, [1] rest */
extern const TimerIndicatorAnimSources dolv_indicator_anim_sources;

/** The scene table, one row per DolvAppSceneId (scenes/dolv_scenes.cpp). */
extern const SceneArray dolv_scenes[DolvAppSceneIdMax];

DolvApp* dolv_alloc(void);
void dolv_free(DolvApp* app);

/**
 * Any thread: hands a custom event to the current scene, in the application's thread. It never
 * waits. The timer model's events (100 to 104) and AboutToExit (112) are never lost: each is a
 * bit of the loop's custom events, so repeats before the application takes them arrive once,
 * and they are handed on in the order in which the model sends them (ModeChanged, StateChanged,
 * Tick, IntervalEnded, SequenceEnded), AboutToExit last. The scenes keep the values that go with
 * them in their data, so a repeat carries nothing new. Every other event (the keys and menus of
 * the GUI thread) goes through event_queue and is dropped, with a warning, when it is full.
 */
void dolv_send_custom_event(DolvApp* app, uint32_t event);

/** The thread signal callback (in the sender's thread): 0 stops the loop, 1 sends AboutToExit;
 *  true for both, false for any other signal. */
bool dolv_thread_signal_callback(uint32_t signal, void* arg, void* context);

/** Main layer input callback (GUI thread, lock held): a Short Back goes to input_queue without
 *  waiting (dropped when it is full) and is consumed; everything else is left to others. */
bool dolv_gui_input_callback(const InputEvent* event, void* context);

/** Sets the row of dolv_transitions on the overlay and shows it, freezing the front picture; a
 *  type above DolvTransitionTypeRestDone halts. */
void dolv_prepare_transition(DolvApp* app, DolvTransitionType type);
/** Starts the prepared transition (nothing when none is prepared). */
void dolv_start_transition(DolvApp* app);
/** Sends the row of dolv_status_lights (does not wait); a type above Rest halts. */
void dolv_set_status_lights(DolvApp* app, DolvStatusLightsType type);
/** Sets Matter switch 1 (waits for the Matter service, never for the link). */
void dolv_set_matter(DolvApp* app, bool on);
/** Pushes a copy of `name` (non-null) onto the navigation bar's trail, or pops the last one. */
void dolv_push_location(DolvApp* app, const char* name);
void dolv_pop_location(DolvApp* app);

#ifdef __cplusplus
}

/** The application's entry (an application-table row, C++ linkage): alloc, loop, free; the
 *  argument is ignored; returns 0. */
int32_t dolv_app(void* args);
#endif
