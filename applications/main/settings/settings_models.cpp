// The settings pages' models: the services' values as the percentages shown, and back.

#include "settings_i.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"

// Translates between the pages' percentages and the values of the audio and display services,
// asking the service on each get and writing to it on each set, with nothing cached in between.
// Brightness is written to both displays but read from the back one alone, which therefore stands
// for the pair.
#define TAG SETTINGS_TAG

namespace {

constexpr uint8_t kBackMin = 0;
constexpr uint8_t kBackMax = 100;
// The lowest step, 5 %, thus gives 25 on the front display but 0 on the back one.
constexpr uint8_t kFrontMin = 25;
constexpr uint8_t kFrontMax = 100;

} // namespace

uint8_t settings_volume_get(SettingsApp* app) {
    tovu_check(app != NULL);
    return settings_volume_to_model(audio_get_volume(app->audio));
}

void settings_volume_set(SettingsApp* app, uint8_t volume) {
    tovu_check(app != NULL);
    tovu_check(volume <= 100);
    // volume x 0.01, divided so that the float is the nearest to the percentage (0.95, not
    // 0.9500001, in the audio service's file)
    TOVU_LOG_D(TAG, "Volume %u%%", unsigned(volume));
    audio_set_volume(app->audio, float(volume) / 100.0f);
}

SettingsBrightnessMode settings_brightness_get_mode(SettingsApp* app) {
    tovu_check(app != NULL);
    return back_display_get_brightness(app->back_display) == BACK_DISPLAY_BRIGHTNESS_AUTO
               ? SettingsBrightnessModeAuto
               : SettingsBrightnessModeManual;
}

void settings_brightness_set_auto_mode(SettingsApp* app) {
    tovu_check(app != NULL);
    TOVU_LOG_D(TAG, "Brightness Auto");
    back_display_set_brightness(app->back_display, BACK_DISPLAY_BRIGHTNESS_AUTO);
    front_display_set_brightness(app->front_display, FRONT_DISPLAY_BRIGHTNESS_AUTO);
}

uint8_t settings_brightness_get(SettingsApp* app) {
    tovu_check(app != NULL);
    // The result is a level only in Manual mode; in Auto the service's marker passes through the
    // same conversion, so check settings_brightness_get_mode first.
    return settings_brightness_to_model(back_display_get_brightness(app->back_display), kBackMin,
                                        kBackMax);
}

void settings_brightness_set(SettingsApp* app, uint8_t brightness) {
    tovu_check(app != NULL);
    tovu_check(brightness >= 5 && brightness <= 100);
    // For 50 shown, the back display gets 100 * 45 / 95 = 47 and the front one 25 + 75 * 45 / 95 =
    // 60; 47 reads back as 50.
    uint8_t back = settings_brightness_from_model(brightness, kBackMin, kBackMax);
    uint8_t front = settings_brightness_from_model(brightness, kFrontMin, kFrontMax);
    TOVU_LOG_D(TAG, "Brightness %u%%: back %u, front %u", unsigned(brightness), unsigned(back),
               unsigned(front));
    back_display_set_brightness(app->back_display, back);
    front_display_set_brightness(app->front_display, front);
}
