// The front display service: frames by hand-over, the newest frame sent when the driver is free,
// the brightness, and the matrix stopped and restarted with its supply's power-good line.

#include "front_display_i.h"
#include "front_display_seam.h"

#include "tovu_hal_display_power.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <stdlib.h>
#include <string.h>

#define TAG "FrontDisplaySrv"

namespace {

constexpr uint32_t kLightLevelMax = 10;
constexpr uint8_t kLightSensorEventTypeLightLevelChanged = 0;

// A light-sensor hub event: its type, then the level (0 to 10).
struct LightSensorEventBytes {
    uint8_t type;
    uint8_t light_level;
};

void post(FrontDisplaySrv* srv, const FrontDisplayMessage& message, uint32_t timeout) {
    tovu_check(tovu_message_queue_put(srv->message_queue, &message, timeout) == TovuStatusOk);
}

// From an interrupt: may not wait, and a full queue is a failed check.
void post_from_interrupt(FrontDisplaySrv* srv, FrontDisplayMessageType type) {
    FrontDisplayMessage message = {};
    message.type = type;
    post(srv, message, 0);
}

// The driver's transfer-complete callback, in the DMA interrupt.
void front_display_draw_end_callback(void* context) {
    post_from_interrupt(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeDrawEnd);
}

void front_display_start(FrontDisplaySrv* srv) {
    front_display_scan_init();
    front_display_driver_init(front_display_get_brightness(srv));
    front_display_driver_set_update_callback(front_display_draw_end_callback, srv);
    front_display_scan_start();
    front_display_driver_start();
    tovu_delay_ms(FRONT_DISPLAY_START_SETTLE_MS);
}

void front_display_stop(FrontDisplaySrv* srv) {
    front_display_scan_deinit();
    front_display_driver_deinit();
    srv->enabled = false;
    srv->send_in_progress = false;
}

void front_display_send(FrontDisplaySrv* srv) {
    srv->need_update = false;
    srv->send_in_progress = true;
    front_display_driver_send_frame(srv->last_frame);
}

// The power-good line is high after an edge. A running matrix saw the line drop and return
// before its interrupt could read it low (the interrupt was held off, or the drop was short):
// its chips may have lost their set-up with the supply, so it is stopped and started anew as
// after a drop that was seen.
void front_display_power_on(FrontDisplaySrv* srv) {
    if (srv->enabled) {
        front_display_stop(srv);
    }
    // A supply that dropped out is switched off and on again before the chips are set up anew.
    tovu_hal_display_power_pin_interrupt_disable();
    tovu_hal_display_power_disable();
    tovu_delay_ms(FRONT_DISPLAY_POWER_SETTLE_MS);
    tovu_hal_display_power_enable();
    tovu_delay_ms(FRONT_DISPLAY_POWER_SETTLE_MS);
    // The switching left its own edges pending on the line while it was masked: no power-good
    // events, cleared (masking clears them) before the line is watched again.
    tovu_hal_display_power_pin_interrupt_disable();
    tovu_hal_display_power_pin_interrupt_enable();
    if (!tovu_hal_display_power_pin_read()) {
        return; // the supply is not good: its next rise posts On
    }
    front_display_start(srv);
    srv->enabled = true;
    srv->need_update = true;
}

void front_display_apply_brightness(FrontDisplaySrv* srv) {
    front_display_driver_set_brightness(front_display_get_brightness(srv));
    srv->need_update = true;
}

void front_display_handle(FrontDisplaySrv* srv, const FrontDisplayMessage& message) {
    switch (message.type) {
        case FrontDisplayMessageTypeDraw:
            tovu_check(message.frame_buffer != NULL);
            // The same picture as the newest frame (shown, being sent or waiting) changes
            // nothing on the LEDs: it is not sent again.
            if (srv->have_frame &&
                memcmp(srv->last_frame, message.frame_buffer, sizeof(srv->last_frame)) == 0) {
                break;
            }
            memcpy(srv->last_frame, message.frame_buffer, sizeof(srv->last_frame));
            srv->have_frame = true;
            if (srv->enabled && !srv->send_in_progress) {
                front_display_send(srv);
            } else {
                srv->need_update = true;
            }
            break;
        case FrontDisplayMessageTypeDrawEnd:
            srv->send_in_progress = false;
            break;
        case FrontDisplayMessageTypeBrightness:
            srv->brightness_override = message.brightness;
            front_display_seam_save_brightness(message.brightness);
            front_display_apply_brightness(srv);
            break;
        case FrontDisplayMessageTypeLightSensor:
            srv->sensor_level = message.brightness;
            front_display_apply_brightness(srv);
            break;
        case FrontDisplayMessageTypeOn:
            srv->power_on_posted = false;
            front_display_power_on(srv);
            break;
        case FrontDisplayMessageTypeOff:
            // Only a running matrix has resources to release: a second drop (or one before
            // the matrix ever ran) finds nothing to stop.
            if (srv->enabled) {
                front_display_stop(srv);
            }
            break;
        default:
            break; // an unknown type is ignored
    }
}

void front_display_queue_callback(TovuEventLoopObject object, void* context) {
    FrontDisplaySrv* srv = static_cast<FrontDisplaySrv*>(context);
    (void)object;
    FrontDisplayMessage message;
    if (tovu_message_queue_get(srv->message_queue, &message, 0) != TovuStatusOk) {
        tovu_crash("FrontDisplaySrv: Failed to get message from queue");
    }
    front_display_handle(srv, message);
    if (message.api_lock != NULL) {
        api_lock_unlock(message.api_lock);
    }
    if (srv->enabled && !srv->send_in_progress && srv->need_update) {
        front_display_send(srv);
    }
}

FrontDisplaySrv* front_display_alloc() {
    FrontDisplaySrv* srv = static_cast<FrontDisplaySrv*>(calloc(1, sizeof(FrontDisplaySrv)));
    tovu_check(srv != NULL);
    srv->brightness_override = front_display_seam_load_brightness();
    srv->sensor_level = 0;
    srv->event_loop = tovu_event_loop_alloc();
    srv->message_queue =
        tovu_message_queue_alloc(FRONT_DISPLAY_QUEUE_SIZE, sizeof(FrontDisplayMessage));
    tovu_event_loop_subscribe_message_queue(srv->event_loop, srv->message_queue,
                                            TovuEventLoopEventIn, front_display_queue_callback,
                                            srv);
    srv->power = front_display_seam_open_power();

    tovu_hal_display_power_pin_init();
    tovu_hal_display_power_enable();
    // Switching the pin and the supply left their own edges pending on the line: they are no
    // power-good events, and would start a matrix that the battery state keeps off.
    tovu_hal_display_power_pin_interrupt_disable();
    tovu_hal_display_power_pin_attach_callback(front_display_power_good_callback, srv);
    tovu_delay_ms(FRONT_DISPLAY_POWER_SETTLE_MS);

    if (front_display_seam_battery_ready(srv->power)) {
        front_display_start(srv);
        srv->enabled = true;
    }

    srv->light_sensor_pubsub =
        front_display_seam_subscribe_light_sensor(front_display_light_sensor_callback, srv);
    tovu_record_create(RECORD_FRONT_DISPLAY, srv);
    return srv;
}

} // namespace

