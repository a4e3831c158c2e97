// The start page: the "APPS" title card on both displays. The front card slides in on the first
// entry, from the side the switch came from, and out again when the desktop is about to switch
// away; its wave runs a second after the entry and then every five seconds. A Short OK or Start
// opens the main page; Back does nothing here.

#include "apps_menu_scene.h"

#include "anim_title_card.h"
#include "title_card.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"

// Entering the scene builds two cards and a timer, and leaving it tears them down; the pointers
// live in the scene manager's data for the current scene, which start_data fetches. The input
// callback only posts a custom event, and on_event acts on it by changing the scene. The cards are
// touched with the GUI lock held, from the entry, the timer, the exit animation and the exit. The
// exit animation plays while the scene is still current, and on_exit later frees the timer before
// the card that the timer's callback draws on.
#define TAG "AppsMenu"

namespace {

constexpr const char* kFrontIconPath =
    APPS_MENU_ASSETS_PATH "animations/apps_menu_front_13x13.anim";
constexpr const char* kBackIconPath = APPS_MENU_ASSETS_PATH "images/apps_menu_back_18x18.bin";
constexpr uint32_t kFirstWaveMs = 1000;
constexpr uint32_t kWaveIntervalMs = 5000;

} // namespace

// The first three values pick a row of in_out_anim_infos and a name in kAnimTypeNames, so their
// order must match both tables. Max sizes the tables and is itself refused by the range check.
typedef enum __attribute__((packed)) {
    AppsMenuSceneStartInOutAnimTypeEnter = 0,
    AppsMenuSceneStartInOutAnimTypeExit = 1,
    AppsMenuSceneStartInOutAnimTypeNone = 2,
    AppsMenuSceneStartInOutAnimTypeMax = 3,
} AppsMenuSceneStartInOutAnimType;

typedef struct {
    int32_t title_start;
    int32_t title_stop;
    uint32_t title_duration; // ms; 0: the title stays
    uint32_t icon_start;
    uint32_t icon_stop;
} AppsMenuSceneStartInOutAnimInfo;

struct AppsMenuSceneStart {
    AnimTitleCard* front_card;
    TitleCard* back_card;
    TovuEventLoopTimer* timer;
    // Set by the first entry and never cleared: on_exit resets the pointers but leaves this flag
    // alone, so the slide-in plays once.
    bool is_not_first_enter; // kept across entries
    // True from each entry until its first wave, which then changes the timer's period.
    bool is_timer_initial_run;
};

namespace {

constexpr size_t kDirectionCount = 2; // DesktopSwitchDirectionUp, DesktopSwitchDirectionDown

// The columns follow the switch direction, Up then Down, and differ in the sign of the title's
// offset. With Up the title enters from 8 to 0 and leaves from 0 to -8, so it keeps moving the
// same way; 0 is where it rests. Enter ends the icon at 59, None holds it there, and Exit goes on
// from 60.
constexpr AppsMenuSceneStartInOutAnimInfo
    in_out_anim_infos[AppsMenuSceneStartInOutAnimTypeMax][kDirectionCount] = {
        /* Enter */ {{8, 0, 165, 0, 59}, {-8, 0, 165, 0, 59}},
        /* Exit */ {{0, -8, 135, 60, 67}, {0, 8, 135, 60, 67}},
        /* None */ {{0, 0, 0, 59, 59}, {0, 0, 0, 59, 59}},
};

constexpr const char* kAnimTypeNames[AppsMenuSceneStartInOutAnimTypeMax] = {"Enter", "Exit",
                                                                             "None"};

AppsMenuSceneStart* start_data(AppsMenu* app) {
    return static_cast<AppsMenuSceneStart*>(
        scene_manager_get_current_scene_data(app->scene_manager));
}

// Under the GUI lock.
void apps_menu_scene_start_run_in_out_anim(AppsMenu* app, AppsMenuSceneStartInOutAnimType type) {
    // Type and direction are both checked before the table is indexed, since a value out of range
    // would read past it.
    tovu_check(type < AppsMenuSceneStartInOutAnimTypeMax);
    DesktopSwitchDirection direction = desktop_get_switch_direction(app->desktop);
    tovu_check(direction < kDirectionCount);
    const AppsMenuSceneStartInOutAnimInfo& info = in_out_anim_infos[type][direction];
    AnimTitleCard* card = start_data(app)->front_card;
    // The None row has a duration of 0 and so skips the title's movement; its icon call still
    // runs, from 59 to 59.
    if (info.title_duration > 0) {
        anim_title_card_run_title_anim(card, info.title_start, info.title_stop,
                                       info.title_duration);
    }
    anim_title_card_run_icon_anim(card, info.icon_start, info.icon_stop);
    TOVU_LOG_D(TAG, "Title card %s, %s: title %ld to %ld", kAnimTypeNames[type],
               direction == DesktopSwitchDirectionUp ? "up" : "down", (long)info.title_start,
               (long)info.title_stop);
}

// Application thread (a loop timer).
void apps_menu_scene_start_timer_callback(void* context) {
    AppsMenu* app = static_cast<AppsMenu*>(context);
    AppsMenuSceneStart* data = start_data(app);
    gui_lock(app->gui);
    anim_title_card_run_background_anim(data->front_card);
    gui_unlock(app->gui);
    // The timer is periodic and would otherwise keep firing every 1000 ms. The first run restarts
    // it once with 5000 ms, which puts the waves at about 1 s, 6 s and 11 s after the entry.
    if (data->is_timer_initial_run) {
        data->is_timer_initial_run = false;
        tovu_event_loop_timer_start(data->timer, tovu_ms_to_ticks(kWaveIntervalMs));
    }
}

// GUI thread, lock held: a Short OK or Start opens the main page.
bool apps_menu_scene_start_input_callback(const InputEvent* event, void* context) {
    AppsMenu* app = static_cast<AppsMenu*>(context);
    tovu_check(event != nullptr && app != nullptr);
    if (event->type != InputTypeShort ||
        (event->key != InputKeyOk && event->key != InputKeyStart)) {
        return false;
    }
    // The scene change is left to on_event, because the scene's handlers take the GUI lock
    // themselves and this thread already holds it.
    apps_menu_send_custom_event(app, AppsMenuCustomEventLaunchMain);
    return true;
}

} // namespace

