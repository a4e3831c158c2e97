// Bars and scrolling: frames compared with reference images (test/ref/*.png), the bar's value
// animation, snapping lists moved by a focus group, animated scrolls on virtual time with their
// events, and the scrollbar of each mode.
//
// The references were made with DOLV_UPDATE_REFERENCES=1 and each checked by eye, scaled up:
// - front_bars: top left a grey track with rounded ends, its left half red, the red cut round at
//   the left end; below it a green stretch from a quarter to the middle (symmetrical, -25 of
//   -50..50); at the bottom a blue stretch from 20 % to 70 % (range mode); a vertical yellow bar
//   three quarters full from the bottom inside its 1-pixel padding; top right a dark-to-light
//   green gradient over 80 % of a rounded track inside 1 pixel of padding; below it a white
//   quarter at the right end (the range given from 100 down to 0).
// - back_snap_lists: three lists of eight rows with the fifth row selected (white, black text):
//   centred in the first list, at the top of the second, just in view at the bottom of the
//   third, the text 2 pixels in; a 2-pixel scrollbar at each list's right edge (automatic
//   mode), further down in the lists scrolled further.
// - front_snap_center: "Two" in white centred on the 16-pixel display, the grey "One" cut off
//   above it and "Three" below.
// - back_scrollbar_modes: six boxes, four with overflowing content: no scrollbar in the first
//   (off), in the second (on) a vertical thumb and a whole-length horizontal bar at the bottom,
//   none in the third (active: no pointer drags it), only the vertical one in the fourth (auto);
//   with content that fits both bars whole in the fifth (on) and none in the sixth (auto).
#include "lvgl_test.h"

#include "firmware_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using dolv::test::run_firmware;

