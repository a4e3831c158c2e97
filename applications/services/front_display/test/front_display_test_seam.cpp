// The tests' stand-ins for what the front display service needs of the power service, its
// settings file and the light sensor (front_display_seam.cpp in place): the battery state is set
// by the test, the setting lives in memory and light levels arrive only through
// front_display_light_sensor_callback.

#include "front_display_seam.h"
#include "front_display_test_seam.h"

#include "front_display.h"

namespace {

bool g_battery_ready = true;
uint8_t g_brightness = FRONT_DISPLAY_BRIGHTNESS_AUTO;

} // namespace

void* front_display_seam_open_power(void) {
    return nullptr;
}

bool front_display_seam_battery_ready(void* power) {
    (void)power;
    return g_battery_ready;
}

void front_display_seam_set_battery_ready(bool ready) {
    g_battery_ready = ready;
}

uint8_t front_display_seam_load_brightness(void) {
    return g_brightness;
}

void front_display_seam_save_brightness(uint8_t brightness) {
    g_brightness = brightness;
}

TovuPubSub* front_display_seam_subscribe_light_sensor(TovuPubSubCallback callback, void* context) {
    (void)callback;
    (void)context;
    return nullptr;
}
