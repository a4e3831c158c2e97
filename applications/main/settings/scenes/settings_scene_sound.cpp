// The volume page: a slider view on each display, 0 to 100 % in steps of 5; both take Up and
// Down, the front one reports. Each change sets the audio volume and plays the change sound;
// Ok or Start goes back as Back does.

#include "settings_scene.h"

#include "slider_view.h"

namespace {

// A change travels from the front slider's callback, on the GUI thread, through the volume field
// and kEventVolumeChanged to the event handler, which applies it. Ok and Start take another way:
// the input callback posts kEventDone, and the handler passes it on as a back event to the scene
// manager. Enter registers the input callback and builds both sliders from one reading of the
// volume; exit removes the callback and frees them.
constexpr const char* kChangeSoundPath = SETTINGS_ASSETS_PATH "sounds/volume_change.snd";
constexpr uint32_t kEventVolumeChanged = 1;
constexpr uint32_t kEventDone = 2;

} // namespace

struct SettingsSceneSound {
    SliderView* front_slider;
    SliderView* back_slider;
    uint8_t volume; // written by the GUI thread
};

namespace {

SettingsSceneSound* sound_data(SettingsApp* app) {
    return settings_scene_data<SettingsSceneSound>(app);
}

// GUI thread: the front slider's change.
void settings_scene_sound_slider_view_callback(int32_t value, void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    // The slider's range of 0 to 100 fits in 8 bits. The value is stored before the event is
    // posted; if 55 and 60 follow each other quickly, both events may apply 60, so the last value
    // wins.
    scene_store(&sound_data(app)->volume, uint8_t(value));
    settings_send_custom_event(app, kEventVolumeChanged);
}

bool settings_scene_sound_input_callback(const InputEvent* event, void* context) {
    return settings_scene_ok_posts(static_cast<SettingsApp*>(context), event, kEventDone);
}

// Under the GUI lock: a slider of the volume page in `window`.
SliderView* volume_slider(Widget* window, uint8_t volume, const char* on_image,
                          const char* off_image) {
    SliderView* slider = slider_view_alloc(window);
    // The range and step make 21 positions: 0, 5, 10 and so on up to 100.
    slider_view_set_range(slider, 0, 100);
    slider_view_set_step(slider, 5);
    slider_view_set_value(slider, volume);
    slider_view_set_suffix(slider, "%");
    // Level 0 has the off image and level 1 the on image, so a muted volume has a picture of its
    // own.
    slider_view_add_level_image(slider, 1, on_image);
    slider_view_add_level_image(slider, 0, off_image);
    return slider;
}

} // namespace

void settings_scene_sound_on_enter(void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    SettingsSceneSound* data = sound_data(app);
    uint8_t volume = settings_volume_get(app);
    scene_store(&data->volume, volume);
    settings_scene_set_input_callback(app, settings_scene_sound_input_callback, true);

    gui_lock(app->gui);
    data->front_slider = volume_slider(app->front_scene_window, volume,
                                       SETTINGS_ASSETS_PATH "images/sound_on_front_7x7.bin",
                                       SETTINGS_ASSETS_PATH "images/sound_off_front_7x7.bin");
    // The fields are named in the order blue, green, red: the first colour is red 16, green 66,
    // blue 36, the second red 22, green 163, blue 74.
    slider_view_set_bar_gradient(data->front_slider, Color{.blue = 36, .green = 66, .red = 16},
                                 Color{.blue = 74, .green = 163, .red = 22});
    // Set after volume_slider has placed the starting value, so opening the page does not report a
    // change or play the sound.
    slider_view_set_callback(data->front_slider, settings_scene_sound_slider_view_callback, app);
    data->back_slider = volume_slider(app->back_scene_window, volume,
                                      SETTINGS_ASSETS_PATH "images/sound_on_back_12x12.bin",
                                      SETTINGS_ASSETS_PATH "images/sound_off_back_12x12.bin");
    gui_unlock(app->gui);
    TOVU_LOG_D(SETTINGS_TAG, "Sound page: %u%%", unsigned(volume));
}

bool settings_scene_sound_on_event(const SceneManagerEvent* event, void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        settings_pop_location(app);
        return false; // back to the main menu
    }
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    switch (event->event) {
        case kEventVolumeChanged:
            // The volume is set first, so the sound that follows is played at the new level.
            settings_volume_set(app, scene_load(&sound_data(app)->volume));
            audio_play_file(app->audio, kChangeSoundPath);
            return true;
        case kEventDone:
            // Taking the way of Back also takes the page's name off the navigation bar, which a
            // direct change of scene would leave there.
            scene_manager_handle_back_event(app->shell.scene_manager);
            return true;
        default:
            return false;
    }
}

void settings_scene_sound_on_exit(void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    SettingsSceneSound* data = sound_data(app);
    // Removed first, so that no key posts kEventDone while the page is being taken down.
    settings_scene_set_input_callback(app, settings_scene_sound_input_callback, false);
    gui_lock(app->gui);
    slider_view_free(data->front_slider);
    slider_view_free(data->back_slider);
    gui_unlock(app->gui);
    data->front_slider = nullptr;
    data->back_slider = nullptr;
}

const Scene settings_scene_sound = {
    .enter_callback = settings_scene_sound_on_enter,
    .exit_callback = settings_scene_sound_on_exit,
    .event_callback = settings_scene_sound_on_event,
    .data_size = sizeof(SettingsSceneSound),
};
