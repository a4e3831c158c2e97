// The variable item list in the booted firmware: the value texts of each type (en-US), the
// infinity flags and disabled arrows, edit mode stepped by Up and Down with the change callback
// at each step and once more on Back, Back passed on outside edit mode, set_value.
#include "var_item_list_i.h"

#include "gui_board.h"
#include "menu.h"
#include "widget_frames.h"

#include "assets_icons.h"
#include "tovu/core/kernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using widget_test::hex;

namespace {

std::string text(VarItem* item) { return lv_label_get_text(item->editor->text); }
bool disabled(lv_obj_t* arrow) { return lv_obj_has_state(arrow, LV_STATE_DISABLED); }

bool press(VarItemList* list, InputKey key) {
    const InputEvent e{key, InputTypeShort, 0, 1};
    return widget_input(var_item_list_get_base(list), &e);
}

std::vector<int32_t> changes;
void record(VarItem* item, void* context) {
    EXPECT_EQ(context, &changes);
    changes.push_back(var_item_get_value(item));
}

} // namespace

TEST(VarItemList, ValuesEditingAndCallbacks) {
    auto r = gui_board::boot([](Gui* gui) {
        gui_lock(gui);
        Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack);
        VarItemList* list = var_item_list_alloc(root);
        VarItem* spin = var_item_list_add_spinbox(list, "Rounds", nullptr, 0, 11, 1, record, &changes);
        VarItem* time = var_item_list_add_timebox(list, "Work", 0, 180, 5, nullptr, nullptr);
        VarItem* sw = var_item_list_add_switch(list, "Sound", nullptr, nullptr);
        const char* const colours[] = {"red", "green"};
        VarItem* sel = var_item_list_add_selector(list, "Colour", "light", colours, 2, nullptr, nullptr);
        VarItem* spin_suffix = var_item_list_add_spinbox(list, "Rest", "s", 10, 30, 10, nullptr, nullptr);

        // each add shows its value at once; the back display's arrows are plain
        EXPECT_EQ(text(spin), "0");
        EXPECT_EQ(text(spin_suffix), "10 s");
        EXPECT_EQ(text(sw), "Off");
        EXPECT_EQ(text(sel), "red light");
        EXPECT_STREQ(lv_label_get_text(spin->editor->arrow_left), "<");
        EXPECT_STREQ(lv_label_get_text(spin->editor->arrow_right), ">");
        EXPECT_TRUE(disabled(spin->editor->arrow_left));
        EXPECT_FALSE(disabled(spin->editor->arrow_right));

        static const struct {
            int32_t minutes;
            const char* shown;
        } durations[] = {{0, "0 m"}, {45, "45 m"}, {60, "1 h"}, {95, "1:35"}, {180, "3 h"}};
        for (const auto& d : durations) {
            var_item_set_value(time, d.minutes);
            EXPECT_EQ(text(time), d.shown) << d.minutes;
        }
        var_item_set_value(time, 0);
        var_item_set_flags(time, VarItemFlagMinIsInf);
        EXPECT_EQ(text(time), "∞");

        var_item_set_value(sw, 1);
        EXPECT_EQ(text(sw), "On");
        var_item_set_value(sel, 1);
        EXPECT_EQ(text(sel), "green light");
        EXPECT_EQ(var_item_get_value(sel), 1);
        const VarItemKeyValue pairs[] = {{"slow", 5}, {"fast", 50}};
        VarItem* kv = var_item_list_add_selector_key_value(list, "Speed", nullptr, pairs, 2, nullptr, nullptr);
        var_item_set_value_key_value(kv, pairs, 50);
        EXPECT_EQ(var_item_get_value(kv), 1);
        EXPECT_EQ(text(kv), "fast");

        // set_value shows the value without calling the callback
        changes.clear();
        var_item_set_flags(spin, VarItemFlagMaxIsInf);
        var_item_set_value(spin, 10);
        EXPECT_EQ(text(spin), "10");
        EXPECT_TRUE(changes.empty());

        // Ok on the focused spinbox: edit mode; Up steps with a callback each; at max nothing
        EXPECT_EQ(list->edited, nullptr);
        EXPECT_TRUE(press(list, InputKeyOk));
        EXPECT_EQ(list->edited, spin->editor);
        EXPECT_TRUE(lv_obj_has_state(&spin->editor->base, LV_STATE_EDITED));
        EXPECT_FALSE(lv_obj_has_state(&spin->base, LV_STATE_FOCUSED));
        EXPECT_TRUE(lv_obj_has_state(spin->cursor, LV_STATE_EDITED));
        EXPECT_TRUE(press(list, InputKeyUp));
        EXPECT_EQ(text(spin), "∞");
        EXPECT_TRUE(disabled(spin->editor->arrow_right));
        EXPECT_TRUE(press(list, InputKeyUp)); // at max: no change, no callback
        EXPECT_EQ(var_item_get_value(spin), 11);
        EXPECT_EQ(changes, std::vector<int32_t>{11});
        EXPECT_TRUE(press(list, InputKeyDown));
        EXPECT_EQ(text(spin), "10");
        EXPECT_FALSE(press(list, InputKeyLeft));
        // Back leaves edit mode and calls the callback once more
        EXPECT_TRUE(press(list, InputKeyBack));
        EXPECT_EQ(list->edited, nullptr);
        EXPECT_TRUE(lv_obj_has_state(&spin->base, LV_STATE_FOCUSED));
        EXPECT_FALSE(lv_obj_has_state(spin->cursor, LV_STATE_EDITED));
        EXPECT_EQ(changes, (std::vector<int32_t>{11, 10, 10}));
        // not editing: Back goes on to the layer's callbacks, Up moves the focus
        EXPECT_FALSE(press(list, InputKeyBack));
        EXPECT_TRUE(press(list, InputKeyUp));
        EXPECT_EQ(lv_group_get_focused(list->group), &time->base);
        // Ok enters and Ok leaves edit mode, without a callback
        changes.clear();
        EXPECT_TRUE(press(list, InputKeyOk));
        EXPECT_EQ(list->edited, time->editor);
        EXPECT_TRUE(press(list, InputKeyStart));
        EXPECT_EQ(list->edited, nullptr);
        EXPECT_TRUE(changes.empty());

        var_item_list_free(list);
        gui_unlock(gui);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}


// Both displays' themes: on the back display the selected item is inverted, and while it is
// edited its editor is instead; on the front the arrows are the small triangles, the selected
// item's cursor is white and turns grey while the item is edited, the other's is transparent.
TEST(VarItemList, Themes) {
    auto r = gui_board::boot([](Gui* gui) {
        gui_lock(gui);
        GuiLayer* layer = gui_get_layer(gui, GuiLayerIdMain);
        VarItemList* back = var_item_list_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
        VarItem* b1 = var_item_list_add_switch(back, "One", nullptr, nullptr);
        VarItem* b2 = var_item_list_add_switch(back, "Two", nullptr, nullptr);
        EXPECT_EQ(lv_obj_get_style_bg_opa(&b1->base, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_NE(lv_obj_get_style_bg_opa(&b2->base, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_NE(lv_obj_get_style_bg_opa(&b1->editor->base, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_TRUE(press(back, InputKeyOk));
        EXPECT_NE(lv_obj_get_style_bg_opa(&b1->base, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(lv_obj_get_style_bg_opa(&b1->editor->base, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(hex(lv_obj_get_style_text_color(&b1->editor->base, LV_PART_MAIN)), 0x000000u);

        VarItemList* front = var_item_list_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
        VarItem* f1 = var_item_list_add_switch(front, "One", nullptr, nullptr);
        VarItem* f2 = var_item_list_add_switch(front, "Two", nullptr, nullptr);
        EXPECT_EQ(lv_obj_get_scroll_snap_y(&var_item_list_get_base(front)->base), LV_SCROLL_SNAP_CENTER);
        EXPECT_STREQ(lv_label_get_text(f1->editor->arrow_left), "◃");
        EXPECT_STREQ(lv_label_get_text(f1->editor->arrow_right), "▹");
        EXPECT_EQ(lv_obj_get_style_text_opa(f1->cursor, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(hex(lv_obj_get_style_text_color(f1->cursor, LV_PART_MAIN)), 0xFFFFFFu);
        EXPECT_EQ(lv_obj_get_style_text_opa(f2->cursor, LV_PART_MAIN), LV_OPA_TRANSP);
        EXPECT_TRUE(press(front, InputKeyOk));
        EXPECT_EQ(hex(lv_obj_get_style_text_color(f1->cursor, LV_PART_MAIN)), 0x666666u);
        EXPECT_EQ(lv_obj_get_style_text_opa(f1->cursor, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(hex(lv_obj_get_style_text_color(&f1->editor->base, LV_PART_MAIN)), 0xFFFFFFu);

        var_item_list_free(back);
        var_item_list_free(front);
        gui_unlock(gui);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

namespace {

// Lets the GUI redraw what changed, then compares the back display's frame with the reference.
void expect_back_frame(Gui* gui, const std::string& name) {
    gui_unlock(gui);
    tovu_delay_ms(100);
    gui_lock(gui);
    widget_test::expect_frame(gui_display_get_frame_buffer(gui, GuiDisplayIdBack), 160, 80,
                              LV_COLOR_FORMAT_L8, name);
}

} // namespace

// A menu (icons, a sub-label on the selected item) and a variable list in edit mode on the back
// display, compared with their reference pictures.
TEST(VarItemList, Screenshots) {
    auto r = gui_board::boot([](Gui* gui) {
        gui_lock(gui);
        Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack);
        Menu* menu = menu_alloc(root);
        menu_add_item(menu, "Timer", "25 m", &I_load_error_9x9, 0, nullptr, nullptr);
        menu_add_item(menu, "Settings", "", &I_load_error_9x9, 1, nullptr, nullptr);
        menu_add_item(menu, "About", nullptr, &I_load_error_9x9, 2, nullptr, nullptr);
        expect_back_frame(gui, "back_menu");
        menu_free(menu);

        VarItemList* list = var_item_list_alloc(root);
        VarItem* work = var_item_list_add_timebox(list, "Work", 5, 180, 5, nullptr, nullptr);
        var_item_set_value(work, 95);
        var_item_list_add_spinbox(list, "Rounds", nullptr, 1, 12, 1, nullptr, nullptr);
        var_item_list_add_switch(list, "Sound", nullptr, nullptr);
        EXPECT_TRUE(press(list, InputKeyUp));
        EXPECT_TRUE(press(list, InputKeyOk)); // edits "Rounds"
        expect_back_frame(gui, "back_var_item_list");
        var_item_list_free(list);
        gui_unlock(gui);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

namespace {

int backs_passed = 0;
bool count_back(const InputEvent* e, void*) {
    if (e->type == InputTypeShort && e->key == InputKeyBack) {
        backs_passed++;
    }
    return false;
}

// Acts on the board's controls through the bench and waits until `done` holds (at most 2 s).
template <typename Done>
void act(const char* line, Done done) {
    EXPECT_EQ(gui_board::bench(line), "ok") << line;
    for (int i = 0; i < 200 && !done(); i++) {
        tovu_delay_ms(10);
    }
    EXPECT_TRUE(done()) << line;
}

} // namespace

// The board's controls through the input service and the GUI's routing: the encoder moves the
// focus and steps the edited value, Ok enters edit mode, Back leaves it with a callback and
// otherwise reaches the layer's callbacks.
TEST(VarItemList, KeysThroughTheGuiRouting) {
    auto r = gui_board::boot([](Gui* gui) {
        static VarItemList* list;
        static VarItem* rounds;
        gui_lock(gui);
        GuiLayer* layer = gui_get_layer(gui, GuiLayerIdMain);
        list = var_item_list_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
        var_item_list_add_switch(list, "Sound", nullptr, nullptr);
        rounds = var_item_list_add_spinbox(list, "Rounds", nullptr, 1, 12, 1, record, &changes);
        gui_layer_add_input_callback(layer, count_back, nullptr);
        changes.clear();
        gui_unlock(gui);
        auto locked = [gui](auto f) {
            gui_lock(gui);
            bool v = f();
            gui_unlock(gui);
            return v;
        };
        act("encoder +1", [&] { return locked([] { return lv_group_get_focused(list->group) == &rounds->base; }); });
        act("button ok click", [&] { return locked([] { return list->edited == rounds->editor; }); });
        act("encoder +1", [&] { return locked([] { return var_item_get_value(rounds) == 2; }); });
        act("button back click", [&] { return locked([] { return list->edited == nullptr; }); });
        tovu_delay_ms(50);
        EXPECT_EQ(backs_passed, 0); // consumed while editing
        act("button back click", [] { return backs_passed == 1; });
        EXPECT_EQ(changes, (std::vector<int32_t>{2, 2}));
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}
