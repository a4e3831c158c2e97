// The debug application "Sound": for each button (Start, Back, Ok) the sounds of its folder on
// the card ("/ext/sound/START", "BACK", "OK"; files whose name ends in ".snd"), offered by a
// selector of a variable item list on the back display. A press of a button plays its
// selector's sound; a Long Back ends the application. A folder that cannot be opened or holds
// no sound offers "No data", which plays nothing.

#include "audio.h"
#include "debug_app_common.h"
#include "gui.h"
#include "label.h"
#include "storage.h"
#include "toolbox/files/dir_walk.h"
#include "toolbox/path.h"
#include "var_item_list.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/tovu_string.h"

#include <stdlib.h>
#include <string.h>

// Collects the sound names of three folders once at the start, then shows one selector for each
// button and waits in an event loop. The input callback on the GUI thread only sets event bits;
// the loop's callback on the application's thread turns each bit into a call of sound_play, which
// rebuilds the file's path from folder, selected name and extension. SoundButton is the common
// index of the button table, the name lists and the selectors, so their orders have to agree. At
// the end the input callback is removed first, then the widgets, then the names given to them.
#define TAG "Sound"

namespace {

// Each event is a bit of its own, so one call of the callback can carry several, such as 8 + 32
// for Start and Ok.
constexpr uint32_t SoundCustomEventExit = 1;
constexpr uint32_t SoundCustomEventSoundStart = 8;
constexpr uint32_t SoundCustomEventSoundBack = 16;
constexpr uint32_t SoundCustomEventSoundOk = 32;

enum SoundButton : uint8_t {
    SoundButtonStart = 0,
    SoundButtonBack = 1,
    SoundButtonOk = 2,
    SoundButtonCount = 3,
};

constexpr const char* kSoundRoot = "/ext";
constexpr const char* kSoundExtension = ".snd";
constexpr const char* kNoData = "No data";

struct SoundButtonInfo {
    const char* label;  // the selector's label
    const char* folder; // below kSoundRoot
    uint32_t event;     // the custom event bit that plays its sound
};

constexpr SoundButtonInfo kButtons[SoundButtonCount] = {
    {"START", "sound/START", SoundCustomEventSoundStart},
    {"BACK", "sound/BACK", SoundCustomEventSoundBack},
    {"OK", "sound/OK", SoundCustomEventSoundOk},
};

// The sound names of one button's folder (without the extension), on the runtime heap.
struct SoundButtonNames {
    char** names;
    uint32_t count;
    // The count cannot tell this, as kNoData is itself stored as a name and makes it 1.
    bool empty; // the folder gave no sound: the selector offers kNoData alone
};

struct Sound {
    TovuEventLoop* event_loop;
    Audio* audio;
    Gui* gui;
    VarItem* var_list_sound_items[SoundButtonCount];
    VarItemList* var_list;
    Label* footer_label;
    SoundButtonNames button_sounds[SoundButtonCount];
};

void sound_names_add(SoundButtonNames* names, const char* name) {
    // Grows by one pointer for each name; on the first call the list is null and realloc acts like
    // malloc.
    char** grown = static_cast<char**>(realloc(names->names, (names->count + 1) * sizeof(char*)));
    tovu_check(grown != nullptr);
    names->names = grown;
    // A copy of its own, because sound_load_names reuses one string for all names.
    names->names[names->count] = strdup(name);
    tovu_check(names->names[names->count] != nullptr);
    names->count++;
}

void sound_names_clear(SoundButtonNames* names) {
    for (uint32_t i = 0; i < names->count; i++) {
        free(names->names[i]);
    }
    free(names->names);
    *names = {};
}

bool sound_name_is_sound(const char* name) {
    size_t length = strlen(name);
    size_t extension = strlen(kSoundExtension);
    // Strictly longer, so a file called just ".snd" is refused: it would leave an empty name. The
    // comparison is case-sensitive: "a.snd" passes, "a.SND" does not.
    return length > extension && strcmp(name + length - extension, kSoundExtension) == 0;
}

// Every entry of the folder passes here: files named "*.snd" are kept.
bool sound_filter_callback(const char* name, FileInfo* fileinfo, void* context) {
    (void)context;
    TOVU_LOG_D(TAG, "Filter %s", name);
    // A directory is refused even if its name ends in the extension.
    return !file_info_is_dir(fileinfo) && sound_name_is_sound(name);
}

void sound_load_names(Storage* storage, const SoundButtonInfo& button, SoundButtonNames* names) {
    TovuString* folder = tovu_string_alloc();
    path_concat(kSoundRoot, button.folder, folder);
    DirWalk* walk = dir_walk_alloc(storage);
    dir_walk_set_recursive(walk, false);
    dir_walk_set_filter_cb(walk, sound_filter_callback, nullptr);
    if (dir_walk_open(walk, tovu_string_get_cstr(folder))) {
        TovuString* path = tovu_string_alloc();
        TovuString* name = tovu_string_alloc();
        FileInfo info;
        DirWalkResult result;
        while ((result = dir_walk_read(walk, path, &info)) == DirWalkOK) {
            // The extension is dropped for display; sound_play adds it again.
            path_extract_filename_no_ext(tovu_string_get_cstr(path), name);
            TOVU_LOG_D(TAG, "Add sound: %s", tovu_string_get_cstr(name));
            sound_names_add(names, tovu_string_get_cstr(name));
        }
        // Names read before the error stay in the list and can be played.
        if (result == DirWalkError) {
            TOVU_LOG_W(TAG, "Reading %s failed: %s", tovu_string_get_cstr(folder),
                       storage_error_get_desc(dir_walk_get_error(walk)));
        }
        tovu_string_free(name);
        tovu_string_free(path);
    } else {
        TOVU_LOG_W(TAG, "Cannot open %s", tovu_string_get_cstr(folder));
    }
    dir_walk_close(walk);
    dir_walk_free(walk);
    tovu_string_free(folder);
    // Covers a folder that did not open, one without sounds and one whose reading failed before
    // the first name. The list thus has at least one entry for the selector.
    if (names->count == 0) {
        names->empty = true;
        sound_names_add(names, kNoData);
    }
}

// GUI thread, lock held: only posts; every event is consumed.
bool sound_input_callback(const InputEvent* event, void* context) {
    Sound* app = static_cast<Sound*>(context);
    tovu_check(event != nullptr && app != nullptr);
    // Sounds start on the press itself. Holding Back therefore first plays its sound and then,
    // with the long event, ends the application.
    if (event->type == InputTypePress) {
        switch (event->key) {
        case InputKeyStart:
            tovu_event_loop_set_custom_event(app->event_loop, SoundCustomEventSoundStart);
            break;
        case InputKeyBack:
            tovu_event_loop_set_custom_event(app->event_loop, SoundCustomEventSoundBack);
            break;
        case InputKeyOk:
            tovu_event_loop_set_custom_event(app->event_loop, SoundCustomEventSoundOk);
            break;
        default:
            break;
        }
    } else if (event->type == InputTypeLong && event->key == InputKeyBack) {
        tovu_event_loop_set_custom_event(app->event_loop, SoundCustomEventExit);
    }
    return true;
}

// The application's thread: plays the selected sound of `button`.
void sound_play(Sound* app, SoundButton button) {
    const SoundButtonNames& names = app->button_sounds[button];
    // Has to come first: "No data" is a valid selection but names no file.
    if (names.empty) {
        TOVU_LOG_D(TAG, "No sound for %s", kButtons[button].label);
        return;
    }
    // The lock covers only the reading of the selector; building the path and starting the sound
    // do not hold up the GUI.
    gui_lock(app->gui);
    int32_t selected = var_item_get_value(app->var_list_sound_items[button]);
    gui_unlock(app->gui);
    // The value indexes the names below, so it must lie in the list the selector was made from.
    tovu_check(selected >= 0 && uint32_t(selected) < names.count);
    TovuString* path = tovu_string_alloc();
    // For Start with the name "beep" the steps give "/ext/sound/START", then
    // "/ext/sound/START/beep", then "/ext/sound/START/beep.snd".
    path_concat(kSoundRoot, kButtons[button].folder, path);
    path_append(path, names.names[selected]);
    tovu_string_cat_str(path, kSoundExtension);
    TOVU_LOG_D(TAG, "Playing %s", tovu_string_get_cstr(path));
    if (!audio_play_file(app->audio, tovu_string_get_cstr(path))) {
        TOVU_LOG_W(TAG, "Cannot play %s", tovu_string_get_cstr(path));
    }
    tovu_string_free(path);
}

void sound_custom_event_callback(uint32_t events, void* context) {
    Sound* app = static_cast<Sound*>(context);
    // Several bits are served in button order, and the exit bit last, so a sound asked for in the
    // same call is still started.
    for (uint8_t button = 0; button < SoundButtonCount; button++) {
        if (events & kButtons[button].event) {
            sound_play(app, SoundButton(button));
        }
    }
    if (events & SoundCustomEventExit) {
        tovu_event_loop_stop(app->event_loop);
    }
}

} // namespace

