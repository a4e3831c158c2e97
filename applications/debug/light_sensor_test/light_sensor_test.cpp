// The debug application "LightSensorTest": on the back display a column of five labels with the
// light sensor's raw 600 nm and 840 nm counts, the instant and mean lux and the light level. The
// counts and lux are read again every 16 ms; the level is the one the light sensor's hub last
// reported. A Short Back ends it.
//
// The hub calls in the light sensor service's thread, which automatic front brightness depends
// on: the callback never waits for room in the application's queue. It keeps the newest level
// where the application reads it and posts an update without waiting; an update that finds the
// queue full is dropped, and the updates still queued show the kept level when they are taken.

#include "debug_app_common.h"
#include "flex_layout.h"
#include "gui.h"
#include "label.h"
#include "light_sensor.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"

#include <stdlib.h>

namespace {

constexpr uint32_t kEventQueueSize = 16;
constexpr uint32_t kRefreshMs = 16;
constexpr uint8_t kLuxInstantGrow = 2;

enum LightSensorTestAppEventType : uint8_t {
    LightSensorTestAppEventExit = 0,
    LightSensorTestAppEventLightLevelUpdate = 1,
};

struct LightSensorTestAppEvent {
    LightSensorTestAppEventType type;
    uint8_t light_level;
};

struct LightSensorTestApp {
    DebugAppLoop loop; // the event loop, its event queue and its periodic timer
    Gui* gui;
    TovuPubSub* light_sensor_events;
    TovuPubSubSubscription* light_sensor_subscription;
    FlexLayout* flex;
    Label* label_light_raw_600nm;
    Label* label_light_raw_840nm;
    Label* label_lux_instant;
    Label* label_lux_mean;
    Label* label_light_level;
    uint16_t raw_600nm;
    uint16_t raw_840nm;
    float lux_instant;
    float lux_mean;
    uint8_t light_level;
    uint8_t newest_level; // written by the hub's thread
};

// The application's thread: the readings into the labels.
void light_sensor_test_update(LightSensorTestApp* app) {
    app->lux_instant = light_sensor_get_lux_instant();
    app->lux_mean = light_sensor_get_lux();
    uint16_t raw = 0;
    // A failed read keeps the last count
    if (light_sensor_get_raw_data(LightSensorLightWavelength600nm, &raw)) {
        app->raw_600nm = raw;
    }
    if (light_sensor_get_raw_data(LightSensorLightWavelength840nm, &raw)) {
        app->raw_840nm = raw;
    }
    gui_lock(app->gui);
    label_set_text_fmt(app->label_light_raw_600nm, "600nm: %d", int(app->raw_600nm));
    label_set_text_fmt(app->label_light_raw_840nm, "840nm: %d", int(app->raw_840nm));
    label_set_text_fmt(app->label_lux_instant, "Lux instant: %.2f", double(app->lux_instant));
    label_set_text_fmt(app->label_lux_mean, "Lux mean: %.2f", double(app->lux_mean));
    label_set_text_fmt(app->label_light_level, "Light level: %d", int(app->light_level));
    gui_unlock(app->gui);
}

void light_sensor_test_timer_callback(void* context) {
    light_sensor_test_update(static_cast<LightSensorTestApp*>(context));
}

// The light sensor service's thread: never waits (see the top of the file).
void light_sensor_test_level_callback(const void* message, void* context) {
    const LightSensorEvent* event = static_cast<const LightSensorEvent*>(message);
    LightSensorTestApp* app = static_cast<LightSensorTestApp*>(context);
    tovu_check(event != nullptr && app != nullptr);
    __atomic_store_n(&app->newest_level, event->light_level, __ATOMIC_RELEASE);
    LightSensorTestAppEvent update = {.type = LightSensorTestAppEventLightLevelUpdate,
                                      .light_level = event->light_level};
    (void)tovu_message_queue_put(app->loop.event_queue, &update, 0);
}

// GUI thread, lock held: only posts, never waits (a full queue drops the key).
bool light_sensor_test_input_callback(const InputEvent* event, void* context) {
    LightSensorTestApp* app = static_cast<LightSensorTestApp*>(context);
    tovu_check(event != nullptr && app != nullptr);
    if (event->key == InputKeyBack && event->type == InputTypeShort) {
        LightSensorTestAppEvent exit_event = {.type = LightSensorTestAppEventExit,
                                              .light_level = 0};
        (void)tovu_message_queue_put(app->loop.event_queue, &exit_event, 0);
        return true;
    }
    return false;
}

void light_sensor_test_queue_callback(TovuEventLoopObject object, void* context) {
    (void)object;
    LightSensorTestApp* app = static_cast<LightSensorTestApp*>(context);
    LightSensorTestAppEvent event;
    if (tovu_message_queue_get(app->loop.event_queue, &event, 0) != TovuStatusOk) {
        return;
    }
    if (event.type == LightSensorTestAppEventExit) {
        tovu_event_loop_stop(app->loop.event_loop);
        return;
    }
    // The newest level reported, which is this event's or one whose update was dropped
    app->light_level = __atomic_load_n(&app->newest_level, __ATOMIC_ACQUIRE);
    light_sensor_test_update(app);
}

Label* light_sensor_test_label(LightSensorTestApp* app) {
    return label_alloc(flex_layout_get_base(app->flex));
}

} // namespace

int32_t light_sensor_test_app(void* args) {
    (void)args;
    LightSensorTestApp* app =
        static_cast<LightSensorTestApp*>(calloc(1, sizeof(LightSensorTestApp)));
    tovu_check(app != nullptr);
    app->loop = debug_app_loop_alloc(kEventQueueSize, sizeof(LightSensorTestAppEvent),
                                     light_sensor_test_queue_callback,
                                     light_sensor_test_timer_callback, app);
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));

    app->light_sensor_events =
        static_cast<TovuPubSub*>(tovu_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    app->light_level = light_sensor_get_light_level();
    app->newest_level = app->light_level;
    app->light_sensor_subscription = tovu_pubsub_subscribe(
        app->light_sensor_events, light_sensor_test_level_callback, app);

    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, light_sensor_test_input_callback, app);
    app->flex = flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack),
                                  FlexLayoutTypeColumn);
    app->label_light_raw_600nm = light_sensor_test_label(app);
    app->label_light_raw_840nm = light_sensor_test_label(app);
    app->label_lux_instant = light_sensor_test_label(app);
    flex_layout_set_child_widget_grow(app->flex, label_get_base(app->label_lux_instant),
                                      kLuxInstantGrow);
    app->label_lux_mean = light_sensor_test_label(app);
    app->label_light_level = light_sensor_test_label(app);
    gui_unlock(app->gui);

    light_sensor_test_update(app);
    tovu_event_loop_timer_start(app->loop.timer, tovu_ms_to_ticks(kRefreshMs));

    tovu_event_loop_run(app->loop.event_loop);

    tovu_pubsub_unsubscribe(app->light_sensor_events, app->light_sensor_subscription);
    tovu_record_close(RECORD_LIGHT_SENSOR_EVENTS);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(layer, light_sensor_test_input_callback);
    flex_layout_free(app->flex); // its labels with it
    gui_unlock(app->gui);
    tovu_record_close(RECORD_GUI);
    debug_app_loop_free(&app->loop);
    free(app);
    return 0;
}
