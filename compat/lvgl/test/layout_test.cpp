// Layout: positions, alignment, sizes in pixels, percentages and content size, flex rows and
// columns with gaps, grow, wrap, reverse order, margins (also negative) and the flags that take
// an object out of the layout; bounded scrolling. Every expected coordinate is worked out by hand
// in the comment beside it, on the 160 x 80 display with no theme (no paddings unless set).
#include "lvgl_test.h"

#include "firmware_test.h"

#include <gtest/gtest.h>

using dolv::test::run_firmware;

namespace {

#define EXPECT_AREA(obj, ex1, ey1, ex2, ey2)                                                       \
    do {                                                                                           \
        lv_area_t a_;                                                                              \
        lv_obj_get_coords(obj, &a_);                                                               \
        EXPECT_EQ(a_.x1, ex1);                                                                     \
        EXPECT_EQ(a_.y1, ey1);                                                                     \
        EXPECT_EQ(a_.x2, ex2);                                                                     \
        EXPECT_EQ(a_.y2, ey2);                                                                     \
    } while (0)

lv_obj_t* box(lv_obj_t* parent, int32_t w, int32_t h) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_set_size(o, w, h);
    return o;
}

} // namespace

TEST(LvglLayout, FlexRowWithGrowGapsAndMargins) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* cont = box(back.screen(), 120, 40);
        lv_obj_set_pos(cont, 5, 4);
        lv_obj_set_style_pad_all(cont, 3, 0);
        lv_obj_set_style_pad_column(cont, 4, 0);
        lv_obj_set_flex_flow(cont, LV_FLEX_FLOW_ROW);
        lv_obj_t* a = box(cont, 20, 10);
        lv_obj_t* b = box(cont, 5, 10);
        lv_obj_set_flex_grow(b, 1);
        lv_obj_t* c = box(cont, 30, 12);
        lv_obj_set_style_margin_left(c, 2, 0);
        lv_obj_t* hidden = box(cont, 50, 50);
        lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
        lv_obj_t* free_one = box(cont, 6, 6);
        lv_obj_add_flag(free_one, LV_OBJ_FLAG_IGNORE_LAYOUT);
        lv_obj_set_pos(free_one, 100, 20);
        lv_obj_update_layout(cont);
        // content starts at 5+3, 4+3 = 8, 7 and is 114 wide; the fixed items and gaps take
        // 20 + (30+2) + 2*4 = 60, so the grown item gets 54
        EXPECT_AREA(cont, 5, 4, 124, 43);
        EXPECT_AREA(a, 8, 7, 27, 16);
        EXPECT_AREA(b, 32, 7, 85, 16);           // 8+20+4 = 32, 54 wide
        EXPECT_AREA(c, 92, 7, 121, 18);          // 32+54+4 = 90, +2 margin
        EXPECT_AREA(free_one, 108, 27, 113, 32); // placed by its position: 8+100, 7+20
        EXPECT_EQ(lv_obj_get_x(free_one), 100);
        EXPECT_TRUE(lv_obj_is_layout_positioned(a));
        EXPECT_FALSE(lv_obj_is_layout_positioned(free_one));

        // a negative margin pulls the item back over the gap before it
        lv_obj_set_style_margin_left(b, -4, 0);
        lv_obj_update_layout(cont);
        // the fixed part is now 20 + (-4) + 32 + 8 = 56, so b grows to 58: from 8+20+4-4 = 28
        EXPECT_AREA(b, 28, 7, 85, 16);
        EXPECT_AREA(c, 92, 7, 121, 18);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(LvglLayout, FlexColumnPlacesWrapAndReverse) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        // column, main place end, cross place centre: content 56 x 46 at 2, 2; the items take
        // 10 + 3 + 8 = 21 of 46, so they start 25 down; centred across: (56-20)/2, (56-10)/2
        lv_obj_t* col = box(back.screen(), 60, 50);
        lv_obj_set_style_pad_all(col, 2, 0);
        lv_obj_set_style_pad_row(col, 3, 0);
        lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_flex_align(col, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
        lv_obj_t* d = box(col, 20, 10);
        lv_obj_t* e = box(col, 10, 8);

        // row wrap in 50 pixels, gaps of 2: three items of 15 fit a track (15+2+15+2+15 = 49),
        // the next two go to a second track 5+2 = 7 lower
        lv_obj_t* wrap = box(back.screen(), 50, 30);
        lv_obj_set_pos(wrap, 70, 0);
        lv_obj_set_style_pad_gap(wrap, 2, 0);
        lv_obj_set_flex_flow(wrap, LV_FLEX_FLOW_ROW_WRAP);
        lv_obj_t* w[5];
        for (auto& item : w) {
            item = box(wrap, 15, 5);
        }

        // column reverse: the last child first, from the top
        lv_obj_t* rev = box(back.screen(), 30, 30);
        lv_obj_set_pos(rev, 125, 0);
        lv_obj_set_style_pad_row(rev, 1, 0);
        lv_obj_set_flex_flow(rev, LV_FLEX_FLOW_COLUMN_REVERSE);
        lv_obj_t* first = box(rev, 10, 10);
        lv_obj_t* second = box(rev, 10, 5);

        lv_obj_update_layout(back.screen());
        EXPECT_AREA(d, 20, 27, 39, 36);
        EXPECT_AREA(e, 25, 40, 34, 47);  // 27+10+3 = 40
        EXPECT_AREA(w[0], 70, 0, 84, 4);
        EXPECT_AREA(w[2], 104, 0, 118, 4);  // 70+2*17
        EXPECT_AREA(w[3], 70, 7, 84, 11);
        EXPECT_AREA(w[4], 87, 7, 101, 11);
        EXPECT_AREA(second, 125, 0, 134, 4);
        EXPECT_AREA(first, 125, 6, 134, 15);  // 5+1
    });
    EXPECT_CORE_PASSED(r);
}

