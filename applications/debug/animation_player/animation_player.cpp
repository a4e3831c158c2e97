// The debug application "AnimationPlayer": plays the ".anim" file given as the start argument,
// or "/ext/animations/test.anim" without one, in a loop over all its frames on the front
// display; the back display says whether it runs. A file that cannot be loaded leaves the
// load-error picture on the front. A Short Back ends the application.

#include "anim_image.h"
#include "debug_app_common.h"
#include "gui.h"
#include "label.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/log.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/record.h"

#include <stdlib.h>

#define TAG "AnimationPlayer"

namespace {

constexpr uint32_t kEventQueueSize = 16;
constexpr const char* kDefaultPath = "/ext/animations/test.anim";

enum AnimationPlayerAppEvent : uint8_t {
    AnimationPlayerAppEventExit = 0,
};

struct AnimationPlayerApp {
    TovuEventLoop* event_loop;
    TovuMessageQueue* event_queue;
    Gui* gui;
    AnimImage* anim_image;
    Label* label;
};

// GUI thread, lock held: posts without waiting. The queue carries only Exit, so a Back that
// finds it full has an Exit waiting before it.
bool animation_player_input_callback(const InputEvent* event, void* context) {
    AnimationPlayerApp* app = static_cast<AnimationPlayerApp*>(context);
    tovu_check(event != nullptr && app != nullptr);
    if (event->type == InputTypeShort && event->key == InputKeyBack) {
        const uint8_t message = AnimationPlayerAppEventExit;
        (void)tovu_message_queue_put(app->event_queue, &message, 0);
        return true;
    }
    return false;
}

void animation_player_queue_callback(TovuEventLoopObject object, void* context) {
    (void)object;
    AnimationPlayerApp* app = static_cast<AnimationPlayerApp*>(context);
    uint8_t message;
    while (tovu_message_queue_get(app->event_queue, &message, 0) == TovuStatusOk) {
        if (message == AnimationPlayerAppEventExit) {
            tovu_event_loop_stop(app->event_loop);
        }
    }
}

AnimationPlayerApp* animation_player_app_alloc(const char* path) {
    AnimationPlayerApp* app =
        static_cast<AnimationPlayerApp*>(calloc(1, sizeof(AnimationPlayerApp)));
    tovu_check(app != nullptr);
    app->event_loop = tovu_event_loop_alloc();
    debug_app_stop_on_exit_signal(app->event_loop);
    app->event_queue = tovu_message_queue_alloc(kEventQueueSize, sizeof(uint8_t));
    tovu_event_loop_subscribe_message_queue(app->event_loop, app->event_queue,
                                            TovuEventLoopEventIn, animation_player_queue_callback,
                                            app);
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));

    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, animation_player_input_callback, app);
    app->label = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    widget_set_align(label_get_base(app->label), AlignCenter);
    app->anim_image = anim_image_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    if (anim_image_set_source(app->anim_image, path)) {
        label_set_text(app->label, "Running animation");
        TOVU_LOG_D(TAG, "Running animation %s", path);
    } else {
        TOVU_LOG_E(TAG, "Failed to load animation");
        label_set_text(app->label, "Failed to load animation");
    }
    gui_unlock(app->gui);
    return app;
}

void animation_player_app_free(AnimationPlayerApp* app) {
    debug_app_clear_exit_signal();
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                    animation_player_input_callback);
    anim_image_stop(app->anim_image);
    anim_image_free(app->anim_image);
    label_free(app->label);
    gui_unlock(app->gui);
    tovu_record_close(RECORD_GUI);
    tovu_event_loop_unsubscribe(app->event_loop, app->event_queue);
    tovu_message_queue_free(app->event_queue);
    tovu_event_loop_free(app->event_loop);
    free(app);
}

} // namespace

int32_t animation_player_app(void* args) {
    const char* path = static_cast<const char*>(args);
    if (path == nullptr || path[0] == '\0') {
        path = kDefaultPath;
    }
    AnimationPlayerApp* app = animation_player_app_alloc(path);
    tovu_event_loop_run(app->event_loop);
    animation_player_app_free(app);
    return 0;
}
