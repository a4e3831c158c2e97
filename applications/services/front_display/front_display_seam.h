/**
 * @file front_display_seam.h
 * What the front display service needs of other services: the power service's battery state,
 * the settings file "/data/config.json" with its key "brightness", and the light sensor's hub
 * "light_sensor_events". The firmware's front_display_seam.cpp reaches the services; the
 * service's own tests bring stand-ins (test/front_display_test_seam.cpp).
 */
#pragma once

#include "tovu/core/pubsub.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The power service (the record "power"). */
void* front_display_seam_open_power(void);
/** Whether the power service reports the battery ready. */
bool front_display_seam_battery_ready(void* power);
/** "brightness" of the service's settings file; 255 when missing. */
uint8_t front_display_seam_load_brightness(void);
/** Stores "brightness" in the service's settings file. */
void front_display_seam_save_brightness(uint8_t brightness);
/** Subscribes `callback` to the light sensor's hub and returns the hub. */
TovuPubSub* front_display_seam_subscribe_light_sensor(TovuPubSubCallback callback, void* context);

#ifdef __cplusplus
}
#endif
