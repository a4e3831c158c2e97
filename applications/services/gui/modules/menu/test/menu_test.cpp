// The menu: its classes, focus moved by Short Up and Down without wrap-around, Ok and Start
// calling the focused item's callback (consumed also without one), the sub-label and arrow
// variants with the parts following the item's focus, and the contract checks.
#include "menu_i.h"

#include "assets_icons.h"
#include "firmware_test.h"
#include "widget_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dolv::test::expect_halts;
using dolv::test::HaltCase;
using dolv::test::run_firmware;

namespace {

// Drives a menu on a test display by sending key events in at the top of the widget tree, then
// reads back the group's focus, the label texts, the object states and the scroll position. Tests
// that need a display pass their body to run_firmware and look only at the exit code and output it
// returns, so the bodies capture nothing and share data through statics and globals. Item
// callbacks append to one global list, which a test clears before the presses it wants to count.
// The class descriptors are constants and are compared directly, without a display.
constexpr InputEvent event(InputKey key, InputType type) { return InputEvent{key, type, 0, 1}; }

// Each call runs widget_test::start(), so a test body gets here at most once, directly or through
// back_root, and keeps what it was given.
lvtest::Display* back_display() { return &widget_test::start()->back; }

Widget* back_root() { return widget_test::root(*back_display()); }

// Looks the item up by its place in the focus group, which is the order of adding and not the
// index handed to menu_add_item. The cast holds because the lv_obj_t is the first member of
// MenuItem.
MenuItem* item_at(Menu* menu, uint32_t position) {
    return reinterpret_cast<MenuItem*>(lv_group_get_obj_by_index(menu->group, position));
}

// A null text becomes an empty string, because building a std::string from a null pointer is
// undefined.
std::string text(lv_obj_t* label) {
    const char* t = lv_label_get_text(label);
    return t == nullptr ? std::string() : std::string(t);
}

// One entry per callback call, in call order, written as index, colon, context: an item added with
// index 30 and context "c" leaves "30:c".
std::vector<std::string> fired;
// The context must point to a terminated string, so items using this callback are added with a
// char array as their context.
void record(uint32_t index, void* context) {
    fired.push_back(std::to_string(index) + ":" + static_cast<const char*>(context));
}

// Sends a Short key event to the tree above the menu, as the GUI service does for a layer.
bool press(Widget* top, InputKey key, InputType type = InputTypeShort) {
    const InputEvent e = event(key, type);
    // The result tells whether anything in the tree consumed the event.
    return widget_input(top, &e);
}

} // namespace

TEST(Menu, Classes) {
    // One expected class descriptor; the loop below compares it field by field with the real one.
    struct Row {
        const lv_obj_class_t* object_class;
        const lv_obj_class_t* base;
        const char* name;
        int32_t width;
        int32_t height;
    };
    const Row rows[] = {
        {&menu_lvgl_class, &widget_lvgl_class, "widget-menu", LV_PCT(100), LV_PCT(100)},
        {&menu_item_lvgl_class, &lv_obj_class, "menu-item", LV_PCT(100), LV_SIZE_CONTENT},
        {&menu_icon_lvgl_class, &lv_image_class, "menu-icon", LV_SIZE_CONTENT, LV_SIZE_CONTENT},
        {&menu_sublabel_lvgl_class, &lv_label_class, "menu-sublabel", LV_SIZE_CONTENT,
         LV_SIZE_CONTENT},
        {&menu_arrow_lvgl_class, &lv_label_class, "menu-arrow", LV_SIZE_CONTENT, LV_SIZE_CONTENT},
    };
    for (const Row& row : rows) {
        // Adds the class name to a failure message, since the expectations in the loop are the
        // same lines for all five rows.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.object_class->base_class, row.base);
        EXPECT_STREQ(row.object_class->name, row.name);
        EXPECT_EQ(row.object_class->width_def, row.width);
        EXPECT_EQ(row.object_class->height_def, row.height);
        // FALSE is a value of its own here, distinct from INHERIT, which would ask the base class.
        // With group_def FALSE a new object does not join the library's default group, so the
        // menu's own group stays the one that holds the items.
        EXPECT_EQ(row.object_class->editable, LV_OBJ_CLASS_EDITABLE_FALSE);
        EXPECT_EQ(row.object_class->group_def, LV_OBJ_CLASS_GROUP_DEF_FALSE);
        EXPECT_EQ(row.object_class->theme_inheritable, LV_OBJ_CLASS_THEME_INHERITABLE_FALSE);
    }
}