namespace {

lv_obj_t* black_screen(const lvtest::Display& d) {
    lv_obj_t* scr = d.screen();
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_obj_remove_flag(scr, LV_OBJ_FLAG_SCROLLABLE);
    return scr;
}

lv_obj_t* bar(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t track, uint32_t indicator) {
    lv_obj_t* b = lv_bar_create(parent);
    lv_obj_set_pos(b, x, y);
    lv_obj_set_size(b, w, h);
    lv_obj_set_style_bg_color(b, lv_color_hex(track), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(b, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(b, lv_color_hex(indicator), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(b, LV_OPA_COVER, LV_PART_INDICATOR);
    return b;
}

// How many pixels of a row of the back display have exactly this grey.
int count_row(const lvtest::Display& d, int y, uint8_t grey) {
    int n = 0;
    for (int x = 0; x < d.w; x++) {
        n += d.frame[size_t(y * d.w + x)] == grey;
    }
    return n;
}

} // namespace

// Bars of each mode and orientation, clipped to their rounded tracks, with padding and gradient.
TEST(LvglBar, FrontBars) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        lv_obj_t* scr = black_screen(front);
        lv_obj_t* normal = bar(scr, 1, 1, 30, 5, 0x404040, 0xFF0000);
        lv_obj_set_style_radius(normal, 2, 0);
        lv_bar_set_value(normal, 50, LV_ANIM_OFF);
        lv_obj_t* sym = bar(scr, 1, 8, 30, 4, 0x404040, 0x00FF00);
        lv_bar_set_mode(sym, LV_BAR_MODE_SYMMETRICAL);
        lv_bar_set_range(sym, -50, 50);
        lv_bar_set_value(sym, -25, LV_ANIM_OFF);
        lv_obj_t* range = bar(scr, 1, 13, 30, 3, 0x404040, 0x0000FF);
        lv_bar_set_mode(range, LV_BAR_MODE_RANGE);
        lv_bar_set_value(range, 70, LV_ANIM_OFF);
        lv_bar_set_start_value(range, 20, LV_ANIM_OFF);
        lv_obj_t* vert = bar(scr, 34, 1, 4, 14, 0x404040, 0xFFFF00);
        lv_obj_set_style_pad_all(vert, 1, 0);
        lv_bar_set_value(vert, 75, LV_ANIM_OFF);
        lv_obj_t* grad = bar(scr, 40, 1, 30, 6, 0x202020, 0x104224);
        lv_obj_set_style_radius(grad, 3, 0);
        lv_obj_set_style_pad_all(grad, 1, 0);
        lv_obj_set_style_bg_grad_color(grad, lv_color_hex(0x16A34A), LV_PART_INDICATOR);
        lv_obj_set_style_bg_grad_dir(grad, LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
        lv_bar_set_value(grad, 80, LV_ANIM_OFF);
        lv_obj_t* rev = bar(scr, 40, 9, 30, 5, 0x404040, 0xFFFFFF);
        lv_bar_set_range(rev, 100, 0);
        lv_bar_set_value(rev, 25, LV_ANIM_OFF);
        front.refresh();
        lvtest::expect_frame(front, "front_bars");

        // where the indicators went, in pixels
        auto indic = [](lv_obj_t* b) { return reinterpret_cast<lv_bar_t*>(b)->indic_area; };
        EXPECT_EQ(indic(normal).x1, 1);
        EXPECT_EQ(indic(normal).x2, 15);   // 30 x 50 / 100 = 15 pixels
        EXPECT_EQ(indic(sym).x1, 1 + 7);   // 30 x 25 / 100 = 7 up to the zero at 15
        EXPECT_EQ(indic(sym).x2, 1 + 14);
        EXPECT_EQ(indic(range).x1, 1 + 6);
        EXPECT_EQ(indic(range).x2, 1 + 20);
        EXPECT_EQ(indic(vert).y1, 1 + 1 + 12 - 9);  // 12 x 75 / 100 = 9 from the bottom of the padding
        EXPECT_EQ(indic(vert).y2, 1 + 12);
        EXPECT_EQ(indic(rev).x1, 40 + 30 - 7);
        EXPECT_EQ(indic(rev).x2, 40 + 29);
    });
    EXPECT_CORE_PASSED(r);
}

// Values stay within the range; the defaults; a value set with animation moves the indicator
// linearly over the animation duration (the target is the value at once); without animation,
// or with a duration of 0, it jumps, also in the middle of an animation.
TEST(LvglBar, ValuesAndAnimation) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* scr = black_screen(back);
        lv_obj_t* b = bar(scr, 10, 10, 100, 4, 0x000000, 0xFFFFFF);
        EXPECT_EQ(lv_bar_get_min_value(b), 0);
        EXPECT_EQ(lv_bar_get_max_value(b), 100);
        EXPECT_EQ(lv_bar_get_value(b), 0);
        EXPECT_FALSE(lv_obj_has_flag(b, LV_OBJ_FLAG_SCROLLABLE));
        lv_obj_t* plain = lv_bar_create(scr);
        lv_obj_update_layout(plain);
        EXPECT_EQ(lv_obj_get_width(plain), 260);
        EXPECT_EQ(lv_obj_get_height(plain), 13);
        lv_obj_delete(plain);
        lv_bar_set_value(b, 150, LV_ANIM_OFF);
        EXPECT_EQ(lv_bar_get_value(b), 100);
        lv_bar_set_value(b, -5, LV_ANIM_OFF);
        EXPECT_EQ(lv_bar_get_value(b), 0);
        lv_bar_set_value(b, 90, LV_ANIM_OFF);
        lv_bar_set_range(b, 0, 50);
        EXPECT_EQ(lv_bar_get_value(b), 50);
        lv_bar_set_range(b, 0, 100);
        lv_bar_set_value(b, 0, LV_ANIM_OFF);

        lv_obj_set_style_anim_duration(b, 200, 0);
        lv_bar_set_value(b, 100, LV_ANIM_ON);
        EXPECT_EQ(lv_bar_get_value(b), 100);
        for (uint32_t t = 16; t <= 224; t += 16) {
            lvtest::now_ms = t;
            lv_timer_handler();
            back.refresh();
            // the indicator's state goes 0..256 linearly: 256 x (t x 1024 / 200) / 1024
            int64_t p = t >= 200 ? 1024 : int64_t(t) * 1024 / 200;
            int want = int(100 * ((256 * p) >> 10) / 256);
            ASSERT_EQ(count_row(back, 11, 255), want) << "at " << t << " ms";
        }
        // a new animated value starts from where the indicator stands
        lvtest::now_ms = 1000;
        lv_bar_set_value(b, 0, LV_ANIM_ON);
        lvtest::now_ms = 1096;
        lv_timer_handler();
        back.refresh();
        EXPECT_EQ(count_row(back, 11, 255), 53);  // 100 - 100 x (256 x 491 / 1024 = 122) / 256, to zero
        lv_bar_set_value(b, 30, LV_ANIM_OFF);
        back.refresh();
        EXPECT_EQ(count_row(back, 11, 255), 30);
        lv_obj_set_style_anim_duration(b, 0, 0);
        lv_bar_set_value(b, 60, LV_ANIM_ON);
        back.refresh();
        EXPECT_EQ(count_row(back, 11, 255), 60);
        lv_obj_delete(b);
        lvtest::now_ms = 2000;
        lv_timer_handler();
    });
    EXPECT_CORE_PASSED(r);
}

