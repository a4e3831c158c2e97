/**
 * @file front_display_seam.h
 * What the front display service needs of services that are not in this build yet: the power
 * service's battery state, the settings file "/data/config.json" with its key "brightness", and
 * the light sensor's hub "light_sensor_events". Until they join, the setting lives in memory
 * (255, automatic, at start), the battery counts as ready, and no light level arrives but
 * through front_display_light_sensor_callback.
 */
#pragma once

#include "tovu/core/pubsub.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The power service (the record "power"), or null while it is not in the build. */
void* front_display_seam_open_power(void);
/** Whether the power service reports the battery ready. */
bool front_display_seam_battery_ready(void* power);
/** "brightness" of the service's settings file; 255 when missing. */
uint8_t front_display_seam_load_brightness(void);
/** Stores "brightness" in the service's settings file. */
void front_display_seam_save_brightness(uint8_t brightness);
/** Subscribes `callback` to the light sensor's hub; null while it is not in the build. */
TovuPubSub* front_display_seam_subscribe_light_sensor(TovuPubSubCallback callback, void* context);

/** Tests and the bench until the power service joins: the battery state reported. */
void front_display_seam_set_battery_ready(bool ready);

#ifdef __cplusplus
}
#endif
