// The start screen: the animated title card in front (the gear sliding in on the first entry,
// out when the mode switch is about to move on), the title card at the back, and the card's
// background wave 1 s after the entry and every 5 s after that. Ok or Start opens the main menu;
// Back does nothing (the application does not end by Back).

#include "settings_scene.h"

#include "anim_title_card.h"
#include "title_card.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop_timer.h"

namespace {

// Three things drive this page: the input callback, which posts kEventOpenMain; an event loop
// timer, which runs the background wave; and the about-to-exit event, which runs the leaving
// animation. The cards and the timer are made on each entry and freed on each exit, while
// is_not_first_enter stays in the scene's data, so a return from the main menu shows the card
// already settled. The timer callback and the event handler take the GUI lock themselves before
// they touch a card.
constexpr const char* kIconPath = SETTINGS_ASSETS_PATH "animations/settings_front_13x13.anim";
constexpr const char* kBackIconPath = SETTINGS_ASSETS_PATH "images/settings_back_18x18.bin";
constexpr L10nKey kFrontTitleKey = 0;
constexpr L10nKey kBackTitleKey = 1;
constexpr uint32_t kFirstWaveMs = 1000;
constexpr uint32_t kWavePeriodMs = 5000;
constexpr uint32_t kEventOpenMain = 1;

} // namespace

struct SettingsSceneStart {
    AnimTitleCard* front_card;
    TitleCard* back_card;
    TovuEventLoopTimer* timer;
    bool is_not_first_enter; // kept across entries
    // True from entry until the first wave; tells the timer callback to change from the first
    // delay to the regular period.
    bool is_timer_initial_run;
};

// The values index in_out_anim_infos, and Count is its size. Packed, the enum takes the smallest
// integer type that holds it, one byte.
typedef enum __attribute__((packed)) {
    SettingsSceneStartInOutAnimTypeEnter = 0,
    SettingsSceneStartInOutAnimTypeExit = 1,
    SettingsSceneStartInOutAnimTypeNone = 2,
    SettingsSceneStartInOutAnimTypeCount = 3,
} SettingsSceneStartInOutAnimType;

// The title moves from title_start to title_stop within title_duration, while the icon plays its
// frames from icon_start to icon_stop.
typedef struct {
    int32_t title_start;
    int32_t title_stop;      // pixels
    uint32_t title_duration; // ms
    uint32_t icon_start;
    uint32_t icon_stop; // frames
} SettingsSceneStartInOutAnimInfo;

namespace {

// Rows in the order of the enum. Enter moves the title from -8 to 0 in 165 ms and plays frames 0
// to 59; Exit moves it back in 135 ms and goes on with frames 60 to 67. None starts and stops at
// frame 59, which is a still picture. A new icon file with other frame counts needs these numbers
// changed.
constexpr SettingsSceneStartInOutAnimInfo in_out_anim_infos[SettingsSceneStartInOutAnimTypeCount] = {
    /* Enter */ {.title_start = -8, .title_stop = 0, .title_duration = 165, .icon_start = 0,
                 .icon_stop = 59},
    /* Exit */ {.title_start = 0, .title_stop = -8, .title_duration = 135, .icon_start = 60,
                .icon_stop = 67},
    /* None */ {.title_start = 0, .title_stop = 0, .title_duration = 0, .icon_start = 59,
                .icon_stop = 59},
};

SettingsSceneStart* start_data(SettingsApp* app) {
    return settings_scene_data<SettingsSceneStart>(app);
}

// Under the GUI lock. None shows the icon's last entering frame and leaves the title in place.
void run_in_out_anim(SettingsSceneStart* data, SettingsSceneStartInOutAnimType type) {
    tovu_check(type < SettingsSceneStartInOutAnimTypeCount);
    const SettingsSceneStartInOutAnimInfo& info = in_out_anim_infos[type];
    // None has a duration of 0, which is kept away from the title animation; the icon call below
    // still runs for it.
    if (type != SettingsSceneStartInOutAnimTypeNone) {
        anim_title_card_run_title_anim(data->front_card, info.title_start, info.title_stop,
                                       info.title_duration);
    }
    anim_title_card_run_icon_anim(data->front_card, info.icon_start, info.icon_stop);
}

void settings_scene_start_timer_callback(void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    SettingsSceneStart* data = start_data(app);
    gui_lock(app->gui);
    anim_title_card_run_background_anim(data->front_card);
    gui_unlock(app->gui);
    // The timer is periodic and was started with 1000 ms, so without this restart the wave would
    // come every second. With it the waves come about 1, 6 and 11 s after the entry.
    if (data->is_timer_initial_run) {
        data->is_timer_initial_run = false;
        tovu_event_loop_timer_start(data->timer, kWavePeriodMs);
    }
}

bool settings_scene_start_input_callback(const InputEvent* event, void* context) {
    return settings_scene_ok_posts(static_cast<SettingsApp*>(context), event, kEventOpenMain);
}

} // namespace

