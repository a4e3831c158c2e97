// The back display's settings: the key "brightness" of the calling application's
// "/data/config.json" (the service thread runs under the id "back_display").

#include "back_display_i.h"

#include "json_config/json_config.h"

int32_t back_display_config_read_brightness(int32_t default_value) {
    int32_t brightness = default_value;
    // A missing or unusable key takes the default, which the one-shot read writes back
    json_config_read_single_int(BACK_DISPLAY_CONFIG_PATH, BACK_DISPLAY_CONFIG_KEY_BRIGHTNESS,
                                &brightness, &default_value);
    return brightness;
}

void back_display_config_write_brightness(int32_t brightness) {
    json_config_write_single_int(BACK_DISPLAY_CONFIG_PATH, BACK_DISPLAY_CONFIG_KEY_BRIGHTNESS,
                                 brightness);
}
