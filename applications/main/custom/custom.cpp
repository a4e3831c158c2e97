// The custom status screen's shell: its object, loop and queues, the routes of keys and custom
// events into the scene manager, the loader's signals, and the operations the scenes call.
//
// No thread that posts here ever waits for the application thread (timer_app_shell.h): a key
// that finds its queue full is dropped; the loader's about-to-exit is a bit of the loop's
// custom events, never lost. The lights and the Matter switch never wait for the link.

#include "custom_i.h"

#include "timer_app_shell.h"

#include "tovu/core/check.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <stdlib.h>

#define TAG "Custom"

namespace {

constexpr uint32_t custom_loop_event_list[] = {CUSTOM_EVENT_ABOUT_TO_EXIT};
constexpr timer_app_shell::LoopEvents custom_loop_events = {
    custom_loop_event_list, sizeof(custom_loop_event_list) / sizeof(custom_loop_event_list[0])};

void custom_loop_events_callback(uint32_t events, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    timer_app_shell::handle_loop_events(app->scene_manager, custom_loop_events, events);
}

void custom_input_queue_callback(TovuEventLoopObject object, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    tovu_check(object == app->input_queue);
    timer_app_shell::drain_input_queue(app->input_queue, app->scene_manager);
}

void custom_event_queue_callback(TovuEventLoopObject object, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    tovu_check(object == app->event_queue);
    timer_app_shell::drain_event_queue(app->event_queue, app->scene_manager);
}

void custom_about_to_exit(void* context) {
    custom_send_custom_event(static_cast<CustomApp*>(context), CUSTOM_EVENT_ABOUT_TO_EXIT);
}

} // namespace

/* Posting */

void custom_send_custom_event(CustomApp* app, uint32_t event) {
    tovu_check(app != NULL);
    timer_app_shell::send_custom_event(app->event_loop, app->event_queue, custom_loop_events,
                                       event, TAG);
}

bool custom_thread_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    CustomApp* app = static_cast<CustomApp*>(context);
    tovu_check(app != NULL);
    return timer_app_shell::handle_signal(signal, app->event_loop, custom_about_to_exit, app);
}

bool custom_gui_input_callback(const InputEvent* event, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    tovu_check(app != NULL);
    return timer_app_shell::post_back_key(app->input_queue, event, TAG);
}

/* Operations of the scenes */

void custom_prepare_transition(CustomApp* app, CustomTransitionType type) {
    tovu_check(app != NULL);
    tovu_check(type < CustomTransitionTypeMax);
    timer_app_shell::prepare_transition(app, &custom_transitions[type]);
}

void custom_start_transition(CustomApp* app) {
    tovu_check(app != NULL);
    timer_app_shell::start_transition(app);
}

void custom_set_status_lights(CustomApp* app, CustomStatusLightsType type) {
    tovu_check(app != NULL);
    tovu_check(type < CustomStatusLightsTypeMax);
    status_lights_send_command(app->status_lights, custom_status_lights[type]);
}

void custom_set_matter(CustomApp* app, bool on) {
    tovu_check(app != NULL);
    MatterVirtualDeviceState state = {.device = MatterVirtualDeviceSwitch2,
                                      .bool_val = static_cast<uint8_t>(on ? 1 : 0)};
    matter_set_state(app->matter, state);
}

void custom_push_location(CustomApp* app, const char* name) {
    tovu_check(app != NULL);
    timer_app_shell::push_location(app, name);
}

void custom_pop_location(CustomApp* app) {
    tovu_check(app != NULL);
    timer_app_shell::pop_location(app);
}

/* Life cycle */

CustomApp* custom_alloc(void) {
    CustomApp* app = static_cast<CustomApp*>(calloc(1, sizeof(CustomApp)));
    tovu_check(app != NULL);
    app->event_loop = tovu_event_loop_alloc();
    // The loader may stop the application from here on: the records below wait for their
    // services, and a stop meanwhile ends the loop at its first pass, an about-to-exit waits in
    // the loop's bits
    tovu_thread_set_signal_callback(tovu_thread_get_current(), custom_thread_signal_callback, app);
    timer_app_shell::queues_alloc(app);
    app->scene_manager = scene_manager_alloc(custom_scenes, CustomAppSceneIdMax, app);

    app->status_lights = static_cast<StatusLights*>(tovu_record_open(RECORD_STATUS_LIGHTS));
    app->audio = static_cast<Audio*>(tovu_record_open(RECORD_AUDIO));
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    app->desktop = static_cast<Desktop*>(tovu_record_open(RECORD_DESKTOP));
    app->matter = static_cast<MatterSrv*>(tovu_record_open(RECORD_MATTER));

    timer_app_shell::windows_alloc(app, custom_gui_input_callback, CUSTOM_HEADER_IMAGE_PATH);
    timer_app_shell::queues_subscribe(app, custom_input_queue_callback,
                                      custom_event_queue_callback, custom_loop_events_callback);

    scene_manager_next_scene(app->scene_manager, CustomAppSceneIdStart);
    custom_set_status_lights(app, CustomStatusLightsTypeOff);
    custom_set_matter(app, false);
    return app;
}

void custom_free(CustomApp* app) {
    tovu_check(app != NULL);
    custom_set_status_lights(app, CustomStatusLightsTypeOff);
    custom_set_matter(app, false);
    scene_manager_free(app->scene_manager);

    timer_app_shell::windows_free(app, custom_gui_input_callback);

    tovu_record_close(RECORD_MATTER);
    tovu_record_close(RECORD_DESKTOP);
    tovu_record_close(RECORD_STATUS_LIGHTS);
    tovu_record_close(RECORD_AUDIO);
    tovu_record_close(RECORD_GUI);

    timer_app_shell::queues_and_loop_free(app);
    free(app);
}

int32_t custom_app(void* args) {
    (void)args;
    CustomApp* app = custom_alloc();
    tovu_event_loop_run(app->event_loop);
    tovu_thread_set_signal_callback(tovu_thread_get_current(), NULL, NULL);
    custom_free(app);
    return 0;
}