namespace {

struct List {
    lv_obj_t* list;
    lv_obj_t* items[8];
    lv_group_t* group;
};

void instant_scroll(lv_event_t* e) {
    lv_anim_t* a = static_cast<lv_anim_t*>(lv_event_get_param(e));
    if (a != nullptr) {
        lv_anim_set_duration(a, 0);
    }
}

// A list of rows of the menus' kind: a column in a box, each row a label, focused rows white
// with black text, a focus group without wrap, scrolls made immediate at their beginning.
List make_list(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, lv_scroll_snap_t snap, int count,
               const lv_font_t* font, int32_t pad, int32_t gap) {
    static lv_style_t focused;
    static bool inited;
    if (!inited) {
        lv_style_init(&focused);
        lv_style_set_bg_color(&focused, lv_color_white());
        lv_style_set_bg_opa(&focused, LV_OPA_COVER);
        lv_style_set_text_color(&focused, lv_color_black());
        inited = true;
    }
    List l;
    l.list = lv_obj_create(parent);
    lv_obj_remove_style_all(l.list);
    lv_obj_set_pos(l.list, x, y);
    lv_obj_set_size(l.list, w, h);
    lv_obj_set_style_pad_all(l.list, pad, 0);
    lv_obj_set_style_pad_row(l.list, gap, 0);
    lv_obj_set_flex_flow(l.list, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_scroll_snap_y(l.list, snap);
    lv_obj_set_style_bg_color(l.list, lv_color_white(), LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_opa(l.list, LV_OPA_COVER, LV_PART_SCROLLBAR);
    lv_obj_set_style_width(l.list, 2, LV_PART_SCROLLBAR);
    lv_obj_set_style_text_color(l.list, lv_color_hex(0x888888), 0);
    lv_obj_set_style_text_font(l.list, font, 0);
    lv_obj_add_event_cb(l.list, instant_scroll, LV_EVENT_SCROLL_BEGIN, nullptr);
    l.group = lv_group_create();
    lv_group_set_wrap(l.group, false);
    static const char* const names[] = {"One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight"};
    for (int i = 0; i < count; i++) {
        lv_obj_t* row = lv_obj_create(l.list);
        lv_obj_remove_style_all(row);
        lv_obj_set_size(row, LV_PCT(100), LV_SIZE_CONTENT);
        lv_obj_add_style(row, &focused, LV_STATE_FOCUSED);
        lv_obj_remove_flag(row, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_add_flag(row, LV_OBJ_FLAG_SCROLL_ON_FOCUS);  // as the firmware's list items
        lv_obj_t* label = lv_label_create(row);
        lv_label_set_text(label, names[i]);
        lv_obj_set_style_text_color(label, lv_color_hex(0x888888), 0);
        lv_obj_set_style_text_color(label, lv_color_black(), LV_STATE_FOCUSED);
        l.items[i] = row;
    }
    lv_obj_update_layout(l.list);
    for (int i = 0; i < count; i++) {
        lv_group_add_obj(l.group, l.items[i]);  // the first one added is focused (and scrolled to)
    }
    return l;
}

// The label follows its row's focus (as the firmware's item handlers do).
void mirror_focus(lv_obj_t* row) {
    lv_obj_t* label = lv_obj_get_child(row, 0);
    lv_obj_set_state(label, LV_STATE_FOCUSED, lv_obj_has_state(row, LV_STATE_FOCUSED));
}

void settle(lvtest::Display& d) {
    lvtest::now_ms += 20;  // the animation timer's next pass ends the immediate scrolls
    lv_timer_handler();
    d.refresh();
}

} // namespace

// Moving the focus down a list scrolls the focused row into view by the list's snapping: to the
// centre, to the start, or (without snapping) just into view.
TEST(LvglScroll, SnappedListsFollowTheFocus) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* scr = black_screen(back);
        lv_scroll_snap_t snaps[] = {LV_SCROLL_SNAP_CENTER, LV_SCROLL_SNAP_START, LV_SCROLL_SNAP_NONE};
        List lists[3];
        for (int i = 0; i < 3; i++) {
            lists[i] = make_list(scr, 2 + 52 * i, 10, 50, 60, snaps[i], 8, &lv_font_tiny5_8, 2, 3);
            for (lv_obj_t* row : lists[i].items) {
                lv_obj_set_style_pad_hor(row, 2, 0);
            }
        }
        // rows are 9 high, 12 apart, from y 12; the content area runs from 12 to 67 (56 high)
        settle(back);
        EXPECT_EQ(lists[0].items[0]->coords.y1, 12 + 28 - 4);  // centred: 40 - 9 / 2
        EXPECT_EQ(lists[1].items[0]->coords.y1, 12);
        EXPECT_EQ(lists[2].items[0]->coords.y1, 12);
        for (List& l : lists) {
            for (int k = 0; k < 4; k++) {
                lv_group_focus_next(l.group);
            }
            for (lv_obj_t* row : l.items) {
                mirror_focus(row);
            }
        }
        settle(back);
        lvtest::expect_frame(back, "back_snap_lists");
        EXPECT_EQ(lists[0].items[4]->coords.y1, 36);
        EXPECT_EQ(lists[1].items[4]->coords.y1, 12);
        EXPECT_EQ(lists[2].items[4]->coords.y2, 67);  // 12 + 4 x 12 + 8 = 68: one pixel up
        EXPECT_EQ(lv_obj_get_scroll_y(lists[0].list), 48 - 24);
        EXPECT_EQ(lv_obj_get_scroll_y(lists[2].list), 1);

        // a bounded scroll never leaves the content: back at the start from a centred first row
        lv_group_focus_obj(lists[0].items[0]);
        settle(back);
        EXPECT_EQ(lv_obj_get_scroll_y(lists[0].list), -24);  // past the start, to centre it
        lv_obj_scroll_by_bounded(lists[0].list, 0, -5, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(lists[0].list), 0);  // -19 is still before the start
        // re-snapping puts the nearest row on the centre: at 7, row 3's middle is 5 below it
        lv_obj_scroll_by(lists[0].list, 0, -7, LV_ANIM_OFF);
        lv_obj_update_snap(lists[0].list, LV_ANIM_OFF);
        EXPECT_EQ(lists[0].items[3]->coords.y1, 36);
        EXPECT_EQ(lv_obj_get_scroll_y(lists[0].list), 12);
    });
    EXPECT_CORE_PASSED(r);
}

