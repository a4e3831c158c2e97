// The shell's plain parts: posting and draining, the loader's signals, the start screen's
// widgets and slide.

#include "timer_app_shell.h"

#include "tovu/core/log.h"
#include "tovu/core/thread.h"

namespace timer_app_shell {

namespace {

// Moves keys and custom events from other threads into an application's event loop, and builds and
// slides the start screen. On the posting side, send_custom_event and post_back_key put with a
// zero timeout. On the loop side, the drain functions and handle_loop_events pass what arrived to
// the scene manager. The caller owns the loop, queues and widgets, so the functions keep no state
// of their own. The caller must hold the GUI lock around the widget functions.
constexpr uint32_t kMenuIdleFrames = 120;
constexpr uint32_t kMenuTransitionFrames = 10;

// The position found here is the bit number, so sender and handler must use the same table in the
// same order. -1 sends the event through the queue instead.
int loop_event_bit(const LoopEvents& loop_events, uint32_t event) {
    for (size_t i = 0; i < loop_events.count; i++) {
        if (loop_events.events[i] == event) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Besides moving the object, this function's address identifies the slide: lv_anim_delete finds it
// by the pair of object and callback.
void translate_exec(void* var, int32_t value) {
    lv_obj_set_style_translate_x(static_cast<lv_obj_t*>(var), value, 0);
}

} // namespace

void send_custom_event(TovuEventLoop* loop, TovuMessageQueue* queue, const LoopEvents& loop_events,
                       uint32_t event, const char* tag) {
    int bit = loop_event_bit(loop_events, event);
    if (bit >= 0) {
        // The event at position 2 sets 1UL << 2 = 4. The bits arrive as a uint32_t, so a position
        // above 31 would be lost.
        tovu_event_loop_set_custom_event(loop, 1UL << bit);
    } else if (tovu_message_queue_put(queue, &event, 0) != TovuStatusOk) {
        TOVU_LOG_W(tag, "Event queue full, event %lu dropped", (unsigned long)event);
    }
}

void handle_loop_events(SceneManager* scene_manager, const LoopEvents& loop_events,
                        uint32_t bits) {
    for (size_t i = 0; i < loop_events.count; i++) {
        // With bits = 5 (binary 101), events[0] is handled first and then events[2].
        if (bits & (1UL << i)) {
            scene_manager_handle_custom_event(scene_manager, loop_events.events[i]);
        }
    }
}

void drain_input_queue(TovuMessageQueue* queue, SceneManager* scene_manager) {
    InputEvent event;
    while (tovu_message_queue_get(queue, &event, 0) == TovuStatusOk) {
        if (event.key == InputKeyBack && event.type == InputTypeShort) {
            scene_manager_handle_back_event(scene_manager);
        }
    }
}

void drain_event_queue(TovuMessageQueue* queue, SceneManager* scene_manager) {
    uint32_t event;
    // The loop runs until the queue is empty, so an event that a handler posts to this queue is
    // handled in the same pass.
    while (tovu_message_queue_get(queue, &event, 0) == TovuStatusOk) {
        scene_manager_handle_custom_event(scene_manager, event);
    }
}

bool post_back_key(TovuMessageQueue* queue, const InputEvent* event, const char* tag) {
    tovu_check(event != nullptr);
    if (event->key != InputKeyBack || event->type != InputTypeShort) {
        return false;
    }
    if (tovu_message_queue_put(queue, event, 0) != TovuStatusOk) {
        TOVU_LOG_W(tag, "Input queue full, key dropped");
    }
    // A dropped key is still reported as consumed, otherwise a full queue would let Back through
    // to other handlers.
    return true;
}

bool handle_signal(uint32_t signal, TovuEventLoop* loop, void (*about_to_exit)(void*),
                   void* context) {
    switch (signal) {
        case TovuSignalExit:
            tovu_event_loop_stop(loop);
            return true;
        case TovuSignalAboutToExit:
            // Runs directly in the signalling thread, not in the application's loop.
            about_to_exit(context);
            return true;
        default:
            return false;
    }
}

void slide_window(Widget* window, int32_t start, int32_t stop, uint32_t duration_ms) {
    lv_obj_t* obj = reinterpret_cast<lv_obj_t*>(window);
    // Without this, the old and the new animation would both write the same offset.
    lv_anim_delete(obj, translate_exec);
    lv_obj_set_style_translate_x(obj, start, 0);
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, obj);
    lv_anim_set_exec_cb(&anim, translate_exec);
    lv_anim_set_values(&anim, start, stop);
    lv_anim_set_duration(&anim, duration_ms);
    lv_anim_set_path_cb(&anim, lv_anim_path_linear);
    // LVGL copies the descriptor, so the local anim may go out of scope.
    lv_anim_start(&anim);
}

void end_slide(Widget* window) {
    lv_obj_t* obj = reinterpret_cast<lv_obj_t*>(window);
    // The animation must go first, since its next step would overwrite the zero offset.
    lv_anim_delete(obj, translate_exec);
    lv_obj_set_style_translate_x(obj, 0, 0);
}

StartScreen start_screen_alloc(Widget* front_window, Widget* back_window,
                               const StartScreenSources& sources, AnimMenuCallback callback,
                               void* context) {
    StartScreen screen = {};
    screen.front_layout = flex_layout_alloc(front_window, FlexLayoutTypeRow);
    Widget* row = flex_layout_get_base(screen.front_layout);
    screen.front_logo = anim_image_alloc(row);
    anim_image_set_source(screen.front_logo, sources.logo_path);
    anim_image_set_loop(screen.front_logo, false);
    screen.front_menu = anim_menu_alloc(row);
    anim_menu_set_source(screen.front_menu, sources.menu_path, kMenuIdleFrames,
                         kMenuTransitionFrames);
    anim_menu_set_callback(screen.front_menu, callback, context);

    screen.back_menu = menu_alloc(back_window);
    menu_add_item(screen.back_menu, sources.start_text, nullptr, sources.start_icon_path, 0,
                  nullptr, nullptr);
    menu_add_item(screen.back_menu, sources.setup_text, nullptr, sources.setup_icon_path, 1,
                  nullptr, nullptr);
    return screen;
}

void start_screen_free(const StartScreen& screen) {
    flex_layout_free(screen.front_layout); // with the logo and the animated menu
    menu_free(screen.back_menu);
}

Label* centred_label_alloc(Widget* parent, const char* text) {
    Label* label = label_alloc(parent);
    label_set_text(label, text);
    label_set_text_align(label, TextAlignCenter);
    return label;
}

} // namespace timer_app_shell
