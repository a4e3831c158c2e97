/**
 * @file app_shell.h
 * The shell that the scene applications share: the routes of the GUI thread's keys and of custom
 * events into the application's scene manager, and its answer to the loader's signals.
 *
 * No thread that posts into an application ever waits for the application thread. The GUI
 * thread posts while it holds the GUI lock, which the application thread takes to handle what
 * it posts: a key or an event that finds its queue full is dropped (and logged). The events an
 * application must never lose (its model's, the loader's AboutToExit) travel as bits of the
 * loop's custom events, which never fill up.
 */
#pragma once

#include "input.h"
#include "scene_manager.h"

#include "tovu/core/event_loop.h"
#include "tovu/core/message_queue.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** What an application's shell is made of; the application keeps one constant of it. */
typedef struct {
    const char* tag;             /**< the application's log tag */
    const uint32_t* loop_events; /**< the custom events sent as loop bits, in hand-on order */
    size_t loop_event_count;     /**< at most 32 */
    uint32_t about_to_exit;      /**< the custom event of signal 1; one of loop_events */
} AppShell;

/** Main-layer input callback's part (GUI thread, lock held): a Short Back is put into
 *  input_queue without waiting (dropped when it is full) and consumed; true for it only. */
bool app_shell_post_back(const AppShell* shell, TovuMessageQueue* input_queue,
                         const InputEvent* event);

/** Hands each Short Back of input_queue to the scene manager (application thread). */
void app_shell_handle_input_queue(TovuMessageQueue* input_queue, SceneManager* scene_manager);

/** Hands each number of event_queue to the scene manager (application thread). */
void app_shell_handle_event_queue(TovuMessageQueue* event_queue, SceneManager* scene_manager);

/** Sends a custom event from any thread without waiting: one of loop_events as its loop bit,
 *  any other into event_queue (dropped when it is full). */
void app_shell_send_custom_event(const AppShell* shell, TovuEventLoop* event_loop,
                                 TovuMessageQueue* event_queue, uint32_t event);

/** The loop's custom event callback's part: each bit set becomes its event, in table order. */
void app_shell_handle_loop_events(const AppShell* shell, uint32_t bits,
                                  SceneManager* scene_manager);

/** The thread signal callback's part (the sender's thread): signal 0 stops the loop, signal 1
 *  sends about_to_exit; true for these two, false for any other. */
bool app_shell_handle_signal(const AppShell* shell, uint32_t signal, TovuEventLoop* event_loop);

#ifdef __cplusplus
}
#endif
