/**
 * @file settings_convert.h
 * The conversions between the services' values and the percentages the settings pages show.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A volume (0.0 to 1.0) as shown: the percentage truncated, up to the next multiple of 5, cut
 *  into 0 to 100 (also for a value outside the range, or not a number). */
uint8_t settings_volume_to_model(float volume);
/** A service's brightness b as shown: b cut into min to max (max above min), then 5 to 100 in
 *  steps of 5. */
uint8_t settings_brightness_to_model(uint8_t brightness, uint8_t min, uint8_t max);
/** A brightness shown (5 to 100; outside halts) as the service's value from min to max. */
uint8_t settings_brightness_from_model(uint8_t value, uint8_t min, uint8_t max);

#ifdef __cplusplus
}
#endif