int32_t sound_app(void* args) {
    (void)args;
    Sound* app = static_cast<Sound*>(calloc(1, sizeof(Sound)));
    tovu_check(app != nullptr);
    app->event_loop = tovu_event_loop_alloc();
    debug_app_stop_on_exit_signal(app->event_loop);
    tovu_event_loop_set_custom_event_callback(app->event_loop, sound_custom_event_callback, app);
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    app->audio = static_cast<Audio*>(tovu_record_open(RECORD_AUDIO));
    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    // Done before the GUI lock is taken, so a slow card does not stop the GUI thread.
    for (uint8_t button = 0; button < SoundButtonCount; button++) {
        sound_load_names(storage, kButtons[button], &app->button_sounds[button]);
    }
    // Not needed again: from here on files are reached by path through the audio service.
    tovu_record_close(RECORD_STORAGE);

    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, sound_input_callback, app);
    Widget* back = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    app->var_list = var_item_list_alloc(back);
    for (uint8_t button = 0; button < SoundButtonCount; button++) {
        const SoundButtonNames& names = app->button_sounds[button];
        // Kept by button index, as sound_play looks up the selector that way.
        app->var_list_sound_items[button] =
            var_item_list_add_selector(app->var_list, kButtons[button].label, nullptr,
                                       names.names, names.count, nullptr, nullptr);
    }
    app->footer_label = label_alloc(back);
    label_set_text(app->footer_label, "Hold 'Back' to exit");
    widget_set_align(label_get_base(app->footer_label), AlignBottomRight);
    gui_unlock(app->gui);

    tovu_event_loop_run(app->event_loop);
    // The exit signal is tied to this event loop, so it is cleared before the loop is freed.
    debug_app_clear_exit_signal();

    gui_lock(app->gui);
    gui_layer_remove_input_callback(layer, sound_input_callback);
    label_free(app->footer_label);
    var_item_list_free(app->var_list);
    gui_unlock(app->gui);
    // Only after the list is freed, as its selectors were given these arrays.
    for (SoundButtonNames& names : app->button_sounds) {
        sound_names_clear(&names);
    }
    tovu_record_close(RECORD_AUDIO);
    tovu_record_close(RECORD_GUI);
    // The input callback sets events on this loop, so the loop outlives it.
    tovu_event_loop_free(app->event_loop);
    free(app);
    return 0;
}
