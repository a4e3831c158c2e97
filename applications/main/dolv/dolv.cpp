// The interval timer application's shell: its object, loop and queues, the routes of keys and
// custom events into the scene manager, the loader's signals, and the operations the scenes call.
//
// No thread that posts here ever waits for the application thread (timer_app_shell.h): a key
// that finds its queue full is dropped; the timer model and the loader post their events as
// bits of the loop's custom events, so none of theirs is lost.

#include "dolv_i.h"

#include "timer_app_shell.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <stdlib.h>

#define TAG "Dolv"

namespace {

// The events that travel as loop bits, in the order in which they are handed on: that of the
// model (a start sends ModeChanged, StateChanged, then Tick; an interval ends after its last
// Tick), and the loader's AboutToExit last.
constexpr uint32_t dolv_loop_event_list[] = {
    DolvCustomEventTimerModeChanged,  DolvCustomEventTimerStateChanged,
    DolvCustomEventTimerTick,         DolvCustomEventTimerIntervalEnded,
    DolvCustomEventTimerSequenceEnded, DolvCustomEventAboutToExit,
};
constexpr timer_app_shell::LoopEvents dolv_loop_events = {
    dolv_loop_event_list, sizeof(dolv_loop_event_list) / sizeof(dolv_loop_event_list[0])};

void dolv_loop_events_callback(uint32_t events, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    timer_app_shell::handle_loop_events(app->scene_manager, dolv_loop_events, events);
}

void dolv_input_queue_callback(TovuEventLoopObject object, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    tovu_check(object == app->input_queue);
    timer_app_shell::drain_input_queue(app->input_queue, app->scene_manager);
}

void dolv_event_queue_callback(TovuEventLoopObject object, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    tovu_check(object == app->event_queue);
    timer_app_shell::drain_event_queue(app->event_queue, app->scene_manager);
}

void dolv_about_to_exit(void* context) {
    dolv_send_custom_event(static_cast<DolvApp*>(context), DolvCustomEventAboutToExit);
}

} // namespace

/* Posting */

void dolv_send_custom_event(DolvApp* app, uint32_t event) {
    tovu_check(app != NULL);
    timer_app_shell::send_custom_event(app->event_loop, app->event_queue, dolv_loop_events, event,
                                       TAG);
}

bool dolv_thread_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    DolvApp* app = static_cast<DolvApp*>(context);
    tovu_check(app != NULL);
    return timer_app_shell::handle_signal(signal, app->event_loop, dolv_about_to_exit, app);
}

bool dolv_gui_input_callback(const InputEvent* event, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    tovu_check(app != NULL);
    return timer_app_shell::post_back_key(app->input_queue, event, TAG);
}

/* Operations of the scenes */

void dolv_prepare_transition(DolvApp* app, DolvTransitionType type) {
    tovu_check(app != NULL);
    tovu_check(type < DolvTransitionTypeMax);
    timer_app_shell::prepare_transition(app, &dolv_transitions[type]);
}

void dolv_start_transition(DolvApp* app) {
    tovu_check(app != NULL);
    timer_app_shell::start_transition(app);
}

void dolv_set_status_lights(DolvApp* app, DolvStatusLightsType type) {
    tovu_check(app != NULL);
    tovu_check(type < DolvStatusLightsTypeMax);
    status_lights_send_command(app->status_lights, dolv_status_lights[type]);
}

void dolv_set_matter(DolvApp* app, bool on) {
    tovu_check(app != NULL);
    MatterVirtualDeviceState state = {.device = MatterVirtualDeviceSwitch1,
                                      .bool_val = static_cast<uint8_t>(on ? 1 : 0)};
    matter_set_state(app->matter, state);
}

void dolv_push_location(DolvApp* app, const char* name) {
    tovu_check(app != NULL);
    timer_app_shell::push_location(app, name);
}

void dolv_pop_location(DolvApp* app) {
    tovu_check(app != NULL);
    timer_app_shell::pop_location(app);
}

/* Life cycle */

DolvApp* dolv_alloc(void) {
    DolvApp* app = static_cast<DolvApp*>(calloc(1, sizeof(DolvApp)));
    tovu_check(app != NULL);
    app->event_loop = tovu_event_loop_alloc();
    // The loader may stop the application from here on: a stop during the construction below
    // ends the loop at its first pass, and an AboutToExit waits in the loop's bits
    tovu_thread_set_signal_callback(tovu_thread_get_current(), dolv_thread_signal_callback, app);
    timer_app_shell::queues_alloc(app);
    app->scene_manager = scene_manager_alloc(dolv_scenes, DolvAppSceneIdMax, app);
    app->dolv_timer = dolv_timer_alloc();

    app->status_lights = static_cast<StatusLights*>(tovu_record_open(RECORD_STATUS_LIGHTS));
    app->audio = static_cast<Audio*>(tovu_record_open(RECORD_AUDIO));
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    app->l10n_service = static_cast<L10nSrv*>(tovu_record_open(RECORD_L10N));
    app->l10n = l10n_context_open(app->l10n_service, DOLV_L10N_PATH, L10nSourceStorage);
    app->matter = static_cast<MatterSrv*>(tovu_record_open(RECORD_MATTER));

    if (dolv_settings_load(&app->settings)) {
        dolv_timer_set_config(app->dolv_timer, &app->settings.timer_config);
    } else {
        TOVU_LOG_W(TAG, "Loading default settings");
        dolv_timer_get_config(app->dolv_timer, &app->settings.timer_config);
        dolv_settings_save(&app->settings);
    }

    timer_app_shell::windows_alloc(app, dolv_gui_input_callback, DOLV_HEADER_IMAGE_PATH);
    timer_app_shell::queues_subscribe(app, dolv_input_queue_callback, dolv_event_queue_callback,
                                      dolv_loop_events_callback);

    scene_manager_next_scene(app->scene_manager, DolvAppSceneIdStart);
    dolv_set_status_lights(app, DolvStatusLightsTypeOff);
    dolv_set_matter(app, false);
    return app;
}

void dolv_free(DolvApp* app) {
    tovu_check(app != NULL);
    dolv_set_status_lights(app, DolvStatusLightsTypeOff);
    dolv_set_matter(app, false);
    scene_manager_free(app->scene_manager);
    dolv_timer_free(app->dolv_timer);

    timer_app_shell::windows_free(app, dolv_gui_input_callback);

    l10n_context_close(app->l10n);
    tovu_record_close(RECORD_L10N);
    tovu_record_close(RECORD_MATTER);
    tovu_record_close(RECORD_STATUS_LIGHTS);
    tovu_record_close(RECORD_AUDIO);
    tovu_record_close(RECORD_GUI);

    timer_app_shell::queues_and_loop_free(app);
    free(app);
}

int32_t dolv_app(void* args) {
    (void)args;
    DolvApp* app = dolv_alloc();
    tovu_event_loop_run(app->event_loop);
    tovu_thread_set_signal_callback(tovu_thread_get_current(), NULL, NULL);
    dolv_free(app);
    return 0;
}