// The front display's list: the selected row centred on the 16-pixel display.
TEST(LvglScroll, FrontSnapCenter) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        lv_obj_t* scr = black_screen(front);
        List l = make_list(scr, 0, 0, 72, 16, LV_SCROLL_SNAP_CENTER, 4, &lv_font_tiny5_8, 0, 0);
        lv_obj_set_style_bg_opa(l.list, LV_OPA_TRANSP, LV_PART_SCROLLBAR);
        lv_group_focus_next(l.group);
        for (int i = 0; i < 4; i++) {
            mirror_focus(l.items[i]);
            lv_obj_remove_style_all(l.items[i]);  // text only, as on the front display
            lv_obj_set_size(l.items[i], LV_PCT(100), LV_SIZE_CONTENT);
        }
        lv_obj_set_style_text_color(lv_obj_get_child(l.items[1], 0), lv_color_white(), LV_STATE_FOCUSED);
        settle(front);
        lvtest::expect_frame(front, "front_snap_center");
        EXPECT_EQ(l.items[1]->coords.y1, 4);  // 16 / 2 - 9 / 2
    });
    EXPECT_CORE_PASSED(r);
}

namespace {

std::vector<std::string> g_events;

void log_scroll(lv_event_t* e) {
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    switch (lv_event_get_code(e)) {
        case LV_EVENT_SCROLL_BEGIN:
            g_events.push_back(lv_event_get_param(e) != nullptr ? "begin animated" : "begin");
            break;
        case LV_EVENT_SCROLL: g_events.push_back("scroll " + std::to_string(lv_obj_get_scroll_y(obj))); break;
        case LV_EVENT_SCROLL_END: g_events.push_back("end"); break;
        default: break;
    }
}

double ease_out(double f) {
    double s = 1 - f;
    return 3 * s * s * f * (900 / 1024.0) + 3 * s * f * f * (950 / 1024.0) + f * f * f;
}

} // namespace

