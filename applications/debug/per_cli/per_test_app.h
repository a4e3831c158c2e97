/**
 * @file per_test_app.h
 * The screen and the keys that the packet-error-rate test applications share, over their own
 * settings type: the front picture, the title on the back display's top layer, the settings list
 * (a selector or spin box a setting, each logging its change) and the statistics label that
 * replaces the list while a test runs.
 *
 * Keys (GUI thread, lock held; they only post): a short Back stops a running test, otherwise it
 * ends the application; a long Start stops a running test or, while stopped, starts one (the
 * state becomes Loading at once, so a second long Start waits for it). These are consumed; any
 * other key is consumed only while a test is not stopped (the list takes it while stopped).
 */
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "debug_app_common.h"
#include "gui.h"
#include "image.h"
#include "label.h"
#include "var_item_list.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#define PER_TEST_FRONT_IMAGE "/ext/apps_assets/debug/images/lab_test_front_display_72x16.bin"

enum PerTestState : uint8_t {
    PerTestStateStop = 0,
    PerTestStateLoading = 1,
    PerTestStateRunning = 2,
    PerTestStateStoping = 3,
};

constexpr uint32_t PerTestCustomEventExit = 1;
constexpr uint32_t PerTestCustomEventStartTest = 2;
constexpr uint32_t PerTestCustomEventStopTest = 4;

constexpr uint32_t kPerTestSelectorsMax = 8;
constexpr int32_t kPerTestListY = 15;
constexpr int32_t kPerTestListHeight = 65;
constexpr int32_t kPerTestStatusY = 20;
constexpr int32_t kPerTestStatusHeight = 50;
constexpr int32_t kPerTestTitleX = 10;

/** The radio tests' picture, centred on the front display (under the GUI lock). */
inline Image* lab_test_front_image_alloc(Widget* front, const char* tag) {
    Image* image = image_alloc(front);
    widget_set_align(image_get_base(image), AlignCenter);
    if (!image_set_source(image, PER_TEST_FRONT_IMAGE)) {
        TOVU_LOG_W(tag, "Cannot show %s", PER_TEST_FRONT_IMAGE);
    }
    return image;
}

/** One setting of the list: a selector over `pairs`, or (pairs null) a spin box from min to
 *  max in steps of 1. A change logs "<name> set: <choice>" (the spin box: its number) and, with
 *  `logs_value`, "<name> value: <the pair's value>". */
template <typename Settings>
struct PerTestSelector {
    const char* label;
    const char* name;
    const VarItemKeyValue* pairs;
    uint32_t count;
    int32_t min;
    int32_t max;
    bool logs_value;
    int32_t (*get)(const Settings& settings);  // the value the list starts on
    void (*set)(Settings& settings, const VarItemKeyValue* pair, int32_t value);
};

template <typename Settings>
struct PerTestApp;

template <typename Settings>
struct PerTestSelectorBinding {
    PerTestApp<Settings>* app;
    const PerTestSelector<Settings>* row;
};

template <typename Settings>
struct PerTestApp {
    TovuEventLoop* event_loop;
    Gui* gui;
    VarItemList* var_list;
    Label* label_status;
    bool exit_on_back;
    Label* label;
    Settings settings;
    volatile PerTestState test_state;
    Image* image_front;
    const char* tag;
    PerTestSelectorBinding<Settings> bindings[kPerTestSelectorsMax];
};

template <typename Settings>
bool per_test_input_callback(const InputEvent* event, void* context) {
    PerTestApp<Settings>* app = static_cast<PerTestApp<Settings>*>(context);
    tovu_check(event != nullptr && app != nullptr);
    const PerTestState state = app->test_state;
    if (event->type == InputTypeShort && event->key == InputKeyBack) {
        if (state == PerTestStateRunning) {
            tovu_event_loop_set_custom_event(app->event_loop, PerTestCustomEventStopTest);
        } else {
            app->exit_on_back = true;
            tovu_event_loop_set_custom_event(app->event_loop, PerTestCustomEventExit);
        }
        return true;
    }
    if (event->type == InputTypeLong && event->key == InputKeyStart) {
        if (state == PerTestStateRunning) {
            tovu_event_loop_set_custom_event(app->event_loop, PerTestCustomEventStopTest);
        } else if (state == PerTestStateStop) {
            app->test_state = PerTestStateLoading;
            tovu_event_loop_set_custom_event(app->event_loop, PerTestCustomEventStartTest);
        }
        return true;
    }
    return state != PerTestStateStop;
}

