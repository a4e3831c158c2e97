#include "desktop_test_apps.h"

#include "gui.h"

#include "tovu/core/event_loop.h"
#include "tovu/core/kernel.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include "glimmet_tables.h"

#ifdef DESKTOP_TEST_MESSAGE_APP
#include "message_app.h"
#endif

#include <cstring>

namespace desktop_test {

// Entries are only appended here, so a test can keep size() as a mark and later pass it as `from`
// to see just what came after.
std::vector<AppEvent> app_events;

// An empty appid matches every application; a `from` at or past the end gives an empty list.
std::vector<AppEvent> events_of(AppEvent::Kind kind, const std::string& appid, size_t from) {
    std::vector<AppEvent> out;
    for (size_t i = from; i < app_events.size(); i++) {
        if (app_events[i].kind == kind && (appid.empty() || app_events[i].appid == appid)) {
            out.push_back(app_events[i]);
        }
    }
    return out;
}

// Counts starts since boot, not since the call: to wait for another start, pass the earlier count
// plus one. The recount at the end decides, so a start during the last 10 ms still counts.
bool wait_for_starts(const std::string& appid, size_t count, int ms) {
    for (int waited = 0; waited < ms && events_of(AppEvent::Start, appid).size() < count;
         waited += 10) {
        tovu_delay_ms(10);
    }
    return events_of(AppEvent::Start, appid).size() >= count;
}

namespace {

struct Look {
    const char* appid;
    char letter;
    Color color; // blue, green, red
};

// The bytes run blue, green, red, so {0, 255, 255} is green plus red, yellow, 'Y'. "sleepy" and
// "stubborn" share 'W', so tests tell them apart by their events.
const Look kLooks[] = {
    {"dolv", 'R', {0, 0, 255}},         {"custom", 'G', {0, 255, 0}},
    {"soft_off", 'B', {255, 0, 0}},     {"apps_menu", 'Y', {0, 255, 255}},
    {"settings", 'C', {255, 255, 0}},   {"message", 'M', {255, 0, 255}},
    {"sleepy", 'W', {255, 255, 255}},   {"stubborn", 'W', {255, 255, 255}},
};

const Look& look_of(const std::string& appid) {
    for (const Look& look : kLooks) {
        if (appid == look.appid) return look;
    }
    // An unknown appid gets the look of "dolv", 'R'.
    return kLooks[0];
}

std::string current_appid() {
    return tovu_thread_get_appid(tovu_thread_get_current_id());
}

void report(AppEvent::Kind kind, const std::string& appid, const std::string& args = "",
            uint32_t signal = 0) {
    app_events.push_back(AppEvent{kind, appid, args, signal, tovu_get_tick()});
}

// Lives on standin_app's stack while both callbacks hold its address, so they must be removed
// before that function returns.
struct StandIn {
    std::string appid;
    TovuEventLoop* loop;
};

// In the loader's thread: only posts to the application's loop.
bool standin_signal(uint32_t signal, void*, void* context) {
    StandIn* app = static_cast<StandIn*>(context);
    report(AppEvent::Signal, app->appid, "", signal);
    if (signal == TovuSignalExit) {
        tovu_event_loop_stop(app->loop);
    }
    // The announcement of the exit is accepted without stopping anything; other signals are
    // reported but refused.
    return signal == TovuSignalExit || signal == TovuSignalAboutToExit;
}

// In the GUI thread, lock held.
bool standin_input(const InputEvent* event, void* context) {
    StandIn* app = static_cast<StandIn*>(context);
    if (event->key == InputKeyBack && event->type == InputTypeShort) {
        tovu_event_loop_stop(app->loop);
        return true;
    }
    return false;
}

int32_t standin_app(void* context) {
    StandIn app{current_appid(), nullptr};
    report(AppEvent::Start, app.appid, context ? static_cast<const char*>(context) : "");
    if (app.appid == "sleepy") {
        tovu_delay_ms(2000); // a slow start: no signal callback yet
    }
    // The loop must exist before either callback is set, since both stop it through app.loop.
    app.loop = tovu_event_loop_alloc();
    TovuThread* self = tovu_thread_get_current();
    if (app.appid != "stubborn") {
        tovu_thread_set_signal_callback(self, standin_signal, &app);
    }

    Gui* gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
    gui_lock(gui);
    Widget* fill = widget_alloc(gui_layer_get_root_widget(main, GuiDisplayIdFront));
    // A border or rounded corners would leave some LEDs in another colour, and matrix_colour would
    // then answer '?'.
    lv_obj_set_style_border_width(&fill->base, 0, 0);
    lv_obj_set_style_radius(&fill->base, 0, 0);
    widget_set_background_color(fill, look_of(app.appid).color, 1.0f);
    gui_layer_add_input_callback(main, standin_input, &app);
    gui_unlock(gui);

    if (app.appid == "stubborn") {
        tovu_thread_flags_wait(1, TovuFlagWaitAny, TovuWaitForever);
    } else {
        tovu_event_loop_run(app.loop);
    }

    // Both callbacks go before the loop is freed, because either could still call stop on it from
    // another thread.
    gui_lock(gui);
    gui_layer_remove_input_callback(main, standin_input);
    widget_free(fill);
    gui_unlock(gui);
    tovu_record_close(RECORD_GUI);
    tovu_thread_set_signal_callback(self, nullptr, nullptr);
    tovu_event_loop_free(app.loop);
    report(AppEvent::Exit, app.appid);
    return 0;
}

} // namespace

char colour_of(const std::string& appid) {
    return look_of(appid).letter;
}

} // namespace desktop_test

#define STANDIN(name, appid) {desktop_test::standin_app, name, appid, 4096, GlimmetInternalApplicationFlagDefault}

// The tables of the desktop's test builds, with the names and ids of the system's applications.
const GlimmetInternalApplication GLIMMET_APPS[] = {
    STANDIN("Dolv", "dolv"),
    STANDIN("Custom", "custom"),
};
const size_t GLIMMET_APPS_COUNT = sizeof(GLIMMET_APPS) / sizeof(GLIMMET_APPS[0]);

const GlimmetInternalApplication GLIMMET_SYSTEM_APPS[] = {
#if defined(DESKTOP_TEST_MESSAGE_APP)
    {message_app, "Message", "message", 2048, GlimmetInternalApplicationFlagDefault},
#elif !defined(DESKTOP_TEST_NO_MESSAGE)
    STANDIN("Message", "message"),
#endif
    STANDIN("Settings", "settings"),
    STANDIN("AppsMenu", "apps_menu"),
    STANDIN("Software Power Off", "soft_off"),
};
const size_t GLIMMET_SYSTEM_APPS_COUNT =
    sizeof(GLIMMET_SYSTEM_APPS) / sizeof(GLIMMET_SYSTEM_APPS[0]);

const GlimmetInternalApplication GLIMMET_DEBUG_APPS[] = {
    STANDIN("Sleepy", "sleepy"),
    STANDIN("Stubborn", "stubborn"),
};
const size_t GLIMMET_DEBUG_APPS_COUNT = sizeof(GLIMMET_DEBUG_APPS) / sizeof(GLIMMET_DEBUG_APPS[0]);

const GlimmetInternalApplication GLIMMET_SETTINGS_APPS[] = {};
const size_t GLIMMET_SETTINGS_APPS_COUNT = 0;

const GlimmetInternalOnStartHook GLIMMET_ON_SYSTEM_START[] = {};
const size_t GLIMMET_ON_SYSTEM_START_COUNT = 0;

const char* const GLIMMET_AUTORUN_APP_NAME = "";
