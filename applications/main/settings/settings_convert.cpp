// The conversions between the services' values and the percentages the settings pages show.

#include "settings_convert.h"

#include "tovu/core/check.h"

uint8_t settings_volume_to_model(float volume) {
    // Cut first: a stored volume outside 0 to 1 (or not a number) never shows beyond 0 to 100
    if (!(volume > 0.0f)) {
        return 0;
    }
    if (volume > 1.0f) {
        volume = 1.0f;
    }
    uint32_t percent = uint32_t(volume * 100.0f);
    uint32_t shown = (percent + 4) / 5 * 5;
    return uint8_t(shown > 100 ? 100 : shown);
}

uint8_t settings_brightness_to_model(uint8_t brightness, uint8_t min, uint8_t max) {
    tovu_check(max > min);
    uint32_t b = brightness < min ? min : (brightness > max ? max : brightness);
    uint32_t x = (b - min) * 95 / uint32_t(max - min);
    return uint8_t((x + 9) / 5 * 5);
}

uint8_t settings_brightness_from_model(uint8_t value, uint8_t min, uint8_t max) {
    tovu_check(value >= 5 && value <= 100);
    tovu_check(max > min);
    return uint8_t(min + uint32_t(max - min) * (value - 5U) / 95U);
}
