// The timer set-up: the timer configuration as a list of variable items, in front (edited) and
// at the back (showing the same items). The items shown follow the mode. Every exit hands the
// edited configuration to the model and writes it to the settings file, changed or not.

#include "dolv_scene.h"

#include "var_item_list.h"

#include "tovu/core/check.h"

#include <string.h>

namespace {

constexpr L10nKey kModeLabelKey = 10;
constexpr L10nKey kModeNameKeys[DolvTimerModeMax] = {11, 12, 13}; // Infinite, Simple, Interval
constexpr L10nKey kTimeLabelKey = 14;
constexpr L10nKey kWorkLabelKey = 15;
constexpr L10nKey kRestLabelKey = 16;
constexpr L10nKey kCyclesLabelKey = 17;
constexpr L10nKey kAutostartLabelKey = 18;
constexpr L10nKey kDemoLabelKey = 19;

constexpr size_t kChoiceSize = 64; // a choice text is cut to 63 bytes

struct ItemRange {
    int32_t min;
    int32_t max;
    int32_t step;
};

constexpr ItemRange kTimeRange = {5, 1440, 5};
constexpr ItemRange kIntervalRange = {5, 480, 5};
constexpr ItemRange kCyclesRange = {2, 35, 1};

} // namespace

typedef enum : uint8_t {
    VarItemListIdTime = 0,
    VarItemListIdWork = 1,
    VarItemListIdRest = 2,
    VarItemListIdCycles = 3,
    VarItemListIdAutostart = 4,
    VarItemListIdMax = 5,
} VarItemListId;

typedef struct {
    VarItemList* list;
    VarItem* items[VarItemListIdMax];
} VarItemListContainer;

struct DolvSceneSetupTimer {
    VarItemListContainer containers[2]; // front, then back
    DolvTimerConfig timer_config;       // the copy being edited
    L10nContext* l10n;
};

namespace {

// Which of the five items each mode shows; the mode selector and the demo switch always show.
constexpr bool is_shown_table[DolvTimerModeMax][VarItemListIdMax] = {
    /* Infinite */ {false, false, false, false, false},
    /* Simple */ {true, false, false, false, false},
    /* Interval */ {false, true, true, true, true},
};

DolvSceneSetupTimer* setup_timer_data(DolvApp* app) {
    return static_cast<DolvSceneSetupTimer*>(
        scene_manager_get_current_scene_data(app->shell.scene_manager));
}

// The value an item can show for a stored one: the settings file takes its numbers without a
// range test, and an item halts on a value off its range or step. The stored value itself is
// kept until the item is changed.
int32_t shown_value(uint32_t value, const ItemRange& range) {
    if (value <= uint32_t(range.min)) {
        return range.min;
    }
    if (value >= uint32_t(range.max)) {
        return range.max;
    }
    int32_t v = int32_t(value);
    return v - (v - range.min) % range.step;
}

void dolv_scene_setup_timer_apply_visibility(DolvSceneSetupTimer* data) {
    const DolvTimerMode mode = data->timer_config.mode;
    tovu_check(mode < DolvTimerModeMax);
    for (VarItemListContainer& container : data->containers) {
        for (uint32_t i = 0; i < VarItemListIdMax; i++) {
            // An item is a graphics-library object (var_item_lvgl_class); a hidden one is left
            // out of the layout and of the list's focus
            lv_obj_t* obj = reinterpret_cast<lv_obj_t*>(container.items[i]);
            if (is_shown_table[mode][i]) {
                lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
            } else {
                lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
            }
        }
    }
}

// The front list's change callbacks: GUI thread, lock held; the context is the scene's data.
void mode_changed(VarItem* item, void* context) {
    DolvSceneSetupTimer* data = static_cast<DolvSceneSetupTimer*>(context);
    data->timer_config.mode = DolvTimerMode(var_item_get_value(item));
    dolv_scene_setup_timer_apply_visibility(data);
}

void time_changed(VarItem* item, void* context) {
    static_cast<DolvSceneSetupTimer*>(context)->timer_config.time_mn =
        uint32_t(var_item_get_value(item));
}

void work_time_changed(VarItem* item, void* context) {
    static_cast<DolvSceneSetupTimer*>(context)->timer_config.work_time_mn =
        uint32_t(var_item_get_value(item));
}

void rest_time_changed(VarItem* item, void* context) {
    static_cast<DolvSceneSetupTimer*>(context)->timer_config.rest_time_mn =
        uint32_t(var_item_get_value(item));
}

void cycle_count_changed(VarItem* item, void* context) {
    static_cast<DolvSceneSetupTimer*>(context)->timer_config.cycle_count =
        uint32_t(var_item_get_value(item));
}

void autostart_changed(VarItem* item, void* context) {
    static_cast<DolvSceneSetupTimer*>(context)->timer_config.enable_autostart =
        var_item_get_value(item) != 0;
}

void demo_mode_changed(VarItem* item, void* context) {
    static_cast<DolvSceneSetupTimer*>(context)->timer_config.enable_demo_mode =
        var_item_get_value(item) != 0;
}

// Fills one list (under the GUI lock); only the front one (`editable`) has change callbacks.
void dolv_scene_setup_timer_fill(DolvSceneSetupTimer* data, VarItemListContainer* container,
                                 bool editable) {
    const DolvTimerConfig& config = data->timer_config;
    char names[DolvTimerModeMax][kChoiceSize];
    const char* choices[DolvTimerModeMax];
    for (uint32_t i = 0; i < DolvTimerModeMax; i++) {
        app_shell_copy_text(names[i], kChoiceSize, l10n_get_text(data->l10n, kModeNameKeys[i]));
        choices[i] = names[i];
    }
    auto callback = [editable](VarItemChangeCallback change) {
        return editable ? change : nullptr;
    };
    auto label = [data](L10nKey key) { return l10n_get_text(data->l10n, key); };
    VarItemList* list = container->list;

    VarItem* mode = var_item_list_add_selector(list, label(kModeLabelKey), NULL, choices,
                                               DolvTimerModeMax, callback(mode_changed), data);
    tovu_check(config.mode < DolvTimerModeMax);
    var_item_set_value(mode, config.mode);

    VarItem** items = container->items;
    items[VarItemListIdTime] = var_item_list_add_timebox(
        list, label(kTimeLabelKey), kTimeRange.min, kTimeRange.max, kTimeRange.step,
        callback(time_changed), data);
    var_item_set_value(items[VarItemListIdTime], shown_value(config.time_mn, kTimeRange));
    items[VarItemListIdWork] = var_item_list_add_timebox(
        list, label(kWorkLabelKey), kIntervalRange.min, kIntervalRange.max, kIntervalRange.step,
        callback(work_time_changed), data);
    var_item_set_value(items[VarItemListIdWork], shown_value(config.work_time_mn, kIntervalRange));
    items[VarItemListIdRest] = var_item_list_add_timebox(
        list, label(kRestLabelKey), kIntervalRange.min, kIntervalRange.max, kIntervalRange.step,
        callback(rest_time_changed), data);
    var_item_set_value(items[VarItemListIdRest], shown_value(config.rest_time_mn, kIntervalRange));
    items[VarItemListIdCycles] = var_item_list_add_spinbox(
        list, label(kCyclesLabelKey), NULL, kCyclesRange.min, kCyclesRange.max,
        kCyclesRange.step, callback(cycle_count_changed), data);
    var_item_set_value(items[VarItemListIdCycles], shown_value(config.cycle_count, kCyclesRange));
    items[VarItemListIdAutostart] = var_item_list_add_switch(
        list, label(kAutostartLabelKey), callback(autostart_changed), data);
    var_item_set_value(items[VarItemListIdAutostart], config.enable_autostart ? 1 : 0);
    VarItem* demo = var_item_list_add_switch(list, label(kDemoLabelKey),
                                             callback(demo_mode_changed), data);
    var_item_set_value(demo, config.enable_demo_mode ? 1 : 0);
}

} // namespace

