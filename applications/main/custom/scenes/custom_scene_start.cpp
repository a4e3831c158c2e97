// The start screen: the logo and the animated two-item menu in front, the same two items as a
// menu at the back. Start goes on to the status screen, Set-up to the set-up menu. The front
// slides in on the first entry and out on the loader's about-to-exit, each way by the direction
// of the last move of the mode switch.

#include "custom_scene.h"

#include "timer_app_shell.h"

#include "tovu/core/check.h"

struct CustomSceneStart {
    FlexLayout* front_layout;
    AnimImage* front_logo;
    AnimMenu* front_menu;
    Menu* back_menu;
    bool is_not_first_enter; // kept across entries
};

typedef enum __attribute__((packed)) {
    CustomSceneStartInOutAnimTypeEnter = 0,
    CustomSceneStartInOutAnimTypeExit = 1,
    CustomSceneStartInOutAnimTypeMax = 2,
} CustomSceneStartInOutAnimType;

typedef struct {
    int32_t start;
    int32_t stop;
    uint32_t duration; // ms
} CustomSceneStartInOutAnimInfo;

namespace {

constexpr const char* kLogoPath = CUSTOM_ASSETS_PATH "animations/start_logo_custom_41x16.anim";
constexpr const char* kMenuPath = CUSTOM_ASSETS_PATH "animations/start_menu_31x16.anim";
constexpr const char* kStartIconPath = CUSTOM_ASSETS_PATH "images/start_12x12.bin";
constexpr const char* kSetupIconPath = CUSTOM_ASSETS_PATH "images/setup_12x12.bin";
constexpr const char* kSetupLocation = "SETUP";

constexpr uint32_t kSwitchDirectionCount = 2;

// [type][the last switch direction]: in from the right and out to the left after a move up,
// the other way after a move down.
constexpr CustomSceneStartInOutAnimInfo
    in_out_anim_infos[CustomSceneStartInOutAnimTypeMax][kSwitchDirectionCount] = {
        /* Enter */ {/* Up */ {8, 0, 135}, /* Down */ {-8, 0, 135}},
        /* Exit */ {/* Up */ {0, -8, 135}, /* Down */ {0, 8, 135}},
};

CustomSceneStart* start_data(CustomApp* app) {
    return static_cast<CustomSceneStart*>(
        scene_manager_get_current_scene_data(app->scene_manager));
}

// Slides the front window horizontally (under the GUI lock).
void custom_scene_start_run_in_out_anim(CustomApp* app, CustomSceneStartInOutAnimType type) {
    tovu_check(type < CustomSceneStartInOutAnimTypeMax);
    DesktopSwitchDirection direction = desktop_get_switch_direction(app->desktop);
    tovu_check(direction < kSwitchDirectionCount);
    const CustomSceneStartInOutAnimInfo& info = in_out_anim_infos[type][direction];
    timer_app_shell::slide_window(app->front_window, info.start, info.stop, info.duration);
}

void custom_scene_start_slide_in(CustomApp* app) {
    custom_scene_start_run_in_out_anim(app, CustomSceneStartInOutAnimTypeEnter);
}

// GUI thread: the front menu's choice becomes a custom event.
void custom_scene_start_menu_callback(uint32_t index, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    tovu_check(index <= 1);
    custom_send_custom_event(app, index);
}

} // namespace

void custom_scene_start_on_enter(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    const timer_app_shell::StartScreenSources sources = {
        .logo_path = kLogoPath,
        .menu_path = kMenuPath,
        .start_text = "START",
        .start_icon_path = kStartIconPath,
        .setup_text = "SETUP",
        .setup_icon_path = kSetupIconPath,
    };
    timer_app_shell::start_screen_enter(app, start_data(app), sources,
                                        custom_scene_start_menu_callback,
                                        custom_scene_start_slide_in);
}

bool custom_scene_start_on_event(const SceneManagerEvent* event, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        return true; // the application does not end by Back
    }
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    switch (event->event) {
        case 0: // Start
            timer_app_shell::show_bare_timer_card(app);
            custom_prepare_transition(app, CustomTransitionTypeSelect);
            scene_manager_next_scene(app->scene_manager, CustomAppSceneIdTimer);
            break;
        case 1: // Set-up
            custom_push_location(app, kSetupLocation);
            scene_manager_next_scene(app->scene_manager, CustomAppSceneIdSetup);
            break;
        case CUSTOM_EVENT_ABOUT_TO_EXIT:
            gui_lock(app->gui);
            custom_scene_start_run_in_out_anim(app, CustomSceneStartInOutAnimTypeExit);
            gui_unlock(app->gui);
            break;
        default:
            break;
    }
    return true;
}

void custom_scene_start_on_exit(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    timer_app_shell::start_screen_exit(app, start_data(app));
}

const Scene custom_scene_start = {
    .enter_callback = custom_scene_start_on_enter,
    .exit_callback = custom_scene_start_on_exit,
    .event_callback = custom_scene_start_on_event,
    .data_size = sizeof(CustomSceneStart),
};