// Scrolling into view with animation: the offset follows the ease-out path over the time the
// distance takes at half the display's height a second (within 200 to 400 ms), with a scroll
// event at each step and one end; without animation at once with begin, one scroll and end. A
// second animated scroll adds to the first's end; one without animation stops a running one.
TEST(LvglScroll, AnimatedScrollsAndEvents) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* scr = black_screen(back);
        lv_obj_t* list = lv_obj_create(scr);
        lv_obj_remove_style_all(list);
        lv_obj_set_size(list, 50, 40);
        lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
        lv_obj_t* rows[10];
        for (auto& row : rows) {
            row = lv_obj_create(list);
            lv_obj_remove_style_all(row);
            lv_obj_set_size(row, 40, 10);
        }
        lv_obj_add_event_cb(list, log_scroll, LV_EVENT_ALL, nullptr);
        lv_obj_update_layout(list);

        // row 6 spans 60..69: 30 pixels below the box; 30 at 40 a second is 750 ms: 400
        lvtest::now_ms = 1000;
        lv_obj_scroll_to_view(rows[6], LV_ANIM_ON);
        EXPECT_EQ(g_events, (std::vector<std::string>{"begin animated"}));
        EXPECT_TRUE(lv_obj_is_scrolling(list));
        lv_point_t end;
        lv_obj_get_scroll_end(list, &end);
        EXPECT_EQ(end.y, 30);
        int steps = 0;
        for (uint32_t t = 1016; t <= 1400; t += 16) {
            lvtest::now_ms = t;
            lv_timer_handler();
            double want = 30 * ease_out(double(int64_t(t - 1000) * 1024 / 400) / 1024);
            ASSERT_LE(std::fabs(lv_obj_get_scroll_y(list) - want), 1.0) << "at " << t;
            steps++;
        }
        EXPECT_EQ(lv_obj_get_scroll_y(list), 30);
        EXPECT_EQ(rows[6]->coords.y2, 39);
        EXPECT_FALSE(lv_obj_is_scrolling(list));
        EXPECT_EQ(g_events.back(), "end");
        EXPECT_EQ(std::count(g_events.begin(), g_events.end(), std::string("end")), 1);
        EXPECT_GE(g_events.size(), 10u);  // many steps, each with its own event

        // without animation: at once, and a row in view needs no scroll at all
        g_events.clear();
        lv_obj_scroll_to_view(rows[1], LV_ANIM_OFF);
        EXPECT_EQ(g_events, (std::vector<std::string>{"begin", "scroll 10", "end"}));
        g_events.clear();
        lv_obj_scroll_to_view(rows[2], LV_ANIM_OFF);
        EXPECT_TRUE(g_events.empty());

        // two animated scrolls: the second adds to where the first ends
        lvtest::now_ms = 2000;
        lv_obj_scroll_by(list, 0, -20, LV_ANIM_ON);
        lvtest::now_ms = 2048;
        lv_timer_handler();
        lv_obj_scroll_by(list, 0, -20, LV_ANIM_ON);
        lv_obj_get_scroll_end(list, &end);
        EXPECT_EQ(end.y, 50);
        // stopped by one without animation, from where it stands
        lvtest::now_ms = 2096;
        lv_timer_handler();
        int32_t at = lv_obj_get_scroll_y(list);
        g_events.clear();
        lv_obj_scroll_by(list, 0, 5, LV_ANIM_OFF);
        EXPECT_EQ(g_events, (std::vector<std::string>{"end", "begin", "scroll " + std::to_string(at - 5), "end"}));
        EXPECT_FALSE(lv_obj_is_scrolling(list));
        // scroll_to keeps within the content
        lv_obj_scroll_to_y(list, 1000, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(list), 60);
        EXPECT_EQ(lv_obj_get_scroll_bottom(list), 0);
        // a parent that does not scroll is not scrolled
        lv_obj_remove_flag(list, LV_OBJ_FLAG_SCROLLABLE);
        g_events.clear();
        lv_obj_scroll_to_view(rows[0], LV_ANIM_OFF);
        EXPECT_TRUE(g_events.empty());
    });
    EXPECT_CORE_PASSED(r);
}

