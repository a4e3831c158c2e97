// The debug application "About": on each display a scrolling window holding the version, git
// branch, git commit and build date of the running firmware. A Short Back ends it.

#include "debug_app_common.h"
#include "gui.h"
#include "label.h"
#include "version.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/record.h"

#include <stdlib.h>

namespace {

// Two threads meet here: the input callback, run by the GUI, only sets a custom event, and the
// application's own event loop takes it up and stops itself, which lets about_app go on to its
// teardown. Widgets are built and freed under the GUI lock, which is released while the loop runs
// so that the GUI can work.
constexpr uint32_t AboutAppCustomEventExit = 1;
// Its four %s are filled in this order by label_set_text_fmt below; a line added here needs its
// argument there.
constexpr const char* kAboutFormat =
    "Firmware version:\n %s\nGit branch:\n %s\nGit commit:\n %s\nBuild date:\n %s";

struct AboutApp {
    TovuEventLoop* event_loop;
    Gui* gui;
    Widget* windows[GuiDisplayIdMax]; // front, back
};

// GUI thread, lock held: only posts.
bool about_app_input_callback(const InputEvent* event, void* context) {
    AboutApp* app = static_cast<AboutApp*>(context);
    tovu_check(event != nullptr && app != nullptr);
    if (event->key == InputKeyBack && event->type == InputTypeShort) {
        tovu_event_loop_set_custom_event(app->event_loop, AboutAppCustomEventExit);
        return true;
    }
    return false;
}

void about_app_custom_event_callback(uint32_t events, void* context) {
    AboutApp* app = static_cast<AboutApp*>(context);
    // The events are bits of a mask, so a further one needs a free bit: 2 would do, but 3 & 1 is
    // non-zero and would stop the loop too.
    if (events & AboutAppCustomEventExit) {
        tovu_event_loop_stop(app->event_loop);
    }
}

} // namespace

int32_t about_app(void* args) {
    (void)args;
    AboutApp* app = static_cast<AboutApp*>(calloc(1, sizeof(AboutApp)));
    tovu_check(app != nullptr);
    app->event_loop = tovu_event_loop_alloc();
    debug_app_stop_on_exit_signal(app->event_loop);
    tovu_event_loop_set_custom_event_callback(app->event_loop, about_app_custom_event_callback,
                                              app);
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));

    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, about_app_input_callback, app);
    for (int display = 0; display < GuiDisplayIdMax; display++) {
        Widget* window = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayId(display)));
        widget_set_scrollbar_mode(window, WidgetScrollBarModeAuto);
        Label* label = label_alloc(window);
        label_set_line_spacing(label, 2);
        label_set_text_fmt(label, kAboutFormat, version_get_version(nullptr),
                           version_get_gitbranch(nullptr), version_get_githash(nullptr),
                           version_get_builddate(nullptr));
        app->windows[display] = window;
    }
    gui_unlock(app->gui);

    tovu_event_loop_run(app->event_loop);
    // Comes before the loop is freed, since the exit signal was set up with that loop.
    debug_app_clear_exit_signal();

    gui_lock(app->gui);
    // Input callbacks run with this lock held, so once this one is removed under it none is still
    // running, and app can be freed below.
    gui_layer_remove_input_callback(layer, about_app_input_callback);
    for (Widget* window : app->windows) {
        widget_free(window); // its label with it
    }
    gui_unlock(app->gui);
    tovu_record_close(RECORD_GUI);
    tovu_event_loop_free(app->event_loop);
    free(app);
    return 0;
}
