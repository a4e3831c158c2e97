// The debug application "Input Test": the Ok and Start presses, the encoder's steps and the
// mode switch's last position on the back display. The desktop is pinned meanwhile, so the
// switch's moves arrive here as keys. A Short Back clears the counts; a Long Back ends it.
//
// The GUI thread posts each Short event to a queue of 16 without waiting: it holds the GUI lock,
// which the application needs to show each event it takes, so waiting there for room would
// stop both for good. An event that finds the queue full is dropped and counted; the
// application logs the count after it has taken what the queue held.

#include "debug_app_common.h"
#include "desktop.h"
#include "gui.h"
#include "input.h"
#include "label.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/log.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/record.h"

#include <stdlib.h>

#define TAG "InputTest"

namespace {

constexpr uint32_t kEventQueueSize = 16;

struct InputTestAppModel {
    uint32_t ok;
    uint32_t start;
    int32_t encoder;
    int32_t switch_pos; // an InputKey of the switch, -1 before any
};

enum InputTestAppEventType : uint8_t {
    InputTestAppEventExit = 0,
    InputTestAppEventKeyStateChanged = 1,
};

struct InputTestAppEvent {
    InputTestAppEventType type;
    InputKey input_key;
};

struct InputTestApp {
    TovuEventLoop* event_loop;
    TovuMessageQueue* event_queue;
    Gui* gui;
    Desktop* desktop;
    InputTestAppModel input_model;
    Label* front_label;
    Widget* back_window;
    Label* header_label;
    Label* content_label;
    Label* footer_label;
    DebugAppDrops drops;
};

void input_test_model_reset(InputTestAppModel* model) {
    *model = {.ok = 0, .start = 0, .encoder = 0, .switch_pos = -1};
}

// GUI thread, lock held: only posts, never waits.
void input_test_post(InputTestApp* app, InputTestAppEventType type, InputKey key) {
    InputTestAppEvent event = {.type = type, .input_key = key};
    if (tovu_message_queue_put(app->event_queue, &event, 0) != TovuStatusOk) {
        debug_app_count_drop(&app->drops);
    }
}

bool input_test_input_callback(const InputEvent* event, void* context) {
    InputTestApp* app = static_cast<InputTestApp*>(context);
    tovu_check(event != nullptr && app != nullptr);
    if (event->type == InputTypeLong && event->key == InputKeyBack) {
        input_test_post(app, InputTestAppEventExit, event->key);
        return true;
    }
    if (event->type == InputTypeShort) {
        input_test_post(app, InputTestAppEventKeyStateChanged, event->key);
        return true;
    }
    return false;
}

// The application's thread: the model into the content label.
void input_test_show(InputTestApp* app) {
    const InputTestAppModel& model = app->input_model;
    const char* switch_name =
        model.switch_pos < 0 ? "--" : input_get_key_name(InputKey(model.switch_pos));
    TOVU_LOG_D(TAG, "OK %lu, Start %lu, Encoder %ld, Switch %s",
               static_cast<unsigned long>(model.ok), static_cast<unsigned long>(model.start),
               static_cast<long>(model.encoder), switch_name);
    gui_lock(app->gui);
    label_set_text_fmt(app->content_label, "OK: %lu   Start: %lu\nEncoder: %ld\nSwitch: %s",
                       static_cast<unsigned long>(model.ok),
                       static_cast<unsigned long>(model.start), static_cast<long>(model.encoder),
                       switch_name);
    gui_unlock(app->gui);
}

void input_test_key(InputTestApp* app, InputKey key) {
    InputTestAppModel* model = &app->input_model;
    switch (key) {
    case InputKeyUp:
        model->encoder++;
        break;
    case InputKeyDown:
        model->encoder--;
        break;
    case InputKeyOk:
        model->ok++;
        break;
    case InputKeyStart:
        model->start++;
        break;
    case InputKeyBack:
        input_test_model_reset(model);
        break;
    case InputKeyDolv:
    case InputKeyStatus:
    case InputKeyOff:
    case InputKeyApps:
    case InputKeySettings:
        model->switch_pos = key;
        break;
    default: // Right and Left
        break;
    }
    input_test_show(app);
}

void input_test_queue_callback(TovuEventLoopObject object, void* context) {
    (void)object;
    InputTestApp* app = static_cast<InputTestApp*>(context);
    InputTestAppEvent event;
    bool exit = false;
    while (!exit && tovu_message_queue_get(app->event_queue, &event, 0) == TovuStatusOk) {
        exit = event.type == InputTestAppEventExit;
        if (!exit) {
            input_test_key(app, event.input_key);
        }
    }
    debug_app_log_drops(&app->drops, TAG, "key events"); // also those before an exit
    if (exit) {
        tovu_event_loop_stop(app->event_loop);
    }
}

Label* input_test_label(Widget* parent, const char* text, Align align) {
    Label* label = label_alloc(parent);
    label_set_text(label, text);
    widget_set_align(label_get_base(label), align);
    return label;
}

} // namespace

int32_t input_test_app(void* args) {
    (void)args;
    InputTestApp* app = static_cast<InputTestApp*>(calloc(1, sizeof(InputTestApp)));
    tovu_check(app != nullptr);
    input_test_model_reset(&app->input_model);
    app->event_loop = tovu_event_loop_alloc();
    debug_app_stop_on_exit_signal(app->event_loop);
    app->event_queue = tovu_message_queue_alloc(kEventQueueSize, sizeof(InputTestAppEvent));
    tovu_event_loop_subscribe_message_queue(app->event_loop, app->event_queue,
                                            TovuEventLoopEventIn, input_test_queue_callback, app);
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    app->desktop = static_cast<Desktop*>(tovu_record_open(RECORD_DESKTOP));
    desktop_pin_current_app(app->desktop, true);

    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, input_test_input_callback, app);
    app->front_label = input_test_label(gui_layer_get_root_widget(layer, GuiDisplayIdFront),
                                        "Look at back display", AlignCenter);
    app->back_window = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    app->header_label = input_test_label(app->back_window, "Input Test", AlignTopMid);
    app->content_label = input_test_label(app->back_window, "", AlignLeftMid);
    label_set_line_spacing(app->content_label, 2);
    app->footer_label = input_test_label(app->back_window, "Hold 'Back' to exit", AlignBottomRight);
    gui_unlock(app->gui);
    input_test_show(app);

    tovu_event_loop_run(app->event_loop);
    debug_app_clear_exit_signal();

    gui_lock(app->gui);
    gui_layer_remove_input_callback(layer, input_test_input_callback);
    label_free(app->front_label);
    widget_free(app->back_window); // its labels with it
    gui_unlock(app->gui);
    desktop_pin_current_app(app->desktop, false);
    tovu_record_close(RECORD_DESKTOP);
    tovu_record_close(RECORD_GUI);
    tovu_event_loop_unsubscribe(app->event_loop, app->event_queue);
    tovu_message_queue_free(app->event_queue);
    tovu_event_loop_free(app->event_loop);
    free(app);
    return 0;
}
