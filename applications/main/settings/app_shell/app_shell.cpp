// The scene applications' shell: loop, queues, routes into the scene manager, signals.

#include "app_shell.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"

#include <string.h>

namespace {

// Carries key presses, custom events and signals from other threads into a scene manager that runs
// on the application's thread alone. Senders either set a bit of the event loop or put an item in
// a queue without waiting, and the loop's callbacks take these out and call the scene manager. An
// event listed in the configuration travels as the bit of its index in that list, which this
// lookup finds; an event outside the list gives -1 and takes the queue. The calls go init,
// subscribe, run, deinit, with the scene manager created between the first two.
int loop_event_bit(const AppShellConfig* config, uint32_t event) {
    for (size_t i = 0; i < config->loop_event_count; i++) {
        if (config->loop_events[i] == event) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Bits carry no order of arrival: with bits 0 and 2 set, loop_events[0] is handled before
// loop_events[2], whichever was sent first.
void loop_events_callback(uint32_t events, void* context) {
    AppShell* shell = static_cast<AppShell*>(context);
    for (size_t i = 0; i < shell->config->loop_event_count; i++) {
        if (events & (1UL << i)) {
            scene_manager_handle_custom_event(shell->scene_manager, shell->config->loop_events[i]);
        }
    }
}

void input_queue_callback(TovuEventLoopObject object, void* context) {
    AppShell* shell = static_cast<AppShell*>(context);
    tovu_check(object == shell->input_queue);
    InputEvent event;
    // The zero timeout ends the drain once the queue is empty, instead of blocking the loop.
    while (tovu_message_queue_get(shell->input_queue, &event, 0) == TovuStatusOk) {
        if (event.key == InputKeyBack && event.type == InputTypeShort) {
            scene_manager_handle_back_event(shell->scene_manager);
        }
    }
}

// An event that a scene queues while handling another one is taken in this same drain.
void event_queue_callback(TovuEventLoopObject object, void* context) {
    AppShell* shell = static_cast<AppShell*>(context);
    tovu_check(object == shell->event_queue);
    uint32_t event;
    while (tovu_message_queue_get(shell->event_queue, &event, 0) == TovuStatusOk) {
        scene_manager_handle_custom_event(shell->scene_manager, event);
    }
}

} // namespace

void app_shell_init(AppShell* shell, const AppShellConfig* config,
                    TovuThreadSignalCallback signal_callback, void* context) {
    tovu_check(shell != NULL && config != NULL && signal_callback != NULL);
    // The loop's events are a 32-bit word with one bit for each list entry.
    tovu_check(config->loop_event_count <= 32);
    // A signal can arrive before the event queue exists. As a loop bit the about-to-exit event
    // does not need that queue, and a full queue cannot drop it.
    tovu_check(loop_event_bit(config, config->about_to_exit_event) >= 0);
    // Also clears scene_manager, so the application must set that field after this call.
    memset(shell, 0, sizeof(*shell));
    shell->config = config;
    shell->event_loop = tovu_event_loop_alloc();
    // The loader may stop the application from here on: a stop during the rest of the
    // construction ends the loop at its first pass, and an about-to-exit waits in the loop's bits
    tovu_thread_set_signal_callback(tovu_thread_get_current(), signal_callback, context);
    shell->input_queue = tovu_message_queue_alloc(APP_SHELL_QUEUE_SIZE, sizeof(InputEvent));
    shell->event_queue = tovu_message_queue_alloc(APP_SHELL_QUEUE_SIZE, sizeof(uint32_t));
}

// The callbacks use scene_manager without checking it, so it is required here; until this call,
// keys and events only collect.
void app_shell_subscribe(AppShell* shell) {
    tovu_check(shell != NULL && shell->scene_manager != NULL);
    tovu_event_loop_subscribe_message_queue(shell->event_loop, shell->input_queue,
                                            TovuEventLoopEventIn, input_queue_callback, shell);
    tovu_event_loop_subscribe_message_queue(shell->event_loop, shell->event_queue,
                                            TovuEventLoopEventIn, event_queue_callback, shell);
    tovu_event_loop_set_custom_event_callback(shell->event_loop, loop_events_callback, shell);
}

void app_shell_run(AppShell* shell) {
    tovu_check(shell != NULL);
    tovu_event_loop_run(shell->event_loop);
    // Keeps later signals away from a shell that is about to be taken down.
    tovu_thread_set_signal_callback(tovu_thread_get_current(), NULL, NULL);
}

// The queues leave the loop before either side is freed. Every sender, the GUI input callback
// included, must have stopped by now, because a late post would find null pointers.
void app_shell_deinit(AppShell* shell) {
    tovu_check(shell != NULL);
    tovu_event_loop_unsubscribe(shell->event_loop, shell->input_queue);
    tovu_event_loop_unsubscribe(shell->event_loop, shell->event_queue);
    tovu_event_loop_free(shell->event_loop);
    tovu_message_queue_free(shell->input_queue);
    tovu_message_queue_free(shell->event_queue);
    memset(shell, 0, sizeof(*shell));
}

void app_shell_send_custom_event(AppShell* shell, uint32_t event) {
    tovu_check(shell != NULL);
    int bit = loop_event_bit(shell->config, event);
    if (bit >= 0) {
        // List index 3 sets bit value 8; setting a bit that is already set changes nothing, so
        // repeats merge.
        tovu_event_loop_set_custom_event(shell->event_loop, 1UL << bit);
    } else if (tovu_message_queue_put(shell->event_queue, &event, 0) != TovuStatusOk) {
        TOVU_LOG_W(shell->config->tag, "Event queue full, event %lu dropped",
                   (unsigned long)event);
    }
}

bool app_shell_handle_signal(AppShell* shell, uint32_t signal) {
    tovu_check(shell != NULL);
    switch (signal) {
        case TovuSignalExit:
            tovu_event_loop_stop(shell->event_loop);
            return true;
        case TovuSignalAboutToExit:
            // Only posts the event: the scene sees it later, on the application's thread, and true
            // does not mean it was handled.
            app_shell_send_custom_event(shell, shell->config->about_to_exit_event);
            return true;
        default:
            return false;
    }
}

bool app_shell_handle_gui_input(AppShell* shell, const InputEvent* event) {
    tovu_check(event != NULL && shell != NULL);
    if (event->key != InputKeyBack || event->type != InputTypeShort) {
        return false;
    }
    if (tovu_message_queue_put(shell->input_queue, event, 0) != TovuStatusOk) {
        TOVU_LOG_W(shell->config->tag, "Input queue full, key dropped");
    }
    // A dropped key counts as consumed too, so a full queue does not pass Back on to another
    // receiver.
    return true;
}

// Pushes and pops are not matched here; a scene that pushes a name has to pop it itself.
void app_shell_push_location(Gui* gui, NavBar* nav_bar, const char* name) {
    tovu_check(name != NULL);
    gui_lock(gui);
    nav_bar_push_location(nav_bar, name);
    gui_unlock(gui);
}

void app_shell_pop_location(Gui* gui, NavBar* nav_bar) {
    gui_lock(gui);
    nav_bar_pop_location(nav_bar);
    gui_unlock(gui);
}

// The buffer must not overlap the text, which is copied with memcpy. A size of 1 leaves room for
// the terminating zero only and gives an empty text.
void app_shell_copy_text(char* buffer, size_t size, const char* text) {
    tovu_check(buffer != NULL && size > 0 && text != NULL);
    size_t length = strlen(text);
    if (length >= size) {
        // text[length] is now the first byte left out. If it continues a character, the cut moves
        // back to that character's first byte: "abé" is 4 bytes, so with size 4 the length goes
        // from 3 to 2 and "ab" is kept.
        length = size - 1;
        // Never keep the first bytes of a character whose last bytes do not fit
        while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0U) == 0x80U) {
            length--;
        }
    }
    memcpy(buffer, text, length);
    buffer[length] = '\0';
}
