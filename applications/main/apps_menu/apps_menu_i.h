/**
 * @file apps_menu_i.h
 * The applications menu: its object, shared by its scenes (Start: the title card; Main: the page
 * still to come), its loop and queues, and the operations of the shell (timer_app_shell.h).
 */
#pragma once

#include "desktop.h"
#include "gui.h"

#include "flex_layout.h"
#include "nav_bar.h"
#include "scene_manager.h"
#include "widget.h"

#include "tovu/core/event_loop.h"
#include "tovu/core/message_queue.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APPS_MENU_ASSETS_PATH "/ext/apps_assets/apps_menu/"
#define APPS_MENU_TITLE "APPS"

/** Room of each of the application's queues. */
#define APPS_MENU_QUEUE_SIZE 1U

typedef enum __attribute__((packed)) {
    AppsMenuSceneIdStart = 0,
    AppsMenuSceneIdMain = 1,
    AppsMenuSceneIdMax = 2,
} AppsMenuSceneId;

typedef enum : uint32_t {
    AppsMenuCustomEventLaunchMain = 0,
    AppsMenuCustomEventAboutToExit = 1,
} AppsMenuCustomEvent;

typedef struct {
    TovuEventLoop* event_loop;
    TovuMessageQueue* input_queue; /**< 1 InputEvent: a Short press of Back */
    TovuMessageQueue* event_queue; /**< 1 uint32 custom event of the GUI thread */
    Desktop* desktop;              /**< record "desktop": the last move's direction */
    Gui* gui;
    SceneManager* scene_manager;   /**< over apps_menu_scenes, context = the application */
    Widget* front_scene_window;    /**< on the Main layer's front root: the scenes' front */
    FlexLayout* back_container;    /**< column on the Main layer's back root, spacing 2 */
    NavBar* back_nav_bar;          /**< first child of back_container */
    Widget* back_scene_window;     /**< second child of back_container: the scenes' back */
} AppsMenu;

/** The scene table, one row per AppsMenuSceneId (scenes/apps_menu_scenes.cpp). */
extern const SceneArray apps_menu_scenes[AppsMenuSceneIdMax];

AppsMenu* apps_menu_alloc(void);
void apps_menu_free(AppsMenu* app);

/** Any thread, never waits: AboutToExit is never lost; another event that finds the event queue
 *  full is dropped. */
void apps_menu_send_custom_event(AppsMenu* app, uint32_t event);

/** The thread signal callback (in the sender's thread): 0 stops the loop, 1 sends AboutToExit;
 *  any other signal returns false. */
bool apps_menu_thread_signal_callback(uint32_t signal, void* arg, void* context);

/** Main layer input callback (GUI thread, lock held): a Short Back goes to input_queue without
 *  waiting (dropped when it is full) and is consumed; everything else is left to others. */
bool apps_menu_gui_input_callback(const InputEvent* event, void* context);

#ifdef __cplusplus
}

/** The application's entry (an application-table row, C++ linkage): alloc, loop, free. */
int32_t apps_menu_app(void* args);
#endif
