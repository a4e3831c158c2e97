// The flex layout on both displays: the class and its flows, the rule that stretches a new child
// across the line (exactly this class, row and column flows only, changeable afterwards, not for
// a child moved in or a grandchild), the spacing along the line, grow shared out only among the
// layout's own children, screenshots of a row and a column against reference pictures, and the
// contract checks.
#include "flex_layout.h"

#include "firmware_test.h"
#include "widget_fixture.h"

#include <gtest/gtest.h>

using dolv::test::expect_halts;
using dolv::test::HaltCase;
using dolv::test::run_firmware;
using widget_test::Displays;
using widget_test::root;
using widget_test::start;

namespace {

// A new child: a plain library object, whose own default size is not 100 % either way.
lv_obj_t* child_of(FlexLayout* layout) {
    return lv_obj_create(&flex_layout_get_base(layout)->base);
}

// A widget of a fixed size, made before it joins a parent, so that no layout rule touches it.
Widget* sized_widget(Widget* parent, int32_t w, int32_t h) {
    Widget* widget = widget_alloc(parent);
    widget_set_size(widget, w, h);
    widget_set_padding(widget, 0, 0, 0, 0);
    return widget;
}

struct Box {
    int32_t x, y, w, h;
    bool operator==(const Box& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << b.w << "x" << b.h << "@" << b.x << "," << b.y;
}
Box box(lv_obj_t* obj) {
    lv_obj_update_layout(obj);
    return {lv_obj_get_x(obj), lv_obj_get_y(obj), lv_obj_get_width(obj), lv_obj_get_height(obj)};
}

FlexLayout* bare_layout(Widget* parent, FlexLayoutType type) {
    FlexLayout* layout = flex_layout_alloc(parent, type);
    widget_set_padding(flex_layout_get_base(layout), 0, 0, 0, 0);
    return layout;
}

} // namespace

TEST(FlexLayout, ClassAndFlows) {
    auto r = run_firmware([] {
        Displays* d = start();
        EXPECT_STREQ(flex_layout_lvgl_class.name, "widget-flex-layout");
        EXPECT_EQ(flex_layout_lvgl_class.base_class, &widget_lvgl_class);
        struct Case {
            lvtest::Display* display;
            FlexLayoutType type;
            lv_flex_flow_t flow;
        };
        for (Case c : {Case{&d->front, FlexLayoutTypeRow, LV_FLEX_FLOW_ROW},
                       Case{&d->back, FlexLayoutTypeColumn, LV_FLEX_FLOW_COLUMN}}) {
            FlexLayout* layout = flex_layout_alloc(root(*c.display), c.type);
            lv_obj_t* obj = &flex_layout_get_base(layout)->base;
            EXPECT_TRUE(lv_obj_check_type(obj, &flex_layout_lvgl_class));
            EXPECT_EQ(lv_obj_get_style_flex_flow(obj, LV_PART_MAIN), c.flow);
            EXPECT_EQ(lv_obj_get_style_layout(obj, LV_PART_MAIN), LV_LAYOUT_FLEX);
            lv_area_t screen;
            lv_obj_get_coords(c.display->screen(), &screen);
            EXPECT_EQ(box(obj), (Box{0, 0, lv_area_get_width(&screen), lv_area_get_height(&screen)}));
            flex_layout_free(layout);
            EXPECT_FALSE(lv_obj_is_valid(obj));
        }
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// In a row a new child is as high as the layout, in a column as wide; the caller may change that
// afterwards; other flows and classes derived from the layout leave the child alone.
TEST(FlexLayout, NewChildFillsTheLine) {
    auto r = run_firmware([] {
        Displays* d = start();
        FlexLayout* row = bare_layout(root(d->back), FlexLayoutTypeRow);
        widget_set_size(flex_layout_get_base(row), 100, 30);
        lv_obj_t* a = child_of(row);
        EXPECT_EQ(lv_obj_get_style_height(a, LV_PART_MAIN), LV_PCT(100));
        lv_obj_set_width(a, 10);
        EXPECT_EQ(box(a).h, 30);
        lv_obj_t* b = child_of(row);
        lv_obj_set_size(b, 10, 6); // changed afterwards: kept
        EXPECT_EQ(box(b), (Box{10, 0, 10, 6}));
        flex_layout_free(row);

        FlexLayout* column = bare_layout(root(d->back), FlexLayoutTypeColumn);
        widget_set_size(flex_layout_get_base(column), 50, 70);
        lv_obj_t* c = child_of(column);
        EXPECT_EQ(lv_obj_get_style_width(c, LV_PART_MAIN), LV_PCT(100));
        lv_obj_set_height(c, 8);
        EXPECT_EQ(box(c), (Box{0, 0, 50, 8}));
        lv_obj_t* e = child_of(column);
        lv_obj_set_height(e, 5);
        EXPECT_EQ(box(e), (Box{0, 8, 50, 5}));

        // a flow set by hand other than a plain row or column: the child keeps its own size
        lv_obj_set_flex_flow(&flex_layout_get_base(column)->base, LV_FLEX_FLOW_ROW_WRAP);
        lv_obj_t* plain = lv_obj_create(d->back.screen());
        int32_t own_w = lv_obj_get_style_width(plain, LV_PART_MAIN);
        int32_t own_h = lv_obj_get_style_height(plain, LV_PART_MAIN);
        lv_obj_t* f = child_of(column);
        EXPECT_EQ(lv_obj_get_style_width(f, LV_PART_MAIN), own_w);
        EXPECT_EQ(lv_obj_get_style_height(f, LV_PART_MAIN), own_h);
        lv_obj_delete(plain);
        flex_layout_free(column);

        // a class derived from the layout's: no stretching
        static const lv_obj_class_t derived_class = {
            &flex_layout_lvgl_class, nullptr, nullptr, nullptr, nullptr, "derived-flex",
            LV_PCT(100), LV_PCT(100), LV_OBJ_CLASS_EDITABLE_FALSE, LV_OBJ_CLASS_GROUP_DEF_FALSE,
            sizeof(Widget), LV_OBJ_CLASS_THEME_INHERITABLE_FALSE};
        lv_obj_t* derived = lv_obj_class_create_obj(&derived_class, d->back.screen());
        lv_obj_class_init_obj(derived);
        lv_obj_set_flex_flow(derived, LV_FLEX_FLOW_ROW);
        lv_obj_t* g = lv_obj_create(derived);
        EXPECT_EQ(lv_obj_get_style_height(g, LV_PART_MAIN), own_h);
        lv_obj_delete(derived);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The rule is for the layout's own new children only: a widget moved in from another parent keeps
// its size (the library tells of it without the child), and a child created in an inner layout
// is left to that layout (the outer one hears of it too, as the library tells every ancestor).
TEST(FlexLayout, MovedInAndNestedChildren) {
    auto r = run_firmware([] {
        Displays* d = start();
        FlexLayout* outer = bare_layout(root(d->back), FlexLayoutTypeRow);
        widget_set_size(flex_layout_get_base(outer), 120, 40);
        Widget* moved = sized_widget(root(d->back), 10, 6);
        lv_obj_set_parent(&moved->base, &flex_layout_get_base(outer)->base);
        EXPECT_EQ(lv_obj_get_style_height(&moved->base, LV_PART_MAIN), 6);
        EXPECT_EQ(box(&moved->base), (Box{0, 0, 10, 6}));

        FlexLayout* inner = bare_layout(flex_layout_get_base(outer), FlexLayoutTypeColumn);
        widget_set_width(flex_layout_get_base(inner), 50);
        // once the inner layout's rule has run, count what else changes the new child's size
        static int later_changes;
        later_changes = 0;
        lv_obj_add_event_cb(
            &flex_layout_get_base(inner)->base,
            [](lv_event_t* e) {
                lv_obj_t* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
                if (child != nullptr) {
                    lv_obj_add_event_cb(child, [](lv_event_t*) { later_changes++; }, LV_EVENT_STYLE_CHANGED, nullptr);
                }
            },
            LV_EVENT_CHILD_CREATED, nullptr);
        lv_obj_t* c = child_of(inner);
        EXPECT_EQ(later_changes, 0);
        EXPECT_EQ(lv_obj_get_style_width(c, LV_PART_MAIN), LV_PCT(100));
        lv_obj_set_height(c, 7);
        EXPECT_EQ(box(c), (Box{0, 0, 50, 7}));
        flex_layout_free(outer);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Spacing runs along the line; grow shares the room left among the layout's own children, and a
// widget of another parent is left alone.
TEST(FlexLayout, SpacingAndGrow) {
    auto r = run_firmware([] {
        Displays* d = start();
        struct Case {
            FlexLayoutType type;
            bool row;
        };
        for (Case c : {Case{FlexLayoutTypeRow, true}, Case{FlexLayoutTypeColumn, false}}) {
            SCOPED_TRACE(c.row ? "row" : "column");
            FlexLayout* layout = bare_layout(root(d->front), c.type);
            lv_obj_t* obj = &flex_layout_get_base(layout)->base;
            flex_layout_set_spacing(layout, 4);
            EXPECT_EQ(lv_obj_get_style_pad_column(obj, LV_PART_MAIN), c.row ? 4 : 0);
            EXPECT_EQ(lv_obj_get_style_pad_row(obj, LV_PART_MAIN), c.row ? 0 : 4);
            int32_t line = c.row ? 72 : 16;
            Widget* fixed = sized_widget(root(d->front), 10, 3);
            lv_obj_set_parent(&fixed->base, obj);
            Widget* growing = sized_widget(root(d->front), 2, 2);
            lv_obj_set_parent(&growing->base, obj);
            Widget* stranger = sized_widget(root(d->front), 2, 2);

            flex_layout_set_child_widget_grow(layout, growing, 1);
            flex_layout_set_child_widget_grow(layout, stranger, 1);
            EXPECT_EQ(lv_obj_get_style_flex_grow(&growing->base, LV_PART_MAIN), 1);
            EXPECT_EQ(lv_obj_get_style_flex_grow(&stranger->base, LV_PART_MAIN), 0);
            Box g = box(&growing->base);
            if (c.row) {
                EXPECT_EQ(g, (Box{14, 0, line - 10 - 4, 2}));
            } else {
                EXPECT_EQ(g, (Box{0, 7, 2, line - 3 - 4}));
            }
            EXPECT_EQ(box(&stranger->base), (Box{0, 0, 2, 2}));
            widget_free(stranger);
            flex_layout_free(layout);
        }
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

namespace {

// A child widget of the layout in a solid colour, `size` long along the line (0: only grown).
Widget* box_in(FlexLayout* layout, FlexLayoutType type, int32_t size, uint32_t colour) {
    Widget* box = widget_alloc(flex_layout_get_base(layout));
    if (type == FlexLayoutTypeRow) {
        widget_set_width(box, size);
    } else {
        widget_set_height(box, size);
    }
    lv_obj_set_style_bg_color(&box->base, lv_color_hex(colour), 0);
    lv_obj_set_style_bg_opa(&box->base, LV_OPA_COVER, 0);
    return box;
}

// Red, green and blue boxes along a layout that fills the display, 2 pixels apart: the first a
// quarter of the line long, the middle one grown into the room left, the last an eighth.
void boxes(Widget* root, const lvtest::Display& d, FlexLayoutType type) {
    FlexLayout* layout = bare_layout(root, type);
    flex_layout_set_spacing(layout, 2);
    int32_t line = type == FlexLayoutTypeRow ? d.w : d.h;
    box_in(layout, type, line / 4, 0xFF0000);
    flex_layout_set_child_widget_grow(layout, box_in(layout, type, 0, 0x00FF00), 1);
    box_in(layout, type, line / 8, 0x0000FF);
}

} // namespace

TEST(FlexLayout, Screenshots) {
    auto r = run_firmware([] {
        widget_test::expect_screenshots(
            start(),
            {
                {"flex_row",
                 [](Widget* root, const lvtest::Display& d) { boxes(root, d, FlexLayoutTypeRow); }},
                {"flex_column",
                 [](Widget* root, const lvtest::Display& d) {
                     boxes(root, d, FlexLayoutTypeColumn);
                 }},
            });
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(FlexLayout, ContractViolationsHalt) {
    static FlexLayout* layout;
    static const HaltCase cases[] = {
        {"null parent", [] { flex_layout_alloc(nullptr, FlexLayoutTypeRow); }, "tovu_check failed"},
        {"type 2",
         [] { flex_layout_alloc(root(start()->front), FlexLayoutTypeMax); },
         "tovu_check failed"},
        {"null layout", [] { flex_layout_set_spacing(nullptr, 1); }, "tovu_check failed"},
        {"null base", [] { flex_layout_get_base(nullptr); }, "tovu_check failed"},
        {"null child",
         [] {
             layout = flex_layout_alloc(root(start()->front), FlexLayoutTypeRow);
             flex_layout_set_child_widget_grow(layout, nullptr, 1);
         },
         "tovu_check failed"},
    };
    expect_halts(cases);
}