TEST(LvglLayout, SizesAlignmentAndTranslation) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* scr = back.screen();
        // content-sized flex row: 2 + 10 + 1 + 7 + 1 + 10 ("Hi": two 5-pixel letters) + 2 = 33
        // wide, 2 + 9 (the tallest: the label's line) + 2 = 13 high
        lv_obj_t* fit = lv_obj_create(scr);
        lv_obj_set_size(fit, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_style_pad_all(fit, 2, 0);
        lv_obj_set_style_pad_column(fit, 1, 0);
        lv_obj_set_flex_flow(fit, LV_FLEX_FLOW_ROW);
        box(fit, 10, 5);
        box(fit, 7, 4);
        lv_obj_t* label = lv_label_create(fit);
        lv_label_set_text(label, "Hi");

        // percentages of the parent's content (100 - 2*3 = 94 by 40 - 2*3 = 34): 47 x 8 (8.5 down)
        lv_obj_t* parent = box(scr, 100, 40);
        lv_obj_set_pos(parent, 0, 20);
        lv_obj_set_style_pad_all(parent, 3, 0);
        lv_obj_t* pct = box(parent, LV_PCT(50), LV_PCT(25));

        // centred: 160/2 - 20/2 = 70, 80/2 - 10/2 = 35; bottom right less 2, 3: 138, 67;
        // translated by 1, 2 from there
        lv_obj_t* mid = box(scr, 20, 10);
        lv_obj_center(mid);
        lv_obj_t* corner = box(scr, 20, 10);
        lv_obj_align(corner, LV_ALIGN_BOTTOM_RIGHT, -2, -3);
        lv_obj_set_style_translate_x(corner, 1, 0);
        lv_obj_set_style_translate_y(corner, 2, 0);
        // odd sizes: 160/2 - 21/2 = 70 (not 69), 80/2 - 9/2 = 36
        lv_obj_t* odd = box(scr, 21, 9);
        lv_obj_center(odd);

        // a label limited to 26 pixels wraps "aaa bbb ccc" into three lines of 15: 15 x 27
        lv_obj_t* wrapped = lv_label_create(scr);
        lv_label_set_text(wrapped, "aaa bbb ccc");
        lv_obj_set_style_max_width(wrapped, 26, 0);
        lv_obj_set_pos(wrapped, 120, 0);
        // the same text clipped at 26 stays on one line: 55 wide, cut to 26
        lv_obj_t* clipped = lv_label_create(scr);
        lv_label_set_text(clipped, "aaa bbb ccc");
        lv_label_set_long_mode(clipped, LV_LABEL_LONG_CLIP);
        lv_obj_set_width(clipped, 26);
        lv_obj_set_pos(clipped, 120, 40);

        lv_obj_update_layout(scr);
        EXPECT_AREA(fit, 0, 0, 32, 12);
        EXPECT_AREA(label, 21, 2, 30, 10);  // 2 + 10 + 1 + 7 + 1 = 21
        EXPECT_AREA(pct, 3, 23, 49, 30);
        EXPECT_AREA(mid, 70, 35, 89, 44);
        EXPECT_AREA(corner, 139, 69, 158, 78);
        EXPECT_AREA(odd, 70, 36, 90, 44);
        EXPECT_AREA(wrapped, 120, 0, 134, 26);
        EXPECT_AREA(clipped, 120, 40, 145, 48);
    });
    EXPECT_CORE_PASSED(r);
}

// Scrolling a list that is taller than its parent: bounded at both ends, with the scroll events.
TEST(LvglLayout, BoundedScroll) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* list = box(back.screen(), 50, 30);
        lv_obj_set_style_pad_all(list, 2, 0);
        lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
        lv_obj_t* items[5];
        for (auto& it : items) {
            it = box(list, 20, 10);
        }
        static int begins, resized;
        lv_obj_add_event_cb(items[1], [](lv_event_t*) { resized++; }, LV_EVENT_SIZE_CHANGED, nullptr);
        lv_obj_add_event_cb(list, [](lv_event_t*) { begins++; }, LV_EVENT_SCROLL_BEGIN, nullptr);
        lv_obj_update_layout(list);
        // the content runs from 2 to 2 + 50 = 52 (+2 padding below): 54 - 30 = 24 below the view
        EXPECT_EQ(lv_obj_get_scroll_bottom(list), 24);
        lv_obj_scroll_by_bounded(list, 0, -10, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(list), 10);
        EXPECT_AREA(items[0], 2, -8, 21, 1);
        lv_obj_scroll_by_bounded(list, 0, -100, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(list), 24);
        lv_obj_scroll_by_bounded(list, 0, 100, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
        lv_obj_scroll_by_bounded(list, 0, 5, LV_ANIM_OFF);  // already at the top: no scroll at all
        EXPECT_EQ(begins, 3);
        // the layout keeps the scroll position
        lv_obj_scroll_by_bounded(list, 0, -4, LV_ANIM_OFF);
        resized = 0;
        lv_obj_set_width(items[1], 25);
        lv_obj_update_layout(list);
        EXPECT_AREA(items[1], 2, 8, 26, 17);  // 2 + 10 - 4
        EXPECT_EQ(resized, 1);
        lv_obj_set_x(items[1], 0);  // moved, not resized
        lv_obj_update_layout(list);
        EXPECT_EQ(resized, 1);
    });
    EXPECT_CORE_PASSED(r);
}