void front_display_power_good_callback(void* context) {
    FrontDisplaySrv* srv = static_cast<FrontDisplaySrv*>(context);
    if (!tovu_hal_display_power_pin_read()) {
        srv->power_on_posted = false; // an On after this Off is one of its own
        post_from_interrupt(srv, FrontDisplayMessageTypeOff);
    } else if (!srv->power_on_posted) {
        // Both edges of a drop that has already ended find the line high: one On for them.
        srv->power_on_posted = true;
        post_from_interrupt(srv, FrontDisplayMessageTypeOn);
    }
}

void front_display_light_sensor_callback(const void* message, void* context) {
    const LightSensorEventBytes* event = static_cast<const LightSensorEventBytes*>(message);
    if (event->type != kLightSensorEventTypeLightLevelChanged) {
        return;
    }
    FrontDisplayMessage m = {};
    m.type = FrontDisplayMessageTypeLightSensor;
    m.brightness = event->light_level;
    post(static_cast<FrontDisplaySrv*>(context), m, TovuWaitForever);
}

void front_display_draw(FrontDisplaySrv* display, const uint8_t* frame_buffer) {
    tovu_check(display != NULL);
    tovu_check(frame_buffer != NULL);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeDraw;
    message.frame_buffer = frame_buffer;
    message.api_lock = api_lock_alloc_locked();
    post(display, message, TovuWaitForever);
    api_lock_wait_unlock_and_free(message.api_lock);
}

void front_display_set_brightness(FrontDisplaySrv* display, uint8_t brightness) {
    tovu_check(display != NULL);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeBrightness;
    message.brightness = brightness;
    post(display, message, TovuWaitForever);
}

uint8_t front_display_get_brightness_setting(FrontDisplaySrv* display) {
    tovu_check(display != NULL);
    return uint8_t(display->brightness_override);
}

uint8_t front_display_get_brightness(FrontDisplaySrv* display) {
    tovu_check(display != NULL);
    if (display->brightness_override != int(FRONT_DISPLAY_BRIGHTNESS_AUTO)) {
        return uint8_t(display->brightness_override);
    }
    uint32_t level =
        display->sensor_level > kLightLevelMax ? kLightLevelMax : display->sensor_level;
    uint32_t percent = 25U + (3U * level * level) / 4U; // floor(0.75 x L x L)
    return uint8_t(percent > 100U ? 100U : percent);
}

int32_t front_display_srv(void* context) {
    (void)context;
    FrontDisplaySrv* srv = front_display_alloc();
    TOVU_LOG_I(TAG, "Front Display Service started");
    tovu_event_loop_run(srv->event_loop);
    tovu_crash("FrontDisplaySrv loop returned");
    return 0;
}