void settings_scene_start_on_enter(void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    SettingsSceneStart* data = start_data(app);
    settings_scene_set_input_callback(app, settings_scene_start_input_callback, true);

    gui_lock(app->gui);
    data->front_card = anim_title_card_alloc(app->front_scene_window);
    anim_title_card_set_title(data->front_card, l10n_get_text(app->l10n, kFrontTitleKey));
    anim_title_card_set_icon(data->front_card, kIconPath);
    // The flag is set here and not cleared on exit, so the entering animation runs once for the
    // life of the scene's data.
    if (!data->is_not_first_enter) {
        run_in_out_anim(data, SettingsSceneStartInOutAnimTypeEnter);
        data->is_not_first_enter = true;
    } else {
        run_in_out_anim(data, SettingsSceneStartInOutAnimTypeNone);
    }
    data->back_card = title_card_alloc(app->back_scene_window);
    title_card_set_title(data->back_card, l10n_get_text(app->l10n, kBackTitleKey));
    title_card_set_icon(data->back_card, kBackIconPath);
    // The title card stands without the navigation bar; the main page shows the bar again when it
    // is entered.
    widget_set_visible(nav_bar_get_base(app->back_nav_bar), false);
    gui_unlock(app->gui);

    // Needed on every entry: the first wave of an earlier visit left it false, and the new timer
    // would then keep its 1000 ms period.
    data->is_timer_initial_run = true;
    // Made after the cards, because the callback uses front_card.
    data->timer = tovu_event_loop_timer_alloc(app->shell.event_loop,
                                              settings_scene_start_timer_callback,
                                              TovuEventLoopTimerTypePeriodic, app);
    tovu_event_loop_timer_start(data->timer, kFirstWaveMs);
    TOVU_LOG_D(SETTINGS_TAG, "Start page");
}

bool settings_scene_start_on_event(const SceneManagerEvent* event, void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        return true; // the application does not end by Back
    }
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    switch (event->event) {
        case SettingsCustomEventAboutToExit:
            // run_in_out_anim expects the lock to be held. The animation is started and the
            // handler returns at once; nothing here waits for its 135 ms.
            gui_lock(app->gui);
            run_in_out_anim(start_data(app), SettingsSceneStartInOutAnimTypeExit);
            gui_unlock(app->gui);
            return true;
        case kEventOpenMain:
            scene_manager_next_scene(app->shell.scene_manager, SettingsAppSceneIdMain);
            return true;
        default:
            return false;
    }
}

void settings_scene_start_on_exit(void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    SettingsSceneStart* data = start_data(app);
    settings_scene_set_input_callback(app, settings_scene_start_input_callback, false);
    // The timer goes before the cards, so its callback cannot run on a freed front_card. It is
    // freed outside the GUI lock, which that callback takes.
    tovu_event_loop_timer_free(data->timer);
    gui_lock(app->gui);
    anim_title_card_free(data->front_card);
    title_card_free(data->back_card);
    gui_unlock(app->gui);
    // is_not_first_enter is left alone on purpose: the next entry reads it.
    data->timer = nullptr;
    data->front_card = nullptr;
    data->back_card = nullptr;
}

const Scene settings_scene_start = {
    .enter_callback = settings_scene_start_on_enter,
    .exit_callback = settings_scene_start_on_exit,
    .event_callback = settings_scene_start_on_event,
    .data_size = sizeof(SettingsSceneStart),
};