// The scrollbar of each mode, drawn and as areas.
TEST(LvglScroll, ScrollbarModes) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* scr = black_screen(back);
        struct ModeCase {
            lv_scrollbar_mode_t mode;
            int32_t content_h;
            bool drawn;
            int32_t y1, y2;  // of the vertical thumb, relative to the box
        } cases[] = {
            {LV_SCROLLBAR_MODE_OFF, 90, false, 0, 0},
            // on: both scrollbars; the vertical track 56 - 2 x 2 - 3 (the horizontal one) = 49,
            // the thumb 49 x 56 / 90 = 30 of it
            {LV_SCROLLBAR_MODE_ON, 90, true, 2, 2 + 30 - 1},
            {LV_SCROLLBAR_MODE_ACTIVE, 90, false, 0, 0},
            {LV_SCROLLBAR_MODE_AUTO, 90, true, 2, 2 + 32 - 1},  // only the vertical: 52 x 56 / 90
            {LV_SCROLLBAR_MODE_ON, 20, true, 2, 2 + 49 - 1},    // nothing to scroll: the whole track
            {LV_SCROLLBAR_MODE_AUTO, 20, false, 0, 0},
        };
        lv_obj_t* boxes[6];
        for (int i = 0; i < 6; i++) {
            lv_obj_t* box = lv_obj_create(scr);
            lv_obj_remove_style_all(box);
            lv_obj_set_pos(box, 2 + 26 * i, 2);
            lv_obj_set_size(box, 24, 56);
            lv_obj_set_style_bg_color(box, lv_color_hex(0x404040), 0);
            lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
            lv_obj_set_style_bg_color(box, lv_color_white(), LV_PART_SCROLLBAR);
            lv_obj_set_style_bg_opa(box, LV_OPA_COVER, LV_PART_SCROLLBAR);
            lv_obj_set_style_width(box, 3, LV_PART_SCROLLBAR);
            lv_obj_set_style_pad_top(box, 2, LV_PART_SCROLLBAR);    // room at the ends
            lv_obj_set_style_pad_right(box, 1, LV_PART_SCROLLBAR);  // room to the side
            lv_obj_set_scrollbar_mode(box, cases[i].mode);
            lv_obj_t* content = lv_obj_create(box);
            lv_obj_remove_style_all(content);
            lv_obj_set_size(content, 10, cases[i].content_h);
            boxes[i] = box;
        }
        back.refresh();
        lvtest::expect_frame(back, "back_scrollbar_modes");
        for (int i = 0; i < 6; i++) {
            lv_area_t hor, ver;
            lv_obj_get_scrollbar_area(boxes[i], &hor, &ver);
            // nothing overflows sideways: a horizontal scrollbar only when always on, whole
            // along its track (the box's width less the vertical one's), at the bottom
            if (cases[i].mode == LV_SCROLLBAR_MODE_ON) {
                EXPECT_EQ(hor.x1, 2 + 26 * i) << i;
                EXPECT_EQ(hor.x2, 2 + 26 * i + 20) << i;
                EXPECT_EQ(hor.y1, 2 + 53) << i;
            } else {
                EXPECT_LT(hor.x2, hor.x1) << i;
            }
            EXPECT_EQ(ver.x2 >= ver.x1, cases[i].drawn) << i;
            if (cases[i].drawn) {
                EXPECT_EQ(ver.x2, 2 + 26 * i + 22) << i;
                EXPECT_EQ(ver.x1, ver.x2 - 2) << i;
                EXPECT_EQ(ver.y1 - 2, cases[i].y1) << i;
                EXPECT_EQ(ver.y2 - 2, cases[i].y2) << i;
            }
        }
        // scrolled to the end the thumb ends at the track's end; not scrollable: no scrollbar
        lv_obj_scroll_by_bounded(boxes[1], 0, -1000, LV_ANIM_OFF);
        lv_area_t hor, ver;
        lv_obj_get_scrollbar_area(boxes[1], &hor, &ver);
        EXPECT_EQ(ver.y2, 2 + 56 - 2 - 3 - 1);  // above the horizontal one
        lv_obj_remove_flag(boxes[1], LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_get_scrollbar_area(boxes[1], &hor, &ver);
        EXPECT_LT(ver.x2, ver.x1);
    });
    EXPECT_CORE_PASSED(r);
}