// GUI thread, lock held.
template <typename Settings>
void per_test_selector_changed(VarItem* item, void* context) {
    PerTestSelectorBinding<Settings>* binding = static_cast<PerTestSelectorBinding<Settings>*>(context);
    const PerTestSelector<Settings>* row = binding->row;
    PerTestApp<Settings>* app = binding->app;
    int32_t value = var_item_get_value(item);
    if (row->pairs == nullptr) {
        row->set(app->settings, nullptr, value);
        TOVU_LOG_I(app->tag, "%s set: %ld", row->name, (long)value);
        return;
    }
    tovu_check(value >= 0 && uint32_t(value) < row->count);
    const VarItemKeyValue* pair = &row->pairs[value];
    row->set(app->settings, pair, pair->value);
    TOVU_LOG_I(app->tag, "%s set: %s", row->name, pair->key);
    if (row->logs_value) {
        TOVU_LOG_I(app->tag, "%s value: %ld", row->name, (long)pair->value);
    }
}

/** Allocates the application with `defaults`, its loop (with `events` as its custom-event
 *  callback) and its screen. */
template <typename Settings>
PerTestApp<Settings>* per_test_alloc(const char* tag, const char* title, const Settings& defaults,
                                     const PerTestSelector<Settings>* rows, uint32_t count,
                                     TovuEventLoopCustomCallback events) {
    tovu_check(count <= kPerTestSelectorsMax);
    PerTestApp<Settings>* app =
        static_cast<PerTestApp<Settings>*>(calloc(1, sizeof(PerTestApp<Settings>)));
    tovu_check(app != nullptr);
    app->tag = tag;
    app->settings = defaults;
    app->test_state = PerTestStateStop;
    app->event_loop = tovu_event_loop_alloc();
    debug_app_stop_on_exit_signal(app->event_loop);
    tovu_event_loop_set_custom_event_callback(app->event_loop, events, app);
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));

    gui_lock(app->gui);
    GuiLayer* main = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(main, per_test_input_callback<Settings>, app);
    app->image_front =
        lab_test_front_image_alloc(gui_layer_get_root_widget(main, GuiDisplayIdFront), tag);
    GuiLayer* top = gui_get_layer(app->gui, GuiLayerIdTop);
    app->label = label_alloc(gui_layer_get_root_widget(top, GuiDisplayIdBack));
    label_set_text(app->label, title);
    widget_set_pos(label_get_base(app->label), kPerTestTitleX, 0);

    Widget* back = gui_layer_get_root_widget(main, GuiDisplayIdBack);
    app->var_list = var_item_list_alloc(back);
    Widget* list = var_item_list_get_base(app->var_list);
    widget_set_pos(list, 0, kPerTestListY);
    widget_set_height(list, kPerTestListHeight);
    for (uint32_t i = 0; i < count; i++) {
        const PerTestSelector<Settings>& row = rows[i];
        app->bindings[i] = {app, &row};
        void* context = &app->bindings[i];
        if (row.pairs == nullptr) {
            VarItem* item = var_item_list_add_spinbox(app->var_list, row.label, nullptr, row.min,
                                                      row.max, 1,
                                                      per_test_selector_changed<Settings>, context);
            var_item_set_value(item, row.get(app->settings));
        } else {
            VarItem* item = var_item_list_add_selector_key_value(
                app->var_list, row.label, nullptr, row.pairs, row.count,
                per_test_selector_changed<Settings>, context);
            var_item_set_value_key_value(item, row.pairs, row.get(app->settings));
        }
    }
    app->label_status = label_alloc(back);
    Widget* status = label_get_base(app->label_status);
    widget_set_pos(status, 0, kPerTestStatusY);
    widget_set_height(status, kPerTestStatusHeight);
    widget_set_visible(status, false);
    gui_unlock(app->gui);
    return app;
}

/** The statistics in place of the list (running), or the list again. */
template <typename Settings>
void per_test_show_statistics(PerTestApp<Settings>* app, bool shown) {
    gui_lock(app->gui);
    widget_set_visible(var_item_list_get_base(app->var_list), !shown);
    widget_set_visible(label_get_base(app->label_status), shown);
    gui_unlock(app->gui);
}

/** The statistics label's text (the client's worker), also logged at debug level on one line. */
template <typename Settings>
void per_test_set_status(PerTestApp<Settings>* app, const char* text) {
    char line[96];
    snprintf(line, sizeof line, "%s", text);
    for (char* p = line; *p != '\0'; p++) {
        *p = *p == '\n' ? ' ' : *p;
    }
    TOVU_LOG_D(app->tag, "Statistics: %s", line);
    gui_lock(app->gui);
    label_set_text(app->label_status, text);
    gui_unlock(app->gui);
}

/** Takes the screen down and frees the application. */
template <typename Settings>
void per_test_free(PerTestApp<Settings>* app) {
    debug_app_clear_exit_signal();
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                    per_test_input_callback<Settings>);
    image_free(app->image_front);
    label_free(app->label);
    var_item_list_free(app->var_list);
    label_free(app->label_status);
    gui_unlock(app->gui);
    tovu_record_close(RECORD_GUI);
    tovu_event_loop_free(app->event_loop);
    free(app);
}
