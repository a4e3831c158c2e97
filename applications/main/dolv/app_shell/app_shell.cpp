// The shell that the scene applications share (see app_shell.h).

#include "app_shell.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/thread.h"

namespace {

// Gives the position of an event in the shell's loop_events, which is also its bit number in the
// loop, or -1 for an event that travels by queue. With loop_events {100, 101}, event 101 gives 1
// and so the mask 2. Callers must rule out -1 before shifting.
int app_shell_loop_event_bit(const AppShell* shell, uint32_t event) {
    for (size_t i = 0; i < shell->loop_event_count; i++) {
        if (shell->loop_events[i] == event) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

bool app_shell_post_back(const AppShell* shell, TovuMessageQueue* input_queue,
                         const InputEvent* event) {
    tovu_check(shell != NULL && input_queue != NULL && event != NULL);
    if (event->key != InputKeyBack || event->type != InputTypeShort) {
        return false;
    }
    // Timeout 0 keeps the calling thread from waiting. A dropped key still returns true below, so
    // no one else handles it.
    if (tovu_message_queue_put(input_queue, event, 0) != TovuStatusOk) {
        TOVU_LOG_W(shell->tag, "Input queue full, key dropped");
    }
    return true;
}

void app_shell_handle_input_queue(TovuMessageQueue* input_queue, SceneManager* scene_manager) {
    InputEvent event;
    // Timeout 0 makes the empty queue end the loop, so one call drains all that is waiting.
    while (tovu_message_queue_get(input_queue, &event, 0) == TovuStatusOk) {
        if (event.key == InputKeyBack && event.type == InputTypeShort) {
            scene_manager_handle_back_event(scene_manager);
        }
    }
}

void app_shell_handle_event_queue(TovuMessageQueue* event_queue, SceneManager* scene_manager) {
    uint32_t event;
    while (tovu_message_queue_get(event_queue, &event, 0) == TovuStatusOk) {
        scene_manager_handle_custom_event(scene_manager, event);
    }
}

void app_shell_send_custom_event(const AppShell* shell, TovuEventLoop* event_loop,
                                 TovuMessageQueue* event_queue, uint32_t event) {
    // One bit per listed event in a 32-bit mask, hence at most 32 of them.
    tovu_check(shell != NULL && shell->loop_event_count <= 32);
    int bit = app_shell_loop_event_bit(shell, event);
    if (bit >= 0) {
        // A bit needs no queue space, so a full queue cannot lose this event; it holds no count
        // either, so repeated posts can merge into one.
        tovu_event_loop_set_custom_event(event_loop, 1UL << bit);
    } else if (tovu_message_queue_put(event_queue, &event, 0) != TovuStatusOk) {
        TOVU_LOG_W(shell->tag, "Event queue full, event %lu dropped", (unsigned long)event);
    }
}

void app_shell_handle_loop_events(const AppShell* shell, uint32_t bits,
                                  SceneManager* scene_manager) {
    // Turns bits back into events in list order: with {100, 101}, bits 3 deliver 100 first, then
    // 101.
    for (size_t i = 0; i < shell->loop_event_count; i++) {
        if (bits & (1UL << i)) {
            scene_manager_handle_custom_event(scene_manager, shell->loop_events[i]);
        }
    }
}

// Runs no scene code itself: it stops the loop or sets a bit, and the scene manager gets the event
// later through app_shell_handle_loop_events.
bool app_shell_handle_signal(const AppShell* shell, uint32_t signal, TovuEventLoop* event_loop) {
    tovu_check(shell != NULL);
    switch (signal) {
        case TovuSignalExit:
            tovu_event_loop_stop(event_loop);
            return true;
        case TovuSignalAboutToExit: {
            int bit = app_shell_loop_event_bit(shell, shell->about_to_exit);
            // about_to_exit must be listed in loop_events; a shell that omits it halts here when
            // the signal comes.
            tovu_check(bit >= 0);
            tovu_event_loop_set_custom_event(event_loop, 1UL << bit);
            return true;
        }
        default:
            return false;
    }
}