// Scrolling a 60 x 40 box of five 20-pixel children as LVGL 9 does: the range from the furthest
// child with its margin and the padding, bounded and unbounded scrolls, the least scroll into
// view, the snapping of scroll into view, and re-snapping to the nearest child inside the box.
TEST(LvglScroll, LimitsViewAndSnapCases) {
    struct Case {
        const char* name;
        lv_scroll_snap_t snap;
        void (*act)(lv_obj_t* box, lv_obj_t* const* c);
        int32_t scroll_y;
    };
    static const Case cases[] = {
        {"bounded scroll", LV_SCROLL_SNAP_NONE, [](lv_obj_t* b, lv_obj_t* const*) { lv_obj_scroll_to_y(b, 100, LV_ANIM_OFF); }, 60},
        {"bounded scroll by", LV_SCROLL_SNAP_NONE,
         [](lv_obj_t* b, lv_obj_t* const*) { lv_obj_scroll_by_bounded(b, 0, -100, LV_ANIM_OFF); }, 60},
        {"unbounded scroll by", LV_SCROLL_SNAP_NONE,
         [](lv_obj_t* b, lv_obj_t* const*) { lv_obj_scroll_by(b, 0, -100, LV_ANIM_OFF); }, 100},
        {"child 3 into view", LV_SCROLL_SNAP_NONE,
         [](lv_obj_t*, lv_obj_t* const* c) { lv_obj_scroll_to_view(c[3], LV_ANIM_OFF); }, 40},
        {"then child 2 is in view", LV_SCROLL_SNAP_NONE,
         [](lv_obj_t*, lv_obj_t* const* c) {
             lv_obj_scroll_to_view(c[3], LV_ANIM_OFF);
             lv_obj_scroll_to_view(c[2], LV_ANIM_OFF);
         }, 40},
        {"only horizontal scrolling", LV_SCROLL_SNAP_NONE,
         [](lv_obj_t* b, lv_obj_t* const* c) {
             lv_obj_set_scroll_dir(b, LV_DIR_HOR);
             lv_obj_scroll_to_view(c[3], LV_ANIM_OFF);
         }, 0},
        {"snapped to the start", LV_SCROLL_SNAP_START,
         [](lv_obj_t*, lv_obj_t* const* c) { lv_obj_scroll_to_view(c[2], LV_ANIM_OFF); }, 40},
        {"snapped to the centre", LV_SCROLL_SNAP_CENTER,
         [](lv_obj_t*, lv_obj_t* const* c) { lv_obj_scroll_to_view(c[1], LV_ANIM_OFF); }, 10},
        {"snapped to the end", LV_SCROLL_SNAP_END,
         [](lv_obj_t*, lv_obj_t* const* c) { lv_obj_scroll_to_view(c[4], LV_ANIM_OFF); }, 60},
        {"re-snapped to the nearest child inside", LV_SCROLL_SNAP_START,
         [](lv_obj_t* b, lv_obj_t* const*) {
             lv_obj_scroll_by(b, 0, -25, LV_ANIM_OFF);
             lv_obj_update_snap(b, LV_ANIM_OFF);
         }, 40},
    };
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* scr = black_screen(back);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            lv_obj_t* box = lv_obj_create(scr);
            lv_obj_set_size(box, 60, 40);
            lv_obj_set_scroll_snap_y(box, c.snap);
            lv_obj_t* children[5];
            for (int i = 0; i < 5; i++) {
                children[i] = lv_obj_create(box);
                lv_obj_set_size(children[i], 60, 20);
                lv_obj_set_y(children[i], 20 * i);
            }
            lv_obj_update_layout(box);
            EXPECT_EQ(lv_obj_get_scroll_bottom(box), 60);
            c.act(box, children);
            EXPECT_EQ(lv_obj_get_scroll_y(box), c.scroll_y);
            EXPECT_EQ(lv_obj_get_y(children[2]), 40);  // scrolling moves the coordinates, not the position
            lv_obj_delete(box);
        }
        // the padding below the furthest child counts
        lv_obj_t* box = lv_obj_create(scr);
        lv_obj_set_size(box, 60, 40);
        lv_obj_set_style_pad_bottom(box, 5, 0);
        lv_obj_set_size(lv_obj_create(box), 60, 100);
        lv_obj_update_layout(box);
        EXPECT_EQ(lv_obj_get_scroll_bottom(box), 65);
    });
    EXPECT_CORE_PASSED(r);
}
