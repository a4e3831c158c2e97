/**
 * @file app_shell.h
 * The shell of an application made of scenes: its event loop, the queue of the Short Back
 * presses that the GUI thread hands it, the queue of its custom events, the routes of both into
 * its scene manager, and its answer to the loader's signals (0 stops the loop, 1 sends the
 * application's about-to-exit event).
 *
 * No thread that posts here ever waits for the application thread. The GUI thread posts while
 * it holds the GUI lock, which the application thread takes to handle what it posts: a key or
 * an event that finds its queue full is dropped, with a warning. The events named in the
 * configuration (those of threads other than the GUI's, the about-to-exit event among them) are
 * bits of the loop's custom events instead, which never fill up: none of them is lost, repeats
 * before the application takes them arrive once, and they are handed on in the order of the
 * configuration's list.
 *
 * An application embeds an AppShell, creates it first thing (app_shell_init, which also sets
 * the thread's signal callback, so that a stop during the rest of the construction ends the loop
 * at its first pass), creates its scene manager in `scene_manager`, subscribes the shell once
 * everything else stands (app_shell_subscribe), runs it (app_shell_run), frees its scene manager
 * with the rest of its own objects, and ends with app_shell_deinit.
 */
#pragma once

#include "gui.h"
#include "input.h"
#include "nav_bar.h"
#include "scene_manager.h"

#include "tovu/core/event_loop.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/thread.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Room of each of the shell's queues. */
#define APP_SHELL_QUEUE_SIZE 8U

typedef struct {
    const char* tag;              /**< the application's log tag */
    const uint32_t* loop_events;  /**< the events carried as loop bits, in hand-on order */
    size_t loop_event_count;      /**< at most 32 */
    uint32_t about_to_exit_event; /**< sent on signal 1; one of loop_events */
} AppShellConfig;

typedef struct {
    TovuEventLoop* event_loop;
    TovuMessageQueue* input_queue; /**< 8 InputEvent: the Short presses of Back */
    TovuMessageQueue* event_queue; /**< 8 uint32 custom events of the GUI thread */
    SceneManager* scene_manager;   /**< the application's, created and freed by it */
    const AppShellConfig* config;
} AppShell;

/** Creates the loop, sets the calling thread's signal callback (`signal_callback` with
 *  `context`, which should hand the signal to app_shell_handle_signal) and creates the queues.
 *  The configuration is borrowed. */
void app_shell_init(AppShell* shell, const AppShellConfig* config,
                    TovuThreadSignalCallback signal_callback, void* context);

/** From here on the loop hands the keys and events to `scene_manager`. */
void app_shell_subscribe(AppShell* shell);

/** Runs the loop until it is stopped, then removes the thread's signal callback. */
void app_shell_run(AppShell* shell);

/** Unsubscribes and frees the queues and the loop (the scene manager is already freed). */
void app_shell_deinit(AppShell* shell);

/** Any thread: hands a custom event to the current scene, in the application's thread, without
 *  waiting (see above). */
void app_shell_send_custom_event(AppShell* shell, uint32_t event);

/** The signal callback's work (sender's thread): 0 stops the loop, 1 sends the about-to-exit
 *  event; true for both, false for any other signal. */
bool app_shell_handle_signal(AppShell* shell, uint32_t signal);

/** The Main layer's input callback's work (GUI thread, lock held): a Short Back goes to
 *  input_queue without waiting (dropped when it is full) and is consumed; everything else is
 *  left to others. */
bool app_shell_handle_gui_input(AppShell* shell, const InputEvent* event);

/** Under the GUI lock: pushes a copy of `name` (non-null) onto the navigation bar's trail, or
 *  pops the last one. */
void app_shell_push_location(Gui* gui, NavBar* nav_bar, const char* name);
void app_shell_pop_location(Gui* gui, NavBar* nav_bar);

/** Copies `text` into `buffer` of `size` bytes (above 0), cut to the last whole UTF-8 character
 *  that fits with the terminating zero. */
void app_shell_copy_text(char* buffer, size_t size, const char* text);

#ifdef __cplusplus
}
#endif
