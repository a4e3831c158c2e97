// The widget base on both displays of the device: the class, the path of a key event through a
// widget tree (hidden widgets, feeds before children, every sibling offered), the default
// scrolling rule, the style setters and the contract checks.
#include "widget.h"
#include "gui.h" // its declarations keep compiling beside the widget's

#include "firmware_test.h"
#include "lvgl_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dolv::test::expect_halts;
using dolv::test::HaltCase;
using dolv::test::run_firmware;

namespace {

constexpr InputEvent event(InputKey key, InputType type) { return InputEvent{key, type, 0, 1}; }

struct Displays {
    lvtest::Display front;
    lvtest::Display back;
};

Displays* start() {
    static Displays d;
    lvtest::start(&d.front, &d.back);
    return &d;
}

// The cast changes only the pointer type and creates no widget. The result serves here as the
// parent handed to widget_alloc.
Widget* root(const lvtest::Display& d) { return reinterpret_cast<Widget*>(d.screen()); }

// Feeds that record which widget saw the event, and answer as the widget's user data says.
std::vector<std::string> seen;
// The user data must hold a name before an event arrives, because a string is built from it
// unchecked; named() sets it before it installs the feed.
bool feed_consume(Widget* w, const InputEvent*) {
    seen.push_back(static_cast<const char*>(lv_obj_get_user_data(&w->base)));
    return true;
}
bool feed_pass(Widget* w, const InputEvent*) {
    seen.push_back(static_cast<const char*>(lv_obj_get_user_data(&w->base)));
    return false;
}
// LVGL keeps the pointer and not the text, so the name must outlive the widget; the tests pass
// string literals. A null feed leaves the widget without a callback, so it never shows up in
// `seen`.
Widget* named(Widget* parent, const char* name, WidgetInputFeedCallback feed) {
    Widget* w = widget_alloc(parent);
    lv_obj_set_user_data(&w->base, const_cast<char*>(name));
    widget_set_input_feed_callback(w, feed);
    return w;
}

// A class derived from the widget's, as widget modules make them.
struct Derived {
    // Must stay the first member: the same address is used as lv_obj_t*, Widget* and Derived*.
    Widget widget;
    int value;
};
std::vector<std::string> ctor_trace;
// LVGL runs constructors from the base class to the derived one, so the scrollbar mode read here
// shows whether the widget's own constructor has already switched the bar off.
void derived_ctor(const lv_obj_class_t*, lv_obj_t* obj) {
    ctor_trace.push_back(lv_obj_get_scrollbar_mode(obj) == LV_SCROLLBAR_MODE_OFF ? "derived, bar off"
                                                                                 : "derived, bar on");
}
// The initialisers are positional and follow the field order of lv_obj_class_t. The instance size
// has to be sizeof(Derived), since LVGL allocates that many bytes; the size of a plain Widget
// would leave `value` outside the object.
const lv_obj_class_t derived_class = {&widget_lvgl_class, derived_ctor, nullptr, nullptr, nullptr,
                                      "derived", 0, 0, LV_OBJ_CLASS_EDITABLE_FALSE,
                                      LV_OBJ_CLASS_GROUP_DEF_FALSE, sizeof(Derived), 0};

} // namespace