TEST(Menu, FocusStopsAtTheEndsAndOkFiresTheFocusedItem) {
    auto r = run_firmware([] {
        Widget* top = widget_alloc(back_root());
        Menu* menu = menu_alloc(top);
        // lv_obj_check_type compares the exact class, so an object of the base widget class would
        // not pass.
        EXPECT_TRUE(lv_obj_check_type(&menu->base.base, &menu_lvgl_class));
        // Without this setting the library would move the focus from the last item to the first,
        // and the end checks below would fail.
        EXPECT_FALSE(lv_group_get_wrap(menu->group));

        // with no items the keys are still consumed and nothing happens
        fired.clear();
        EXPECT_TRUE(press(top, InputKeyOk));
        EXPECT_TRUE(press(top, InputKeyUp));
        EXPECT_TRUE(fired.empty());

        static char a[] = "a", b[] = "b", c[] = "c";
        // The indexes 10, 20 and 30 differ from the positions 0, 1 and 2, so the entries in the
        // list show that a callback gets the index of its item and not its position.
        menu_add_item(menu, "First", nullptr, &I_load_error_9x9, 10, record, a);
        menu_add_item(menu, "Second", nullptr, &I_load_error_9x9, 20, record, b);
        menu_add_item(menu, "Third", nullptr, &I_load_error_9x9, 30, record, c);
        // the first item added is focused
        EXPECT_EQ(lv_group_get_focused(menu->group), &item_at(menu, 0)->base);

        // Up goes to the next item: two presses take the focus from position 0 over 1 to 2, the
        // last.
        EXPECT_TRUE(press(top, InputKeyUp));
        EXPECT_TRUE(press(top, InputKeyUp));
        EXPECT_EQ(lv_group_get_focused(menu->group), &item_at(menu, 2)->base);
        // The key counts as consumed even when the focus has nowhere to go.
        EXPECT_TRUE(press(top, InputKeyUp)); // no wrap-around
        EXPECT_EQ(lv_group_get_focused(menu->group), &item_at(menu, 2)->base);
        // From here the trace is: Ok on position 2 fires "30:c", Down moves to 1 and Start fires
        // "20:b", Down moves to 0, the next Down changes nothing, and Ok fires "10:a".
        EXPECT_TRUE(press(top, InputKeyOk));
        EXPECT_TRUE(press(top, InputKeyDown));
        EXPECT_TRUE(press(top, InputKeyStart));
        EXPECT_TRUE(press(top, InputKeyDown));
        EXPECT_TRUE(press(top, InputKeyDown)); // stays on the first
        EXPECT_TRUE(press(top, InputKeyOk));
        EXPECT_EQ(fired, (std::vector<std::string>{"30:c", "20:b", "10:a"}));

        // only Short Up, Down, Ok and Start are the menu's: the rest goes on (here nobody takes
        // it: the widget's scrollbar is off)
        fired.clear();
        const InputKey others[] = {InputKeyBack, InputKeyLeft, InputKeyRight};
        for (InputKey key : others) {
            EXPECT_FALSE(press(top, key)) << key;
        }
        // The same physical keys in any type but Short are left alone, so holding Ok or Up neither
        // fires an item nor moves the focus.
        const InputType types[] = {InputTypePress, InputTypeRelease, InputTypeLong,
                                   InputTypeRepeat};
        for (InputType type : types) {
            EXPECT_FALSE(press(top, InputKeyOk, type)) << type;
            EXPECT_FALSE(press(top, InputKeyUp, type)) << type;
        }
        EXPECT_TRUE(fired.empty());
        // The last two Down presses left the focus on position 0, and none of the ignored events
        // has moved it since.
        EXPECT_EQ(lv_group_get_focused(menu->group), &item_at(menu, 0)->base);

        // Takes the position 1, not the index 20, and moves the focus without calling the item's
        // callback.
        menu_set_selected_item_index(menu, 1);
        EXPECT_EQ(lv_group_get_focused(menu->group), &item_at(menu, 1)->base);
        EXPECT_TRUE(press(top, InputKeyOk));
        // The list was empty before this press, so the comparison also proves that the callback
        // ran exactly once.
        EXPECT_EQ(fired, std::vector<std::string>{"20:b"});

        widget_free(top); // the menu's destructor deletes its group
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(Menu, OkWithoutCallbackIsConsumed) {
    auto r = run_firmware([] {
        Widget* top = widget_alloc(back_root());
        Menu* menu = menu_alloc(top);
        // a feed after the menu would see what the menu does not consume
        static int passed = 0;
        // Created after the menu under the same parent, so it is a later sibling in the tree.
        Widget* after = widget_alloc(top);
        // Counts each event it is offered but returns false, so it consumes nothing: a true result
        // from press can only come from the menu. The lambda has no captures, which is why the
        // counter is static.
        widget_set_input_feed_callback(after, [](Widget*, const InputEvent*) {
            passed++;
            return false;
        });
        menu_add_item(menu, "Plain", "sub", &I_load_error_9x9, 1, nullptr, nullptr);
        passed = 0;
        EXPECT_TRUE(press(top, InputKeyOk));
        EXPECT_TRUE(press(top, InputKeyStart));
        // the menu consumed them; the sibling is still offered them, as every sibling is
        EXPECT_EQ(passed, 2);
        // Deletes the menu alone, while its parent and its sibling still exist.
        menu_free(menu);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(Menu, SubLabelAndArrowVariants) {
    auto r = run_firmware([] {
        Menu* menu = menu_alloc(back_root());
        menu_add_item(menu, "With", "Sub", &I_load_error_9x9, 0, nullptr, nullptr);
        menu_add_item(menu, "Empty", "", &I_load_error_9x9, 1, nullptr, nullptr);
        menu_add_item(menu, "None", nullptr, &I_load_error_9x9, 2, nullptr, nullptr);
        struct Expect {
            const char* label;
            const char* sub_label;
            const char* arrow;
        };
        // An empty sub-label and a null one both read back as "", so the arrow is what tells them
        // apart: ">" for the empty one, nothing for null.
        const Expect expected[] = {{"With", "Sub", ">"}, {"Empty", "", ">"}, {"None", "", ""}};
        for (uint32_t i = 0; i < 3; i++) {
            MenuItem* item = item_at(menu, i);
            SCOPED_TRACE(expected[i].label);
            EXPECT_EQ(text(item->label), expected[i].label);
            EXPECT_EQ(text(item->sub_label), expected[i].sub_label);
            EXPECT_EQ(text(item->arrow), expected[i].arrow);
            // The items were added with the indexes 0, 1 and 2, so index and position agree in
            // this test.
            EXPECT_EQ(item->index, i);
            // Compares addresses: the image keeps the pointer to the descriptor it was given.
            EXPECT_EQ(lv_image_get_src(item->icon), &I_load_error_9x9);
            // parts in order, of their classes
            EXPECT_EQ(lv_obj_get_child(&item->base, 0), item->icon);
            EXPECT_EQ(lv_obj_get_child(&item->base, 1), item->label);
            EXPECT_EQ(lv_obj_get_child(&item->base, 2), item->sub_label);
            EXPECT_EQ(lv_obj_get_child(&item->base, 3), item->arrow);
            EXPECT_TRUE(lv_obj_check_type(item->icon, &menu_icon_lvgl_class));
            EXPECT_TRUE(lv_obj_check_type(item->label, &lv_label_class));
            EXPECT_TRUE(lv_obj_check_type(item->sub_label, &menu_sublabel_lvgl_class));
            EXPECT_TRUE(lv_obj_check_type(item->arrow, &menu_arrow_lvgl_class));
            EXPECT_EQ(lv_label_get_long_mode(item->sub_label), LV_LABEL_LONG_CLIP);
            // On focus the library scrolls such an object into view within its parent; the item is
            // not scrollable, so its own content stays put.
            EXPECT_TRUE(lv_obj_has_flag(&item->base, LV_OBJ_FLAG_SCROLL_ON_FOCUS));
            EXPECT_FALSE(lv_obj_has_flag(&item->base, LV_OBJ_FLAG_SCROLLABLE));
        }

        // icon, sub-label and arrow carry the focused state with their item only
        auto parts_focused = [](MenuItem* item) {
            // The state is set on each part separately, so all three are asked and not just the
            // item.
            return lv_obj_has_state(item->icon, LV_STATE_FOCUSED) &&
                   lv_obj_has_state(item->sub_label, LV_STATE_FOCUSED) &&
                   lv_obj_has_state(item->arrow, LV_STATE_FOCUSED);
        };
        // Not the negation of parts_focused: all three parts must be without the state, so an item
        // with mixed parts fails both checks.
        auto parts_plain = [](MenuItem* item) {
            return !lv_obj_has_state(item->icon, LV_STATE_FOCUSED) &&
                   !lv_obj_has_state(item->sub_label, LV_STATE_FOCUSED) &&
                   !lv_obj_has_state(item->arrow, LV_STATE_FOCUSED);
        };
        EXPECT_TRUE(parts_focused(item_at(menu, 0)));
        EXPECT_TRUE(parts_plain(item_at(menu, 1)));
        // Enters the event at the menu itself instead of at a parent. The focus moves from
        // position 0 to 1, so the first item's parts must lose the state and the second's gain it.
        EXPECT_TRUE(press(menu_get_base(menu), InputKeyUp));
        EXPECT_TRUE(parts_plain(item_at(menu, 0)));
        EXPECT_TRUE(parts_focused(item_at(menu, 1)));
        EXPECT_TRUE(parts_plain(item_at(menu, 2)));
        menu_free(menu);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(Menu, ScrollsImmediatelyToTheFocusedItem) {
    auto r = run_firmware([] {
        lvtest::Display* d = back_display();
        // Placed directly under the screen, so the menu's 100 % height is that of the screen.
        Menu* menu = menu_alloc(reinterpret_cast<Widget*>(d->screen()));
        // There must be enough items to overflow the menu, otherwise nothing would have to scroll.
        for (uint32_t i = 0; i < 12; i++) {
            menu_add_item(menu, "Item", nullptr, &I_load_error_9x9, i, nullptr, nullptr);
        }
        // Gives the items their sizes and positions before the focus is moved.
        lv_obj_update_layout(&menu->base.base);
        menu_set_selected_item_index(menu, 11);
        // the scroll takes no time: the animation timer's next pass, well before the shortest
        // animated scroll would be halfway, brings the last item into view
        lvtest::now_ms += 40;
        lv_timer_handler();
        lv_obj_update_layout(&menu->base.base);
        lv_area_t menu_area;
        lv_area_t item_area;
        lv_obj_get_coords(&menu->base.base, &menu_area);
        lv_obj_get_coords(&item_at(menu, 11)->base, &item_area);
        // A positive offset shows that the menu really scrolled. The two edge checks then require
        // the whole item inside the menu: bottom not below the menu's bottom, top not above its
        // top.
        EXPECT_GT(lv_obj_get_scroll_y(&menu->base.base), 0);
        EXPECT_LE(item_area.y2, menu_area.y2);
        EXPECT_GE(item_area.y1, menu_area.y1);
        menu_free(menu);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

namespace {
// Holds the menu between the steps of a halt case, whose body is a lambda without captures; each
// case that uses it assigns it first.
Menu* halt_menu;
} // namespace

TEST(Menu, ContractChecks) {
    // A row holds a title, the body to run and the text expected from the halt. That text is the
    // same for each row, so a row breaks just one rule and keeps its other arguments valid;
    // otherwise it could pass because of a different check.
    static const HaltCase cases[] = {
        {"null parent", [] { menu_alloc(nullptr); }, "tovu_check failed"},
        {"null menu", [] { menu_add_item(nullptr, "a", nullptr, &I_load_error_9x9, 0, nullptr, nullptr); },
         "tovu_check failed"},
        {"null label",
         [] {
             halt_menu = menu_alloc(back_root());
             menu_add_item(halt_menu, nullptr, nullptr, &I_load_error_9x9, 0, nullptr, nullptr);
         },
         "tovu_check failed"},
        {"null icon",
         [] {
             halt_menu = menu_alloc(back_root());
             menu_add_item(halt_menu, "a", nullptr, nullptr, 0, nullptr, nullptr);
         },
         "tovu_check failed"},
        {"selected past the items",
         [] {
             halt_menu = menu_alloc(back_root());
             menu_add_item(halt_menu, "a", nullptr, &I_load_error_9x9, 0, nullptr, nullptr);
             // With one item the only valid position is 0, so 1 is the smallest that must halt.
             menu_set_selected_item_index(halt_menu, 1);
         },
         "tovu_check failed"},
        {"selected in an empty menu",
         [] { menu_set_selected_item_index(menu_alloc(back_root()), 0); }, "tovu_check failed"},
        {"null menu to free", [] { menu_free(nullptr); }, "tovu_check failed"},
    };
    expect_halts(cases);
}