void apps_menu_scene_start_on_enter(void* context) {
    AppsMenu* app = static_cast<AppsMenu*>(context);
    AppsMenuSceneStart* data = start_data(app);

    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                 apps_menu_scene_start_input_callback, app);
    // The card has to be stored before the animation below starts, since that function reads it
    // back through start_data.
    data->front_card = anim_title_card_alloc(app->front_scene_window);
    anim_title_card_set_title(data->front_card, APPS_MENU_TITLE);
    anim_title_card_set_icon(data->front_card, kFrontIconPath);
    if (!data->is_not_first_enter) {
        apps_menu_scene_start_run_in_out_anim(app, AppsMenuSceneStartInOutAnimTypeEnter);
        data->is_not_first_enter = true;
    } else {
        apps_menu_scene_start_run_in_out_anim(app, AppsMenuSceneStartInOutAnimTypeNone);
    }
    data->back_card = title_card_alloc(app->back_scene_window);
    title_card_set_title(data->back_card, APPS_MENU_TITLE);
    title_card_set_icon(data->back_card, kBackIconPath);
    widget_set_visible(nav_bar_get_base(app->back_nav_bar), false);
    gui_unlock(app->gui);

    // Set before the timer starts, so that the first callback finds it and lengthens the period.
    data->is_timer_initial_run = true;
    data->timer = tovu_event_loop_timer_alloc(app->event_loop, apps_menu_scene_start_timer_callback,
                                              TovuEventLoopTimerTypePeriodic, app);
    tovu_event_loop_timer_start(data->timer, tovu_ms_to_ticks(kFirstWaveMs));
}

bool apps_menu_scene_start_on_event(const SceneManagerEvent* event, void* context) {
    AppsMenu* app = static_cast<AppsMenu*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        return true; // the application does not end by Back
    }
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    switch (event->event) {
        case AppsMenuCustomEventLaunchMain:
            scene_manager_next_scene(app->scene_manager, AppsMenuSceneIdMain);
            return true;
        // This only starts the animation: the scene stays current and its cards stay allocated
        // until on_exit runs.
        case AppsMenuCustomEventAboutToExit:
            gui_lock(app->gui);
            apps_menu_scene_start_run_in_out_anim(app, AppsMenuSceneStartInOutAnimTypeExit);
            gui_unlock(app->gui);
            return true;
        default:
            return false;
    }
}

void apps_menu_scene_start_on_exit(void* context) {
    AppsMenu* app = static_cast<AppsMenu*>(context);
    AppsMenuSceneStart* data = start_data(app);
    // Freed first because its callback draws on front_card, and outside the lock because that
    // callback takes the GUI lock itself.
    tovu_event_loop_timer_free(data->timer);
    gui_lock(app->gui);
    // Input callbacks run with the GUI lock held, so removing this one under the lock means it
    // cannot be halfway through.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                    apps_menu_scene_start_input_callback);
    anim_title_card_free(data->front_card);
    title_card_free(data->back_card);
    gui_unlock(app->gui);
    data->timer = nullptr;
    data->front_card = nullptr;
    data->back_card = nullptr;
}

// data_size covers the whole struct that start_data casts to. The first-entry flag needs that
// memory to begin zeroed and to last from one entry to the next.
const Scene apps_menu_scene_start = {
    .enter_callback = apps_menu_scene_start_on_enter,
    .exit_callback = apps_menu_scene_start_on_exit,
    .event_callback = apps_menu_scene_start_on_event,
    .data_size = sizeof(AppsMenuSceneStart),
};