TEST(Widget, ClassAndDerivedClasses) {
    auto r = run_firmware([] {
        Displays* d = start();
        EXPECT_STREQ(widget_lvgl_class.name, "widget");
        EXPECT_EQ(widget_lvgl_class.base_class, &lv_obj_class);

        Widget* w = widget_alloc(root(d->back));
        EXPECT_TRUE(lv_obj_check_type(&w->base, &widget_lvgl_class));
        EXPECT_EQ(lv_obj_get_scrollbar_mode(&w->base), LV_SCROLLBAR_MODE_OFF);
        EXPECT_EQ(w->input_feed_callback, nullptr);
        // 100 % of the parent each way
        EXPECT_EQ(widget_get_width(w), 160);
        EXPECT_EQ(widget_get_height(w), 80);
        // Percentages refer to the parent and plain numbers are pixels: 50 % of the 160 wide
        // screen gives 80, while the height becomes exactly 20.
        widget_set_size(w, LV_PCT(50), 20);
        EXPECT_EQ(widget_get_width(w), 80);
        EXPECT_EQ(widget_get_height(w), 20);

        // the base constructor runs first; a derived object is fed like any widget
        lv_obj_t* obj = lv_obj_class_create_obj(&derived_class, d->front.screen());
        // The constructors run in this call; lv_obj_class_create_obj only allocates the object and
        // links it to its parent. The trace therefore gets its single entry here.
        lv_obj_class_init_obj(obj);
        EXPECT_EQ(ctor_trace, std::vector<std::string>{"derived, bar off"});
        Widget* derived = reinterpret_cast<Widget*>(obj);
        lv_obj_set_user_data(obj, const_cast<char*>("derived"));
        widget_set_input_feed_callback(derived, feed_consume);
        Widget* parent = widget_alloc(root(d->front));
        // The object was created directly on the screen. Moving it under `parent` puts it on the
        // path of the event sent below and makes it go when `parent` is freed.
        lv_obj_set_parent(obj, &parent->base);
        const InputEvent ok = event(InputKeyOk, InputTypeShort);
        seen.clear();
        EXPECT_TRUE(widget_input(parent, &ok));
        EXPECT_EQ(seen, std::vector<std::string>{"derived"});

        widget_free(parent); // with its children
        // `obj` dangles by now, but lv_obj_is_valid only searches the displays' object trees for
        // the address and does not read through it.
        EXPECT_FALSE(lv_obj_is_valid(obj));
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// One tree serves the whole test, and each step builds on the callbacks left by the step before,
// so reordering the steps changes the expected traces. `seen` is cleared before each trace that is
// compared.
TEST(Widget, InputPath) {
    auto r = run_firmware([] {
        Displays* d = start();
        const InputEvent ok = event(InputKeyOk, InputTypeShort);
        Widget* top = named(root(d->back), "top", nullptr);

        // both siblings are called although the first consumes; plain objects are skipped
        Widget* a = named(top, "a", feed_consume);
        // Created between a and b so that the walk over the children has to get past an object
        // that is not a widget to reach b.
        lv_obj_t* plain = lv_obj_create(&top->base);
        lv_label_create(plain);
        Widget* b = named(top, "b", feed_consume);
        seen.clear();
        EXPECT_TRUE(widget_input(top, &ok));
        EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));

        // a consuming feed keeps the event from all children, even consuming ones
        widget_set_input_feed_callback(top, feed_consume);
        seen.clear();
        EXPECT_TRUE(widget_input(top, &ok));
        EXPECT_EQ(seen, std::vector<std::string>{"top"});

        // a feed that passes lets the children see it; children nest
        widget_set_input_feed_callback(top, feed_pass);
        Widget* a1 = named(a, "a1", feed_pass);
        widget_set_input_feed_callback(a, feed_pass);
        widget_set_input_feed_callback(b, nullptr);
        seen.clear();
        // Every feed called passes, so the result is false. b has no feed any more and leaves no
        // trace, while a1 is reached through its parent a.
        EXPECT_FALSE(widget_input(top, &ok));
        EXPECT_EQ(seen, (std::vector<std::string>{"top", "a", "a1"}));

        // hidden: neither the widget nor its children see anything
        widget_set_input_feed_callback(a1, feed_consume);
        seen.clear();
        // The control for the next step: with a visible, a1 consumes the event. The same call
        // returning false after a is hidden can then only come from the visibility.
        EXPECT_TRUE(widget_input(top, &ok));
        widget_set_visible(a, false);
        EXPECT_FALSE(widget_is_visible(a));
        seen.clear();
        EXPECT_FALSE(widget_input(top, &ok));
        EXPECT_EQ(seen, std::vector<std::string>{"top"});
        // Hiding also counts when the hidden widget is itself the target of the call, not just
        // when the walk reaches it from its parent.
        EXPECT_FALSE(widget_input(a, &ok));
        widget_set_visible(a, true);
        EXPECT_TRUE(widget_is_visible(a));
        EXPECT_TRUE(widget_input(top, &ok));

        // Null is tolerated by these two functions, whereas widget_set_visible and
        // widget_get_width halt on it, as the last test expects.
        EXPECT_FALSE(widget_input(nullptr, &ok));
        widget_set_input_feed_callback(nullptr, feed_pass); // no effect, no halt
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The default rule: Short Up and Down scroll by an eighth of the display's height, bounded by the
// content; nothing else counts, and nothing at all with the scrollbar off.
TEST(Widget, DefaultScrolling) {
    auto r = run_firmware([] {
        Displays* d = start();
        struct Case {
            lvtest::Display* display;
            int32_t step;
        };
        // The steps are an eighth of each height: 80 / 8 = 10 on the back display and 16 / 8 = 2
        // on the front one.
        for (Case c : {Case{&d->back, 10}, Case{&d->front, 2}}) {
            Widget* list = widget_alloc(root(*c.display));
            widget_set_padding(list, 0, 0, 0, 0);
            Widget* content = widget_alloc(list);
            widget_set_size(content, 20, 400); // far taller than the list
            // An offset of 30 is well clear of both ends, as 400 pixels of content face a list at
            // most 80 high, so a step either way is not cut short by the bounds.
            lv_obj_scroll_to_y(&list->base, 30, LV_ANIM_OFF);

            const InputEvent down = event(InputKeyDown, InputTypeShort);
            const InputEvent up = event(InputKeyUp, InputTypeShort);
            // off: nothing is consumed, nothing moves
            for (InputEvent e : {down, up}) {
                // The rule is called directly and then through widget_input, so that neither entry
                // may consume the event while the bar is off.
                EXPECT_FALSE(widget_input_feed_default(list, &e));
                EXPECT_FALSE(widget_input(list, &e));
            }
            EXPECT_EQ(lv_obj_get_scroll_y(&list->base), 30);

            widget_set_scrollbar_mode(list, WidgetScrollBarModeOn);
            EXPECT_TRUE(widget_input(list, &down));
            // Down lowers the offset, from 30 to 20 on the back display and to 28 on the front
            // one; Up then brings it back to 30.
            EXPECT_EQ(lv_obj_get_scroll_y(&list->base), 30 - c.step);
            EXPECT_TRUE(widget_input(list, &up));
            EXPECT_EQ(lv_obj_get_scroll_y(&list->base), 30);
            for (InputEvent e : {event(InputKeyDown, InputTypeLong), event(InputKeyDown, InputTypePress),
                                 event(InputKeyDown, InputTypeRepeat), event(InputKeyOk, InputTypeShort)}) {
                EXPECT_FALSE(widget_input(list, &e)) << e.key << " " << e.type;
            }
            EXPECT_EQ(lv_obj_get_scroll_y(&list->base), 30);
            // bounded: never before the start of the content
            lv_obj_scroll_to_y(&list->base, 0, LV_ANIM_OFF);
            // The key is still consumed at the bound although nothing can move, so the return
            // value does not tell whether the list scrolled.
            EXPECT_TRUE(widget_input(list, &down));
            EXPECT_EQ(lv_obj_get_scroll_y(&list->base), 0);
            widget_free(list);
        }
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(Widget, Styles) {
    auto r = run_firmware([] {
        Displays* d = start();
        Widget* w = widget_alloc(root(d->front));
        struct Case {
            float opacity;
            lv_opa_t opa;
        };
        // Opacity is scaled to 0..255 and the fraction dropped: 0.5 x 255 = 127.5 gives 127.
        for (Case c : {Case{0.0f, 0}, Case{0.5f, 127}, Case{1.0f, 255}}) {
            widget_set_background_color(w, Color{0x10, 0x20, 0x30}, c.opacity);
            EXPECT_EQ(lv_obj_get_style_bg_opa(&w->base, LV_PART_MAIN), c.opa) << c.opacity;
        }
        lv_color_t bg = lv_obj_get_style_bg_color(&w->base, LV_PART_MAIN);
        // The first value of the Color initialiser ends up in blue and the third in red.
        EXPECT_EQ(bg.blue, 0x10);
        EXPECT_EQ(bg.green, 0x20);
        EXPECT_EQ(bg.red, 0x30);
        // fully opaque and fully transparent on the frame itself
        widget_set_size(w, 72, 16);
        widget_set_padding(w, 1, 2, 3, 4);
        EXPECT_EQ(lv_obj_get_style_pad_left(&w->base, LV_PART_MAIN), 1);
        EXPECT_EQ(lv_obj_get_style_pad_right(&w->base, LV_PART_MAIN), 2);
        EXPECT_EQ(lv_obj_get_style_pad_top(&w->base, LV_PART_MAIN), 3);
        EXPECT_EQ(lv_obj_get_style_pad_bottom(&w->base, LV_PART_MAIN), 4);
        // The pixel examined below is the top left corner, which a border would cover.
        lv_obj_set_style_border_width(&w->base, 0, 0);
        // An opaque black screen gives the transparent case a known result: whatever shows through
        // the widget must read 0.
        lv_obj_set_style_bg_color(d->front.screen(), lv_color_black(), 0);
        lv_obj_set_style_bg_opa(d->front.screen(), LV_OPA_COVER, 0);
        widget_set_background_color(w, Color{0x10, 0x20, 0x30}, 1.0f);
        d->front.refresh();
        // Fatal on purpose, because the lines below index into the frame; the front display needs
        // 72 x 16 x 3 = 3456 bytes.
        ASSERT_EQ(d->front.frame.size(), 72u * 16u * 3u);
        // LVGL stores RGB888 pixels with blue first, so the bytes come in the same order as in the
        // initialiser.
        EXPECT_EQ(d->front.frame[0], 0x10);
        EXPECT_EQ(d->front.frame[1], 0x20);
        EXPECT_EQ(d->front.frame[2], 0x30);
        widget_set_background_color(w, Color{0x10, 0x20, 0x30}, 0.0f);
        d->front.refresh();
        EXPECT_EQ(d->front.frame[0], 0);
        EXPECT_EQ(d->front.frame[2], 0);

        widget_set_blend_mode(w, WidgetBlendModeAdditive);
        EXPECT_EQ(lv_obj_get_style_blend_mode(&w->base, LV_PART_MAIN), LV_BLEND_MODE_ADDITIVE);
        widget_set_align(w, AlignBottomRight);
        widget_set_size(w, 10, 4);
        // Offsets count from the aligned corner, and area coordinates are inclusive. The last
        // pixel of the display is (71, 15), so -1 and -2 put the widget's corner at (70, 13).
        widget_set_pos(w, -1, -2);
        lv_area_t a;
        // LVGL applies position changes lazily; without this call the coordinates read next could
        // still be the old ones.
        lv_obj_update_layout(&w->base);
        lv_obj_get_coords(&w->base, &a);
        EXPECT_EQ(a.x2, 70);
        EXPECT_EQ(a.y2, 13);
        // Replaces the vertical offset alone, which brings the bottom edge back to the display's
        // last row, 15.
        widget_set_pos_y(w, 0);
        lv_obj_update_layout(&w->base);
        lv_obj_get_coords(&w->base, &a);
        EXPECT_EQ(a.y2, 15);

        widget_set_ignore_layout(w, true);
        EXPECT_TRUE(lv_obj_has_flag(&w->base, LV_OBJ_FLAG_IGNORE_LAYOUT));
        widget_set_ignore_layout(w, false);
        EXPECT_FALSE(lv_obj_has_flag(&w->base, LV_OBJ_FLAG_IGNORE_LAYOUT));
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(Widget, ContractViolationsHalt) {
    // Static, so that the lambdas in the table can use it without a capture.
    static Widget* w;
    static const HaltCase cases[] = {
        {"null parent", [] { widget_alloc(nullptr); }, "tovu_check failed"},
        {"null widget", [] { widget_set_visible(nullptr, true); }, "tovu_check failed"},
        {"null width", [] { widget_get_width(nullptr); }, "tovu_check failed"},
        {"align 10",
         [] {
             // The display, parent and widget are all valid, which leaves the enum value as the
             // one argument to halt on. The two cases below are built the same way.
             w = widget_alloc(root(start()->front));
             widget_set_align(w, static_cast<Align>(10));
         },
         "tovu_check failed"},
        {"scrollbar mode 4",
         [] {
             w = widget_alloc(root(start()->front));
             widget_set_scrollbar_mode(w, static_cast<WidgetScrollBarMode>(4));
         },
         "tovu_check failed"},
        {"blend mode 5",
         [] {
             w = widget_alloc(root(start()->front));
             widget_set_blend_mode(w, static_cast<WidgetBlendMode>(5));
         },
         "tovu_check failed"},
    };
    expect_halts(cases);
}