void dolv_scene_setup_timer_on_enter(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneSetupTimer* data = setup_timer_data(app);
    data->timer_config = app->settings.timer_config;
    data->l10n = app->l10n;

    gui_lock(app->gui);
    data->containers[0].list = var_item_list_alloc(app->front_window);
    data->containers[1].list = var_item_list_alloc(app->back_window);
    dolv_scene_setup_timer_fill(data, &data->containers[0], true);
    dolv_scene_setup_timer_fill(data, &data->containers[1], false);
    dolv_scene_setup_timer_apply_visibility(data);
    gui_unlock(app->gui);
}

bool dolv_scene_setup_timer_on_event(const SceneManagerEvent* event, void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        dolv_pop_location(app);
    }
    return false; // Back goes back to the set-up menu; nothing else is taken
}

void dolv_scene_setup_timer_on_exit(void* context) {
    DolvApp* app = static_cast<DolvApp*>(context);
    DolvSceneSetupTimer* data = setup_timer_data(app);
    // The change callbacks write the copy under the GUI lock, in the GUI thread
    gui_lock(app->gui);
    const DolvTimerConfig config = data->timer_config;
    gui_unlock(app->gui);

    // An interval of the old mode may be pending or paused (Back on the progress screen leaves
    // one): resumed in another mode it would be a rest outside Interval mode, so a new mode
    // begins a new sequence
    DolvTimerConfig running;
    dolv_timer_get_config(app->dolv_timer, &running);
    if (config.mode != running.mode && dolv_timer_get_state(app->dolv_timer) != DolvTimerStateIdle) {
        dolv_timer_stop(app->dolv_timer);
    }
    dolv_timer_set_config(app->dolv_timer, &config);
    app->settings.timer_config = config;
    dolv_settings_save(&app->settings);

    gui_lock(app->gui);
    var_item_list_free(data->containers[0].list);
    var_item_list_free(data->containers[1].list);
    gui_unlock(app->gui);
    memset(data->containers, 0, sizeof(data->containers));
}

const Scene dolv_scene_setup_timer = {
    .enter_callback = dolv_scene_setup_timer_on_enter,
    .exit_callback = dolv_scene_setup_timer_on_exit,
    .event_callback = dolv_scene_setup_timer_on_event,
    .data_size = sizeof(DolvSceneSetupTimer),
};
