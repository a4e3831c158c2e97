// The start screen: the logo and the animated two-item menu in front, the same two items as a
// menu at the back. Both menus take the same keys, so their selections move together; the front
// one's choice goes on to the timer (through the overview in Interval mode) or to the set-up.

#include "dolv_scene.h"

#include "anim_image.h"
#include "anim_menu.h"
#include "menu.h"

#include "tovu/core/check.h"

namespace {

// Builds the start screen on entry, turns a menu choice into a change of scene and takes the
// widgets down on exit. A choice starts in the front menu's callback in the GUI thread, travels as
// custom event 0 or 1 and is acted on in the event handler. The slide moves the application's
// front window, not a widget of this scene, so the exit has to put that window back in place.
// Widgets are touched under the GUI lock, while transitions and scene changes are called with it
// released.
constexpr const char* kLogoPath = DOLV_ASSETS_PATH "animations/start_logo_41x16.anim";
constexpr const char* kMenuPath = DOLV_ASSETS_PATH "animations/start_menu_31x16.anim";
constexpr const char* kStartIconPath = DOLV_ASSETS_PATH "images/start_12x12.bin";
constexpr const char* kSetupIconPath = DOLV_ASSETS_PATH "images/setup_12x12.bin";
constexpr uint32_t kMenuIdleFrames = 120;
constexpr uint32_t kMenuTransitionFrames = 10;

constexpr L10nKey kStartItemKey = 3;
constexpr L10nKey kSetupItemKey = 4;
constexpr L10nKey kSetupLocationKey = 6;

} // namespace

struct DolvSceneStart {
    FlexLayout* front_layout;
    // The logo and the front menu are children of the layout's row and are freed with it, never on
    // their own.
    AnimImage* front_logo;
    AnimMenu* front_menu;
    Menu* back_menu;
    // Read on entry before anything here writes it, so the first slide relies on the scene's data
    // starting out zeroed.
    bool is_not_first_enter; // kept across entries
};

typedef enum __attribute__((packed)) {
    DolvSceneStartInOutAnimTypeEnter = 0,
    DolvSceneStartInOutAnimTypeExit = 1,
    DolvSceneStartInOutAnimTypeMax = 2,
} DolvSceneStartInOutAnimType;

typedef struct {
    // Offsets of the front window in pixels; 0 is its resting place.
    int32_t start;
    int32_t stop;
    uint32_t duration; // ms
} DolvSceneStartInOutAnimInfo;

namespace {

// Indexed by the animation type, so the rows must keep the enum's order. Enter starts 8 pixels to
// the right and reaches 0 after 135 ms, passing 4 about halfway; Exit runs the same way back.
constexpr DolvSceneStartInOutAnimInfo in_out_anim_infos[DolvSceneStartInOutAnimTypeMax] = {
    /* Enter */ {.start = 8, .stop = 0, .duration = 135},
    /* Exit */ {.start = 0, .stop = 8, .duration = 135},
};

DolvSceneStart* start_data(DolvApp* app) {
    return static_cast<DolvSceneStart*>(scene_manager_get_current_scene_data(app->shell.scene_manager));
}

// Together with the window, this function's address identifies the slide: lv_anim_delete finds it
// by that pair, so start and delete must both name this function.
void dolv_scene_start_translate_exec(void* var, int32_t value) {
    lv_obj_set_style_translate_x(static_cast<lv_obj_t*>(var), value, 0);
}

// Slides the front window horizontally (under the GUI lock).
void dolv_scene_start_run_in_out_anim(DolvApp* app, DolvSceneStartInOutAnimType type) {
    tovu_check(type < DolvSceneStartInOutAnimTypeMax);
    const DolvSceneStartInOutAnimInfo& info = in_out_anim_infos[type];
    lv_obj_t* window = reinterpret_cast<lv_obj_t*>(app->front_window);
    // Drops a slide still under way. An exit that begins during the entry slide, say at offset 4,
    // jumps to 0 first and then runs to 8.
    lv_anim_delete(window, dolv_scene_start_translate_exec);
    lv_obj_set_style_translate_x(window, info.start, 0);
    // A local is enough, since lv_anim_start keeps its own copy.
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, window);
    lv_anim_set_exec_cb(&anim, dolv_scene_start_translate_exec);
    lv_anim_set_values(&anim, info.start, info.stop);
    lv_anim_set_duration(&anim, info.duration);
    lv_anim_set_path_cb(&anim, lv_anim_path_linear);
    lv_anim_start(&anim);
}

