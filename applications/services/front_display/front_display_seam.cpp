// What the front display service needs of the power service, its settings file and the light
// sensor (front_display_seam.h).

#include "front_display_seam.h"

#include "front_display.h"
#include "json_config/json_config.h"
#include "light_sensor.h"
#include "power.h"

#include "tovu/core/record.h"

namespace {

// The service's own settings file: "/data" is the folder of the running application
// ("front_display"), as the service thread runs under its id.
constexpr const char* kSettingsPath = "/data/config.json";
constexpr const char* kBrightnessKey = "brightness";

} // namespace

void* front_display_seam_open_power(void) {
    return tovu_record_open(RECORD_POWER);
}

bool front_display_seam_battery_ready(void* power) {
    return power_is_battery_ready(static_cast<Power*>(power));
}

uint8_t front_display_seam_load_brightness(void) {
    const int32_t automatic = FRONT_DISPLAY_BRIGHTNESS_AUTO;
    int32_t brightness = automatic;
    json_config_read_single_int(kSettingsPath, kBrightnessKey, &brightness, &automatic);
    // A value the file holds out of range counts as automatic
    return brightness >= 0 && brightness <= 255 ? uint8_t(brightness) : uint8_t(automatic);
}

void front_display_seam_save_brightness(uint8_t brightness) {
    json_config_write_single_int(kSettingsPath, kBrightnessKey, brightness);
}

TovuPubSub* front_display_seam_subscribe_light_sensor(TovuPubSubCallback callback, void* context) {
    TovuPubSub* hub = static_cast<TovuPubSub*>(tovu_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    tovu_pubsub_subscribe(hub, callback, context);
    return hub;
}
