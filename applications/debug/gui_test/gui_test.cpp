// The debug application "Gui Test": a variable item list on the front display with one item of
// every kind (two selectors, three spinboxes, a timebox and a switch), each change logged. The
// list sees the keys first and keeps Back while an item is being edited, so a Short Back ends
// the application only when no item is being edited.

#include "debug_app_common.h"
#include "gui.h"
#include "var_item_list.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <stdlib.h>

#define TAG "GuiTest"

namespace {

const char* const gui_test_mode_text[] = {"Rx", "Tx", "Hopping"};
const char* const gui_test_channel_text[] = {"2402", "2440", "2480"};
constexpr uint32_t kModeCount = sizeof(gui_test_mode_text) / sizeof(gui_test_mode_text[0]);
constexpr uint32_t kChannelCount =
    sizeof(gui_test_channel_text) / sizeof(gui_test_channel_text[0]);
constexpr const char* kDataRateSuffix = "Mbps";

struct GuiTestApp {
    TovuEventLoop* event_loop;
    Gui* gui;
    VarItemList* var_list;
};

// The change callbacks run in the GUI thread, with the lock held, at every step of an item
// and once more when Back leaves its edit mode: they only log.

// The choice text of a selector's value (the list keeps the value within its choices).
const char* gui_test_choice(VarItem* item, const char* const* texts, uint32_t count) {
    int32_t value = var_item_get_value(item);
    tovu_check(value >= 0 && uint32_t(value) < count);
    return texts[value];
}

void gui_test_mode_changed(VarItem* item, void* context) {
    (void)context;
    TOVU_LOG_I(TAG, "Mode set: %s", gui_test_choice(item, gui_test_mode_text, kModeCount));
}

void gui_test_channel_changed(VarItem* item, void* context) {
    (void)context;
    TOVU_LOG_I(TAG, "Channel set: %s",
               gui_test_choice(item, gui_test_channel_text, kChannelCount));
}

void gui_test_power_changed(VarItem* item, void* context) {
    (void)context;
    TOVU_LOG_I(TAG, "Power set: %ld", static_cast<long>(var_item_get_value(item)));
}

void gui_test_data_rate_changed(VarItem* item, void* context) {
    (void)context;
    TOVU_LOG_I(TAG, "Data rate set: %ld %s", static_cast<long>(var_item_get_value(item)),
               kDataRateSuffix);
}

void gui_test_time_changed(VarItem* item, void* context) {
    (void)context;
    long value = var_item_get_value(item);
    TOVU_LOG_I(TAG, "Time set: %ld:%02ld", value / 60, value % 60);
}

void gui_test_value_changed(VarItem* item, void* context) {
    (void)context;
    TOVU_LOG_I(TAG, "Value set: %ld", static_cast<long>(var_item_get_value(item)));
}

void gui_test_switch_changed(VarItem* item, void* context) {
    (void)context;
    TOVU_LOG_I(TAG, "Switch set: %s", var_item_get_value(item) != 0 ? "ON" : "OFF");
}

// GUI thread, lock held: a Short Back that the list passed on ends the application.
bool gui_test_input_callback(const InputEvent* event, void* context) {
    GuiTestApp* app = static_cast<GuiTestApp*>(context);
    tovu_check(event != nullptr && app != nullptr);
    if (event->type == InputTypeShort && event->key == InputKeyBack) {
        tovu_event_loop_stop(app->event_loop);
        return true;
    }
    return false;
}

GuiTestApp* gui_test_alloc() {
    GuiTestApp* app = static_cast<GuiTestApp*>(calloc(1, sizeof(GuiTestApp)));
    tovu_check(app != nullptr);
    app->event_loop = tovu_event_loop_alloc();
    debug_app_stop_on_exit_signal(app->event_loop);
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));

    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, gui_test_input_callback, app);
    VarItemList* list = var_item_list_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    app->var_list = list;
    var_item_list_add_selector(list, "Mode", nullptr, gui_test_mode_text, kModeCount,
                               gui_test_mode_changed, app);
    var_item_list_add_selector(list, "Channel", nullptr, gui_test_channel_text, kChannelCount,
                               gui_test_channel_changed, app);
    var_item_list_add_spinbox(list, "Power", nullptr, 0, 6, 2, gui_test_power_changed, app);
    var_item_list_add_spinbox(list, "Data Rate", kDataRateSuffix, 1, 2, 1,
                              gui_test_data_rate_changed, app);
    VarItem* time = var_item_list_add_timebox(list, "Time", 0, 180, 5, gui_test_time_changed, app);
    var_item_set_flags(time, VarItemFlagMinIsInf);
    VarItem* value =
        var_item_list_add_spinbox(list, "Value", nullptr, 0, 11, 1, gui_test_value_changed, app);
    var_item_set_flags(value, VarItemFlagMaxIsInf);
    var_item_list_add_switch(list, "Switch", gui_test_switch_changed, app);
    gui_unlock(app->gui);
    return app;
}

void gui_test_free(GuiTestApp* app) {
    debug_app_clear_exit_signal();
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                    gui_test_input_callback);
    var_item_list_free(app->var_list);
    gui_unlock(app->gui);
    tovu_record_close(RECORD_GUI);
    tovu_event_loop_free(app->event_loop);
    free(app);
}

} // namespace

int32_t gui_test_app(void* args) {
    (void)args;
    GuiTestApp* app = gui_test_alloc();
    tovu_event_loop_run(app->event_loop);
    gui_test_free(app);
    return 0;
}
