// The submenu: focus moved by Short Up and Down without wrap-around, Ok and Start calling the
// focused item's callback (consumed also without one), the cursor following the item's focus,
// the copied label, and the contract checks.
#include "submenu_i.h"

#include "firmware_test.h"
#include "widget_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dolv::test::expect_halts;
using dolv::test::HaltCase;
using dolv::test::run_firmware;

namespace {

Widget* back_root() { return widget_test::root(widget_test::start()->back); }

// Position counts the order of adding from 0 and is unrelated to the index handed to the callback:
// below, positions 0, 1 and 2 carry 7, 8 and 9.
SubmenuItem* item_at(Submenu* submenu, uint32_t position) {
    return reinterpret_cast<SubmenuItem*>(lv_group_get_obj_by_index(submenu->group, position));
}

// Sends the event through the parent widget, not straight to the submenu, so the routing down to
// its input feed is exercised too. True means the event was consumed.
bool press(Widget* top, InputKey key, InputType type = InputTypeShort) {
    const InputEvent e{key, type, 0, 1};
    return widget_input(top, &e);
}

// Global because the callback is a plain function pointer and cannot capture. Its address doubles
// as the context, which lets record check that the context arrives unchanged.
std::vector<uint32_t> fired;
void record(uint32_t index, void* context) {
    EXPECT_EQ(context, &fired);
    fired.push_back(index);
}

} // namespace

TEST(Submenu, FocusCallbacksAndCursor) {
    auto r = run_firmware([] {
        Widget* top = widget_alloc(back_root());
        Submenu* submenu = submenu_alloc(top);
        EXPECT_TRUE(lv_obj_check_type(&submenu->base.base, &submenu_lvgl_class));
        EXPECT_TRUE(press(top, InputKeyOk)); // no items: consumed, nothing happens

        // An array and not a literal, so that it can be overwritten after the call.
        char label[] = "Wi-Fi";
        submenu_add_item(submenu, label, 7, record, &fired);
        label[0] = 'X'; // copied
        submenu_add_item(submenu, "Without callback", 8, nullptr, nullptr);
        submenu_add_item(submenu, "Sound", 9, record, &fired);
        EXPECT_STREQ(lv_label_get_text(item_at(submenu, 0)->label), "Wi-Fi");
        EXPECT_EQ(lv_label_get_long_mode(item_at(submenu, 0)->label), LV_LABEL_LONG_WRAP);
        for (uint32_t i = 0; i < 3; i++) {
            SubmenuItem* item = item_at(submenu, i);
            EXPECT_TRUE(lv_obj_check_type(&item->base, &submenu_item_lvgl_class));
            EXPECT_TRUE(lv_obj_check_type(item->cursor, &submenu_cursor_lvgl_class));
            EXPECT_EQ(lv_obj_get_child(&item->base, 0), item->cursor);
            EXPECT_STREQ(lv_label_get_text(item->cursor), "▹");
        }
        // Reads the cursors' own state, not the items', in order of position.
        auto cursors_focused = [&] {
            std::vector<bool> v;
            for (uint32_t i = 0; i < 3; i++) {
                v.push_back(lv_obj_has_state(item_at(submenu, i)->cursor, LV_STATE_FOCUSED));
            }
            return v;
        };
        // The first item took the focus when it was added, without a key press.
        EXPECT_EQ(cursors_focused(), (std::vector<bool>{true, false, false}));

        // Trace by position: Ok on 0 records 7, Ok on 1 has no callback, Start on 2 records 9, and
        // the last Ok, back on 0, records 7. With wrap-around the third Up would land on 0 and
        // Start would record 7 instead of 9.
        fired.clear();
        EXPECT_TRUE(press(top, InputKeyOk));
        EXPECT_TRUE(press(top, InputKeyUp));
        EXPECT_EQ(cursors_focused(), (std::vector<bool>{false, true, false}));
        EXPECT_TRUE(press(top, InputKeyOk)); // no callback: consumed, nothing happens
        EXPECT_TRUE(press(top, InputKeyUp));
        EXPECT_TRUE(press(top, InputKeyUp)); // stays on the last
        EXPECT_TRUE(press(top, InputKeyStart));
        EXPECT_TRUE(press(top, InputKeyDown));
        EXPECT_TRUE(press(top, InputKeyDown));
        EXPECT_TRUE(press(top, InputKeyDown)); // stays on the first
        EXPECT_TRUE(press(top, InputKeyOk));
        EXPECT_EQ(fired, (std::vector<uint32_t>{7, 9, 7}));

        // other keys and types are passed on
        EXPECT_FALSE(press(top, InputKeyBack));
        EXPECT_FALSE(press(top, InputKeyRight));
        // Ok and Up again, now with other types: the key alone does not decide whether an event is
        // consumed.
        EXPECT_FALSE(press(top, InputKeyOk, InputTypeLong));
        EXPECT_FALSE(press(top, InputKeyUp, InputTypeRepeat));
        // Still the three calls from before, so the events passed on did not reach a callback
        // either.
        EXPECT_EQ(fired.size(), 3u);
        // Frees only the parent; the submenu is its child and goes with it.
        widget_free(top);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(Submenu, ContractChecks) {
    // The null label case passes a real submenu, because the submenu is checked first and would
    // otherwise cause the halt itself.
    static const HaltCase cases[] = {
        {"null parent", [] { submenu_alloc(nullptr); }, "tovu_check failed"},
        {"null submenu", [] { submenu_add_item(nullptr, "a", 0, nullptr, nullptr); },
         "tovu_check failed"},
        {"null label", [] { submenu_add_item(submenu_alloc(back_root()), nullptr, 0, nullptr, nullptr); },
         "tovu_check failed"},
        {"null submenu to free", [] { submenu_free(nullptr); }, "tovu_check failed"},
    };
    expect_halts(cases);
}
