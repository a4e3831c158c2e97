// The message screen (see message_app.h).

#include "message_app.h"

#include "gui.h"
#include "label.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <stdlib.h>

// Shows one text on the front display and blocks in an event loop until a Short Back or an exit
// signal stops it. Both callbacks run on other threads and do no more than stop the loop; the
// application thread then takes everything down in an order that leaves neither callback with a
// dead pointer.
#define TAG "Message"

namespace {

constexpr const char* kDefaultText = "Hello There";

struct MessageApp {
    TovuEventLoop* event_loop;
    Gui* gui;
    Label* label;
};

// The loader's thread: its stop ends the loop, from the very start of the application.
bool message_app_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    MessageApp* app = static_cast<MessageApp*>(context);
    tovu_check(app != nullptr);
    // Other signals are reported as not handled.
    if (signal != TovuSignalExit) {
        return false;
    }
    tovu_event_loop_stop(app->event_loop);
    return true;
}

// GUI thread, lock held.
bool message_app_input_callback(const InputEvent* event, void* context) {
    MessageApp* app = static_cast<MessageApp*>(context);
    tovu_check(event != nullptr && app != nullptr);
    if (event->key != InputKeyBack || event->type != InputTypeShort) {
        return false;
    }
    tovu_event_loop_stop(app->event_loop);
    return true;
}

} // namespace

int32_t message_app(void* args) {
    const char* text = static_cast<const char*>(args);
    if (text == nullptr || text[0] == '\0') {
        text = kDefaultText;
    }
    // Lives on this stack while two callbacks hold its address, so both must be removed before the
    // return.
    MessageApp app = {};
    app.event_loop = tovu_event_loop_alloc();
    // Before the first wait: a stop that comes while "gui" is opened ends the loop at its start
    tovu_thread_set_signal_callback(tovu_thread_get_current(), message_app_signal_callback, &app);
    app.gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));

    // Released again before the loop runs: the GUI thread needs this lock to deliver the key that
    // ends the application.
    gui_lock(app.gui);
    GuiLayer* layer = gui_get_layer(app.gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, message_app_input_callback, &app);
    app.label = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    label_set_text(app.label, text);
    gui_unlock(app.gui);
    TOVU_LOG_D(TAG, "Showing '%s'", text);

    tovu_event_loop_run(app.event_loop);
    // Comes before the loop is freed, since a late signal would stop a loop that no longer exists.
    tovu_thread_set_signal_callback(tovu_thread_get_current(), nullptr, nullptr);

    gui_lock(app.gui);
    // Input callbacks run with the lock held, so none is halfway through here, and none can reach
    // the loop after this.
    gui_layer_remove_input_callback(layer, message_app_input_callback);
    label_free(app.label);
    gui_unlock(app.gui);
    tovu_record_close(RECORD_GUI);
    tovu_event_loop_free(app.event_loop);
    return 0;
}
