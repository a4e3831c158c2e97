// The debug application "Lottie Player": plays the Lottie file given as the start argument, or
// "/ext/apps_assets/lottie_player/wave.json" without one, on the front display; the back display
// names it. Each Short Up or Down moves the vertical offset of the slot "wave_offset" by 0.2 and
// hands the slot document to the animation. A Short Back ends the application.
//
// The GUI thread posts to a queue of 16 without waiting (it holds the GUI lock, which the
// application needs for every step). A step that finds the queue full is dropped, counted and
// logged once the queue is drained; a Back sets the exit flag before it posts, so a full queue
// does not lose it.

#include "debug_app_common.h"
#include "gui.h"
#include "label.h"
#include "lottie_animation.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/log.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/record.h"
#include "tovu/core/tovu_string.h"

#include <stdlib.h>

#define TAG "LottiePlayer"

namespace {

constexpr uint32_t kEventQueueSize = 16;
constexpr const char* kDefaultPath = "/ext/apps_assets/lottie_player/wave.json";
constexpr const char* kOffsetSlot = "wave_offset";
constexpr float kOffsetStep = 0.2f;
constexpr int32_t kLineSpacing = 4;
// The back label's width: a path wider than the display wraps within it instead of running off
// both edges, and the centred lines stay clear of the status bar's 12 columns at the right edge.
constexpr int32_t kBackLabelWidth = 160 - 2 * 12;

enum LottiePlayerEvent : uint8_t {
    LottiePlayerEventExit = 0,
    LottiePlayerEventIncOffset = 1,
    LottiePlayerEventDecOffset = 2,
};

struct LottiePlayer {
    TovuEventLoop* event_loop;
    TovuMessageQueue* event_queue;
    TovuString* text_store;
    Gui* gui;
    LottieAnimation* lottie;
    Label* back_label;
    float offset;
    bool exit; // set by the GUI thread
    DebugAppDrops drops;
};

// GUI thread, lock held: Short Back, Up and Down post, never waiting.
bool lottie_player_input_callback(const InputEvent* event, void* context) {
    LottiePlayer* app = static_cast<LottiePlayer*>(context);
    tovu_check(event != nullptr && app != nullptr);
    if (event->type != InputTypeShort) {
        return false;
    }
    uint8_t message;
    switch (event->key) {
    case InputKeyBack:
        __atomic_store_n(&app->exit, true, __ATOMIC_RELEASE);
        message = LottiePlayerEventExit;
        break;
    case InputKeyUp:
        message = LottiePlayerEventIncOffset;
        break;
    case InputKeyDown:
        message = LottiePlayerEventDecOffset;
        break;
    default:
        return false;
    }
    if (tovu_message_queue_put(app->event_queue, &message, 0) != TovuStatusOk &&
        message != LottiePlayerEventExit) {
        debug_app_count_drop(&app->drops);
    }
    return true;
}

// The application's thread: the slot document with the offset, handed to the animation.
void lottie_player_override_offset(LottiePlayer* app) {
    tovu_string_printf(app->text_store,
                       "{ \"%s\": {  \"p\": {   \"a\": 0,   \"k\": [     %f,     %f   ]}}}",
                       kOffsetSlot, 0.0, static_cast<double>(app->offset));
    TOVU_LOG_D(TAG, "Offset %f", static_cast<double>(app->offset));
    gui_lock(app->gui);
    bool overridden = lottie_animation_override_slot(app->lottie,
                                                     tovu_string_get_cstr(app->text_store));
    gui_unlock(app->gui);
    if (!overridden) {
        TOVU_LOG_E(TAG, "Failed to override slot");
    }
}

void lottie_player_queue_callback(TovuEventLoopObject object, void* context) {
    (void)object;
    LottiePlayer* app = static_cast<LottiePlayer*>(context);
    bool exit = false;
    uint8_t message;
    while (!exit && tovu_message_queue_get(app->event_queue, &message, 0) == TovuStatusOk) {
        switch (message) {
        case LottiePlayerEventExit:
            exit = true;
            break;
        case LottiePlayerEventIncOffset:
            app->offset += kOffsetStep;
            lottie_player_override_offset(app);
            break;
        case LottiePlayerEventDecOffset:
            app->offset -= kOffsetStep;
            lottie_player_override_offset(app);
            break;
        default:
            tovu_crash("Unknown Lottie player event");
        }
    }
    debug_app_log_drops(&app->drops, TAG, "steps");
    // Also a Back that found the queue full of steps
    if (exit || __atomic_load_n(&app->exit, __ATOMIC_ACQUIRE)) {
        tovu_event_loop_stop(app->event_loop);
    }
}

LottiePlayer* lottie_player_alloc(const char* path) {
    LottiePlayer* app = static_cast<LottiePlayer*>(calloc(1, sizeof(LottiePlayer)));
    tovu_check(app != nullptr);
    app->event_loop = tovu_event_loop_alloc();
    debug_app_stop_on_exit_signal(app->event_loop);
    app->event_queue = tovu_message_queue_alloc(kEventQueueSize, sizeof(uint8_t));
    tovu_event_loop_subscribe_message_queue(app->event_loop, app->event_queue,
                                            TovuEventLoopEventIn, lottie_player_queue_callback,
                                            app);
    app->text_store = tovu_string_alloc();
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));

    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, lottie_player_input_callback, app);
    app->lottie = lottie_animation_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    app->back_label = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    label_set_text_align(app->back_label, TextAlignCenter);
    label_set_line_spacing(app->back_label, kLineSpacing);
    widget_set_width(label_get_base(app->back_label), kBackLabelWidth);
    widget_set_align(label_get_base(app->back_label), AlignCenter);
    if (lottie_animation_set_source(app->lottie, path)) {
        label_set_text_fmt(app->back_label, "Playing animation:\n%s", path);
    } else {
        label_set_text_fmt(app->back_label, "Failed to load:\n%s", path);
    }
    gui_unlock(app->gui);
    return app;
}

void lottie_player_free(LottiePlayer* app) {
    debug_app_clear_exit_signal();
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                    lottie_player_input_callback);
    lottie_animation_free(app->lottie);
    label_free(app->back_label);
    gui_unlock(app->gui);
    tovu_record_close(RECORD_GUI);
    tovu_event_loop_unsubscribe(app->event_loop, app->event_queue);
    tovu_string_free(app->text_store);
    tovu_message_queue_free(app->event_queue);
    tovu_event_loop_free(app->event_loop);
    free(app);
}

} // namespace

int32_t lottie_player_app(void* args) {
    const char* path = static_cast<const char*>(args);
    if (path == nullptr || path[0] == '\0') {
        path = kDefaultPath;
    }
    LottiePlayer* app = lottie_player_alloc(path);
    tovu_event_loop_run(app->event_loop);
    lottie_player_free(app);
    return 0;
}
