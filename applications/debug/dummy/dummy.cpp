// The debug application "Dummy": a centred label on each display with the start argument, or
// "Hello There" without one. A Short Start plays "/ext/audio/test.snd". Without an argument a
// Short Back ends it; with one, Back does nothing and only the loader's stop ends it.

#include "audio.h"
#include "debug_app_common.h"
#include "gui.h"
#include "label.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <stdlib.h>

// Shows one fixed text on both displays and waits in its event loop for keys. The start argument
// decides two things at once: the text and whether Back may end the application. The input
// callback, in the GUI thread, only sets event bits; the sound is started and the loop stopped in
// the application's own thread. The text is set once, before the loop runs, so nothing redraws it
// later.
#define TAG "Dummy"

namespace {

constexpr uint32_t DummyCustomEventExit = 1;
constexpr uint32_t DummyCustomEventSound = 2;
constexpr const char* kDefaultText = "Hello There";
constexpr const char* kTestSound = "/ext/audio/test.snd";

struct Dummy {
    TovuEventLoop* event_loop;
    Audio* audio;
    Gui* gui;
    Label* labels[GuiDisplayIdMax]; // front, back
    bool exit_on_back;
};

// GUI thread, lock held: only posts.
bool dummy_input_callback(const InputEvent* event, void* context) {
    Dummy* app = static_cast<Dummy*>(context);
    tovu_check(event != nullptr && app != nullptr);
    // The other input types of a key press are turned away here, so one press posts at most one
    // event.
    if (event->type != InputTypeShort) {
        return false;
    }
    // With a start argument Back matches neither test and ends at the last return as not handled.
    if (event->key == InputKeyBack && app->exit_on_back) {
        tovu_event_loop_set_custom_event(app->event_loop, DummyCustomEventExit);
        return true;
    }
    if (event->key == InputKeyStart) {
        tovu_event_loop_set_custom_event(app->event_loop, DummyCustomEventSound);
        return true;
    }
    return false;
}

void dummy_custom_event_callback(uint32_t events, void* context) {
    Dummy* app = static_cast<Dummy*>(context);
    // When both bits arrive in one call, the sound is requested before the loop is stopped.
    if (events & DummyCustomEventSound) {
        // A sound that cannot be played costs only a warning; the application runs on.
        if (!audio_play_file(app->audio, kTestSound)) {
            TOVU_LOG_W(TAG, "Cannot play %s", kTestSound);
        }
    }
    if (events & DummyCustomEventExit) {
        tovu_event_loop_stop(app->event_loop);
    }
}

} // namespace

int32_t dummy_app(void* args) {
    const char* text = static_cast<const char*>(args);
    Dummy* app = static_cast<Dummy*>(calloc(1, sizeof(Dummy)));
    tovu_check(app != nullptr);
    // Null is tested before the first character is read. An empty argument counts as none, so it
    // too gives the default text and lets Back end the application.
    app->exit_on_back = text == nullptr || text[0] == '\0';
    if (app->exit_on_back) {
        text = kDefaultText;
    }
    app->event_loop = tovu_event_loop_alloc();
    // Set before the records are opened, so a stop from the loader during the setup is not lost.
    debug_app_stop_on_exit_signal(app->event_loop);
    tovu_event_loop_set_custom_event_callback(app->event_loop, dummy_custom_event_callback, app);
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    app->audio = static_cast<Audio*>(tovu_record_open(RECORD_AUDIO));

    // The callback and both labels are added under one lock, so the GUI thread does not see a
    // half-built screen.
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, dummy_input_callback, app);
    for (int display = 0; display < GuiDisplayIdMax; display++) {
        app->labels[display] = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayId(display)));
        widget_set_align(label_get_base(app->labels[display]), AlignCenter);
        // The text comes from the caller's argument or the constant; it is not freed here.
        label_set_text(app->labels[display], text);
    }
    gui_unlock(app->gui);
    TOVU_LOG_D(TAG, "Showing '%s'%s", text, app->exit_on_back ? ", Back ends" : "");

    tovu_event_loop_run(app->event_loop);
    debug_app_clear_exit_signal();

    gui_lock(app->gui);
    // The callback goes before the labels, the loop and app, since it uses the loop through app.
    gui_layer_remove_input_callback(layer, dummy_input_callback);
    for (Label* label : app->labels) {
        label_free(label);
    }
    gui_unlock(app->gui);
    tovu_record_close(RECORD_AUDIO);
    tovu_record_close(RECORD_GUI);
    tovu_event_loop_free(app->event_loop);
    free(app);
    return 0;
}
