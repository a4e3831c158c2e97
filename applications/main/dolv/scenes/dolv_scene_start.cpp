// The start screen: the logo and the animated two-item menu in front, the same two items as a
// menu at the back. Both menus take the same keys, so their selections move together; the front
// one's choice goes on to the timer (through the overview in Interval mode) or to the set-up.

#include "dolv_scene.h"

#include "timer_app_shell.h"

#include "tovu/core/check.h"

namespace {

constexpr const char* kLogoPath = DOLV_ASSETS_PATH "animations/start_logo_41x16.anim";
constexpr const char* kMenuPath = DOLV_ASSETS_PATH "animations/start_menu_31x16.anim";
constexpr const char* kStartIconPath = DOLV_ASSETS_PATH "images/start_12x12.bin";
constexpr const char* kSetupIconPath = DOLV_ASSETS_PATH "images/setup_12x12.bin";

constexpr L10nKey kStartItemKey = 3;
constexpr L10nKey kSetupItemKey = 4;
constexpr L10nKey kSetupLocationKey = 6;

} // namespace

struct DolvSceneStart {
    FlexLayout* front_layout;
    AnimImage* front_logo;
    AnimMenu* front_menu;
    Menu* back_menu;
    bool is_not_first_enter; // kept across entries
};

typedef enum __attribute__((packed)) {
    DolvSceneStartInOutAnimTypeEnter = 0,
    DolvSceneStartInOutAnimTypeExit = 1,
    DolvSceneStartInOutAnimTypeMax = 2,
} DolvSceneStartInOutAnimType;

typedef struct {
    int32_t start;
    int32_t stop;
    uint32_t duration; // ms
} DolvSceneStartInOutAnimInfo;

namespace {

constexpr DolvSceneStartInOutAnimInfo in_out_anim_infos[DolvSceneStartInOutAnimTypeMax] = {
    /* Enter */ {.start = 8, .stop = 0, .duration = 135},
    /* Exit */ {.start = 0, .stop = 8, .duration = 135},
};

DolvSceneStart* start_data(DolvApp* app) {
    return static_cast<DolvSceneStart*>(scene_manager_get_current_scene_data(app->scene_manager));
}

// Slides the front window horizontally (under the GUI lock).
void dolv_scene_start_run_in_out_anim(DolvApp* app, DolvSceneStartInOutAnimType type) {
    tovu_check(type < DolvSceneStartInOutAnimTypeMax);
    const DolvSceneStartInOutAnimInfo& info = in_out_anim_infos[type];
    timer_app_shell::slide_window(app->front_window, info.start, info.stop, info.duration);
}

void dolv_scene_start_slide_in(DolvApp* app) {
    dolv_scene_start_run_in_out_anim(app, DolvSceneStartInOutAnimTypeEnter);
}

// GUI thread: the front menu's choice becomes a custom event.
void dolv_scene_start_menu_callback(uint32_t index, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    tovu_check(index <= 1);
    dolv_send_custom_event(app, index);
}

} // namespace

void dolv_scene_start_on_enter(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneStart* data = start_data(app);

    const timer_app_shell::StartScreenSources sources = {
        .logo_path = kLogoPath,
        .menu_path = kMenuPath,
        .start_text = l10n_get_text(app->l10n, kStartItemKey),
        .start_icon_path = kStartIconPath,
        .setup_text = l10n_get_text(app->l10n, kSetupItemKey),
        .setup_icon_path = kSetupIconPath,
    };
    timer_app_shell::start_screen_enter(app, data, sources, dolv_scene_start_menu_callback,
                                        dolv_scene_start_slide_in);
}

bool dolv_scene_start_on_event(const SceneManagerEvent* event, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        return true; // the application does not end by Back
    }
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    switch (event->event) {
        case 0: { // Start
            timer_app_shell::show_bare_timer_card(app);
            dolv_prepare_transition(app, DolvTransitionTypeSelect);
            DolvTimerConfig config;
            dolv_timer_get_config(app->dolv_timer, &config);
            scene_manager_next_scene(app->scene_manager, config.mode == DolvTimerModeInterval
                                                             ? DolvAppSceneIdOverview
                                                             : DolvAppSceneIdTimer);
            break;
        }
        case 1: // Set-up
            dolv_push_location(app, l10n_get_text(app->l10n, kSetupLocationKey));
            scene_manager_next_scene(app->scene_manager, DolvAppSceneIdSetup);
            break;
        case DolvCustomEventAboutToExit:
            gui_lock(app->gui);
            dolv_scene_start_run_in_out_anim(app, DolvSceneStartInOutAnimTypeExit);
            gui_unlock(app->gui);
            break;
        default:
            break;
    }
    return true;
}

void dolv_scene_start_on_exit(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    timer_app_shell::start_screen_exit(app, start_data(app));
}

const Scene dolv_scene_start = {
    .enter_callback = dolv_scene_start_on_enter,
    .exit_callback = dolv_scene_start_on_exit,
    .event_callback = dolv_scene_start_on_event,
    .data_size = sizeof(DolvSceneStart),
};