// GUI thread: the front menu's choice becomes a custom event.
void dolv_scene_start_menu_callback(uint32_t index, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    // The index is sent as the event number itself, so 0 and 1 must stay in step with the cases of
    // the event handler; a third item would need both changed.
    tovu_check(index <= 1);
    dolv_send_custom_event(app, index);
}

} // namespace

void dolv_scene_start_on_enter(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneStart* data = start_data(app);

    gui_lock(app->gui);
    // The card and the navigation bar belong to the application and outlive the scenes. Choosing
    // Start swaps their visibility, and this swaps it back on return.
    widget_set_visible(timer_card_get_base(app->timer_card), false);
    widget_set_visible(nav_bar_get_base(app->nav_bar), true);

    data->front_layout = flex_layout_alloc(app->front_window, FlexLayoutTypeRow);
    Widget* row = flex_layout_get_base(data->front_layout);
    data->front_logo = anim_image_alloc(row);
    anim_image_set_source(data->front_logo, kLogoPath);
    anim_image_set_loop(data->front_logo, false);
    data->front_menu = anim_menu_alloc(row);
    anim_menu_set_source(data->front_menu, kMenuPath, kMenuIdleFrames, kMenuTransitionFrames);
    anim_menu_set_callback(data->front_menu, dolv_scene_start_menu_callback, app);

    data->back_menu = menu_alloc(app->back_window);
    // No callbacks at the back: both menus get the same keys, so a second callback would send each
    // choice twice.
    menu_add_item(data->back_menu, l10n_get_text(app->l10n, kStartItemKey), nullptr,
                  kStartIconPath, 0, nullptr, nullptr);
    menu_add_item(data->back_menu, l10n_get_text(app->l10n, kSetupItemKey), nullptr,
                  kSetupIconPath, 1, nullptr, nullptr);

    if (!data->is_not_first_enter) {
        dolv_scene_start_run_in_out_anim(app, DolvSceneStartInOutAnimTypeEnter);
        data->is_not_first_enter = true;
    }
    gui_unlock(app->gui);

    // Starts the transition that the scene being left prepared, as the timer does on Back, once
    // the new widgets are in place.
    dolv_start_transition(app);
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
            gui_lock(app->gui);
            widget_set_visible(nav_bar_get_base(app->nav_bar), false);
            Widget* card = timer_card_get_base(app->timer_card);
            // Header and time go off before the card is made visible, so it appears without them.
            // The timer scene turns the header on when it enters, and the time once it learns of a
            // mode other than Infinite.
            timer_card_show_header(app->timer_card, false);
            timer_card_show_time(app->timer_card, false);
            widget_set_visible(card, true);
            gui_unlock(app->gui);
            // Only prepared here; the timer scene starts it at the end of its own entry.
            dolv_prepare_transition(app, DolvTransitionTypeSelect);
            DolvTimerConfig config;
            // The mode is read from the model at the moment of the choice. The timer set-up hands
            // its edits to the model on exit, so a mode just changed there already counts.
            dolv_timer_get_config(app->dolv_timer, &config);
            scene_manager_next_scene(app->shell.scene_manager, config.mode == DolvTimerModeInterval
                                                             ? DolvAppSceneIdOverview
                                                             : DolvAppSceneIdTimer);
            break;
        }
        case 1: // Set-up
            // Popped again by the set-up menu when it handles Back.
            dolv_push_location(app, l10n_get_text(app->l10n, kSetupLocationKey));
            scene_manager_next_scene(app->shell.scene_manager, DolvAppSceneIdSetup);
            break;
        case DolvCustomEventAboutToExit:
            gui_lock(app->gui);
            // Only starts the slide; nothing here waits out its 135 ms.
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
    DolvSceneStart* data = start_data(app);
    gui_lock(app->gui);
    // A slide still running would move the next scene's front: it ends where it stands
    lv_obj_t* window = reinterpret_cast<lv_obj_t*>(app->front_window);
    lv_anim_delete(window, dolv_scene_start_translate_exec);
    // Deleting the animation leaves the last offset in force, so it is cleared by hand.
    lv_obj_set_style_translate_x(window, 0, 0);
    flex_layout_free(data->front_layout); // with the logo and the animated menu
    menu_free(data->back_menu);
    gui_unlock(app->gui);
    // Only the pointers are reset. The first-entry flag stays set, so coming back from another
    // screen shows the menu without a slide.
    data->front_layout = nullptr;
    data->front_logo = nullptr;
    data->front_menu = nullptr;
    data->back_menu = nullptr;
}

const Scene dolv_scene_start = {
    .enter_callback = dolv_scene_start_on_enter,
    .exit_callback = dolv_scene_start_on_exit,
    .event_callback = dolv_scene_start_on_event,
    .data_size = sizeof(DolvSceneStart),
};
