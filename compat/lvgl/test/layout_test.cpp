// Layout: positions, alignment, sizes in pixels, percentages and content size, flex rows and
// columns with gaps, grow, wrap, reverse order, margins (also negative) and the flags that take
// an object out of the layout; bounded scrolling. Every expected coordinate is worked out by hand
// in the comment beside it, on the 160 x 80 display with no theme (no paddings unless set).
#include "lvgl_test.h"

#include "firmware_test.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

using dolv::test::run_firmware;

namespace {

// Reads an object's absolute coordinates on the display and checks all four edges without stopping
// at the first mismatch. x2 and y2 are the last pixels inside the object, so a width is x2 - x1 +
// 1: 8 to 27 is 20 wide. The local is called a_ because a plain `a` would hide the caller's own
// object `a` inside the macro, and the do-while makes the whole a single statement.
#define EXPECT_AREA(obj, ex1, ey1, ex2, ey2)                                                       \
    do {                                                                                           \
        lv_area_t a_;                                                                              \
        lv_obj_get_coords(obj, &a_);                                                               \
        EXPECT_EQ(a_.x1, ex1);                                                                     \
        EXPECT_EQ(a_.y1, ey1);                                                                     \
        EXPECT_EQ(a_.x2, ex2);                                                                     \
        EXPECT_EQ(a_.y2, ey2);                                                                     \
    } while (0)

// The object stays at its parent's content start until a position, an alignment or a flex flow
// moves it. The sizes go straight to lv_obj_set_size, so LV_PCT and LV_SIZE_CONTENT work here as
// well as pixels. The parent owns the result.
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
        // With a grow factor the main size comes from the space left over, so the width of 5 given
        // at creation plays no part in the sums below.
        lv_obj_set_flex_grow(b, 1);
        lv_obj_t* c = box(cont, 30, 12);
        lv_obj_set_style_margin_left(c, 2, 0);
        lv_obj_t* hidden = box(cont, 50, 50);
        // A hidden item takes neither its 50 pixels nor a gap. Three items remain in the flow,
        // which is why only two gaps are counted below.
        lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
        lv_obj_t* free_one = box(cont, 6, 6);
        lv_obj_add_flag(free_one, LV_OBJ_FLAG_IGNORE_LAYOUT);
        lv_obj_set_pos(free_one, 100, 20);
        // Sizes, styles and flags only mark the layout as out of date. Coordinates must be brought
        // up to date here before they are read.
        lv_obj_update_layout(cont);
        // content starts at 5+3, 4+3 = 8, 7 and is 114 wide; the fixed items and gaps take
        // 20 + (30+2) + 2*4 = 60, so the grown item gets 54
        EXPECT_AREA(cont, 5, 4, 124, 43);
        EXPECT_AREA(a, 8, 7, 27, 16);
        EXPECT_AREA(b, 32, 7, 85, 16);           // 8+20+4 = 32, 54 wide
        // The right edge doubles as a check of the sum: the content is 114 wide from 8, so its
        // last column is 121, exactly where this item ends.
        EXPECT_AREA(c, 92, 7, 121, 18);          // 32+54+4 = 90, +2 margin
        EXPECT_AREA(free_one, 108, 27, 113, 32); // placed by its position: 8+100, 7+20
        // The getter counts from the parent's content start and not from the display, so it gives
        // back the 100 that was set although the object stands at 108.
        EXPECT_EQ(lv_obj_get_x(free_one), 100);
        EXPECT_TRUE(lv_obj_is_layout_positioned(a));
        EXPECT_FALSE(lv_obj_is_layout_positioned(free_one));

        // a negative margin pulls the item back over the gap before it
        lv_obj_set_style_margin_left(b, -4, 0);
        lv_obj_update_layout(cont);
        // the fixed part is now 20 + (-4) + 32 + 8 = 56, so b grows to 58: from 8+20+4-4 = 28
        EXPECT_AREA(b, 28, 7, 85, 16);
        // The third item must not move. The second one starts 4 earlier but is 4 wider, so its
        // right edge stays at 85 and the next start is still 85 + 1 + 4 + 2 = 92.
        EXPECT_AREA(c, 92, 7, 121, 18);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(LvglLayout, FlexColumnPlacesWrapAndReverse) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        // column, main place end, cross place centre: content 56 x 46 at 2, 2; the items take
        // 10 + 3 + 8 = 21 of 46, so they start 25 down; centred across their track, which is as
        // wide as the widest item and placed at the start: 0 and (20-10)/2
        lv_obj_t* col = box(back.screen(), 60, 50);
        lv_obj_set_style_pad_all(col, 2, 0);
        lv_obj_set_style_pad_row(col, 3, 0);
        lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
        // The three arguments are the placement along the column, across it within a track, and of
        // the tracks within the container. The last one keeps the track at the left edge; centring
        // it too would shift both items.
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
        // Creation order is flow order, so the index tells the track: 0 to 2 in the first, 3 and 4
        // in the second. A fourth item in the first track would need 49 + 2 + 15 = 66 of the 50
        // pixels.
        for (auto& item : w) {
            item = box(wrap, 15, 5);
        }

        // column reverse: the last child first, from the top
        lv_obj_t* rev = box(back.screen(), 30, 30);
        lv_obj_set_pos(rev, 125, 0);
        lv_obj_set_style_pad_row(rev, 1, 0);
        // The reversed flow still packs from the top edge, so the free space stays below the
        // items: they take 5 + 1 + 10 = 16 of the 30 pixels.
        lv_obj_set_flex_flow(rev, LV_FLEX_FLOW_COLUMN_REVERSE);
        lv_obj_t* first = box(rev, 10, 10);
        lv_obj_t* second = box(rev, 10, 5);

        // One pass from the screen covers all three containers. They stand side by side (from x 0,
        // 70 and 125) and the screen itself has no flow, so none of them affects another's
        // numbers.
        lv_obj_update_layout(back.screen());
        EXPECT_AREA(d, 2, 27, 21, 36);
        EXPECT_AREA(e, 7, 40, 16, 47);  // 27+10+3 = 40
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
        // Both sizes follow from the children, which are added only afterwards. This works because
        // nothing is computed before the layout update at the end.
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
        // For a bottom-right alignment the offsets still count to the right and down, so negative
        // values move the object inwards, away from the corner.
        lv_obj_align(corner, LV_ALIGN_BOTTOM_RIGHT, -2, -3);
        // The translation is added on top of the aligned place and does not replace the offset:
        // 138 + 1 = 139 and 67 + 2 = 69.
        lv_obj_set_style_translate_x(corner, 1, 0);
        lv_obj_set_style_translate_y(corner, 2, 0);
        // odd sizes: 160/2 - 21/2 = 70 (not 69), 80/2 - 9/2 = 36
        lv_obj_t* odd = box(scr, 21, 9);
        // Each half is cut down before the subtraction. Halving the difference instead would give
        // (160 - 21) / 2 = 69 and (80 - 9) / 2 = 35, one pixel off in both directions.
        lv_obj_center(odd);

        // a label limited to 26 pixels wraps "aaa bbb ccc" into three lines, the first two with
        // their trailing space (5 + 5 + 5 + 5 = 20 fits): 20 x 27
        lv_obj_t* wrapped = lv_label_create(scr);
        lv_label_set_text(wrapped, "aaa bbb ccc");
        // A maximum and not a fixed width: the label still sizes itself to its text, so it ends up
        // as wide as its longest line, 20, and not 26.
        lv_obj_set_style_max_width(wrapped, 26, 0);
        lv_obj_set_pos(wrapped, 120, 0);
        // the same text clipped at 26 stays on one line: 55 wide, cut to 26
        lv_obj_t* clipped = lv_label_create(scr);
        lv_label_set_text(clipped, "aaa bbb ccc");
        // Clipping keeps the text from wrapping at the fixed width, so the height is a single line
        // of 9 (40 to 48) instead of the 27 of the wrapped label.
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
        EXPECT_AREA(wrapped, 120, 0, 139, 26);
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
            // No row gap is set, so the five items take exactly 5 * 10 = 50 pixels.
            it = box(list, 20, 10);
        }
        // The counters are static because the event callbacks are plain function pointers: a
        // lambda that captured a local could not be passed.
        static int begins, resized;
        lv_obj_add_event_cb(items[1], [](lv_event_t*) { resized++; }, LV_EVENT_SIZE_CHANGED, nullptr);
        lv_obj_add_event_cb(list, [](lv_event_t*) { begins++; }, LV_EVENT_SCROLL_BEGIN, nullptr);
        lv_obj_update_layout(list);
        // the content runs from 2 to 2 + 50 = 52 (+2 padding below): 54 - 30 = 24 below the view
        EXPECT_EQ(lv_obj_get_scroll_bottom(list), 24);
        // The sign is that of the content's movement: a negative value moves the items up and
        // raises the scroll position, here from 0 to 10. Without animation the new position can be
        // read at once.
        lv_obj_scroll_by_bounded(list, 0, -10, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(list), 10);
        // Scrolling moves the children's real coordinates: the first item was at 2 and is now at 2
        // - 10 = -8, partly above the display.
        EXPECT_AREA(items[0], 2, -8, 21, 1);
        // Only 24 - 10 = 14 pixels are left below, so the request for 100 is cut to 14 and the
        // position ends at 24.
        lv_obj_scroll_by_bounded(list, 0, -100, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(list), 24);
        lv_obj_scroll_by_bounded(list, 0, 100, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
        lv_obj_scroll_by_bounded(list, 0, 5, LV_ANIM_OFF);  // already at the top: no scroll at all
        // Three of the four calls moved something: by 10, by 14 and back by 24. The last one was
        // cut to nothing and must not send a begin event.
        EXPECT_EQ(begins, 3);
        // the layout keeps the scroll position
        lv_obj_scroll_by_bounded(list, 0, -4, LV_ANIM_OFF);
        // Cleared after the first layout, in which the item got its initial size, so that only the
        // change of width below is counted.
        resized = 0;
        lv_obj_set_width(items[1], 25);
        lv_obj_update_layout(list);
        EXPECT_AREA(items[1], 2, 8, 26, 17);  // 2 + 10 - 4
        EXPECT_EQ(resized, 1);
        // The column decides where its items go, so this position does not show in the result. It
        // asks for another layout in which the item's size stays the same, and that must not send
        // a second size event.
        lv_obj_set_x(items[1], 0);  // moved, not resized
        lv_obj_update_layout(list);
        EXPECT_EQ(resized, 1);
    });
    EXPECT_CORE_PASSED(r);
}

namespace {

// One object and where it must be after the layout, in the inclusive display coordinates of
// EXPECT_AREA. The pointer is good only until run_cases clears the screen.
struct Expect {
    lv_obj_t* obj;
    int32_t x1, y1, x2, y2;
};

// `build` is a plain function pointer, so a case has to be a lambda without captures. It fills the
// empty screen it is given and returns what to check. It may also lay out and check things itself,
// as some cases do for lv_obj_get_x.
struct LayoutCase {
    const char* name;
    std::vector<Expect> (*build)(lv_obj_t* scr);
};

// All the cases share one display and run one after the other, each starting from a screen without
// children. Only the children are removed in between: a style or flag that a case set on the
// screen itself would carry over into the next one.
void run_cases(const LayoutCase* cases, size_t n) {
    lvtest::Display back;
    lvtest::start(nullptr, &back);
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(cases[i].name);
        std::vector<Expect> expected = cases[i].build(back.screen());
        // The layout runs after `build`, so a case can set its properties in any order, also on a
        // container whose children already exist.
        lv_obj_update_layout(back.screen());
        for (size_t k = 0; k < expected.size(); k++) {
            // The number is the position in the list the case returned, counted from 0. With the
            // case's name it identifies a failing object.
            SCOPED_TRACE("object " + std::to_string(k));
            EXPECT_AREA(expected[k].obj, expected[k].x1, expected[k].y1, expected[k].x2, expected[k].y2);
        }
        // Deletes the case's objects, so it must come after the checks. The pointers in `expected`
        // dangle from here until the vector goes out of scope.
        lv_obj_clean(back.screen());
    }
}

// The content area of an object, as a child filling it.
lv_obj_t* content_of(lv_obj_t* obj) { return box(obj, LV_PCT(100), LV_PCT(100)); }

} // namespace

// The box model of LVGL 9: the content area inside border and padding (the border only on the
// sides border_side draws), alignment in the content with halves truncated separately,
// percentages of the content less the object's margins, content width, limits, translation.
TEST(LvglLayout, BoxModelCases) {
    // Being static, the table can be named in the lambda at the end without a capture.
    static const LayoutCase cases[] = {
        {"content inside border and padding",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             // On each side the border adds to the padding: the content starts at 2 + 5 = 7 and 2
             // + 3 = 5 and ends at 99 - 9 = 90 and 59 - 11 = 48. The child's position 4, 6 counts
             // from that corner, giving 11, 11.
             lv_obj_t* p = box(scr, 100, 60);
             lv_obj_set_style_border_width(p, 2, 0);
             lv_obj_set_style_pad_left(p, 5, 0);
             lv_obj_set_style_pad_top(p, 3, 0);
             lv_obj_set_style_pad_right(p, 7, 0);
             lv_obj_set_style_pad_bottom(p, 9, 0);
             lv_obj_t* c = box(p, 20, 10);
             lv_obj_set_pos(c, 4, 6);
             return {{content_of(p), 7, 5, 90, 48}, {c, 11, 11, 30, 20}};
         }},
        {"border only at the bottom",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* p = box(scr, 100, 60);
             lv_obj_set_style_pad_all(p, 4, 0);
             lv_obj_set_style_border_width(p, 3, 0);
             // Only the bottom loses the 3 border pixels: the content ends at 59 - 4 - 3 = 52,
             // while the other three sides give up just the padding of 4.
             lv_obj_set_style_border_side(p, LV_BORDER_SIDE_BOTTOM, 0);
             return {{box(p, 5, 5), 4, 4, 8, 8}, {content_of(p), 4, 4, 95, 52}};  // 92 x 49
         }},
        {"alignment in an odd-sized parent",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             // The middle is 101/2 - 20/2 = 40 across and 61/2 - 10/2 = 25 down. Halving the
             // difference would give the same here; it takes an odd child in an even parent, as in
             // SizesAlignmentAndTranslation, to tell the two apart.
             lv_obj_t* p = box(scr, 101, 61);
             lv_obj_t* top = box(p, 20, 10);
             lv_obj_set_align(top, LV_ALIGN_TOP_MID);
             lv_obj_t* left = box(p, 20, 10);
             lv_obj_set_align(left, LV_ALIGN_LEFT_MID);
             lv_obj_t* right = box(p, 20, 10);
             lv_obj_set_align(right, LV_ALIGN_RIGHT_MID);
             lv_obj_t* bottom = box(p, 20, 10);
             lv_obj_set_align(bottom, LV_ALIGN_BOTTOM_LEFT);
             return {{top, 40, 0, 59, 9}, {left, 0, 25, 19, 34}, {right, 81, 25, 100, 34}, {bottom, 0, 51, 19, 60}};
         }},
        {"centred within padding and border",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             // Border and padding take 7 on each side and leave 86 x 46. The child starts at 7 +
             // 43 - 10 = 40 and 7 + 23 - 5 = 25.
             lv_obj_t* p = box(scr, 100, 60);
             lv_obj_set_style_pad_all(p, 5, 0);
             lv_obj_set_style_border_width(p, 2, 0);
             lv_obj_t* c = box(p, 20, 10);
             lv_obj_center(c);
             return {{c, 40, 25, 59, 34}};
         }},
        {"percentages of the content",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             // The content is 84 x 44, so the child is 42 x 11. Percentages work for positions
             // too, of the same content and cut down: 10 % of 84 is 8, and 8 + 8 = 16; half of 44
             // is 22, and 8 + 22 = 30.
             lv_obj_t* p = box(scr, 100, 60);
             lv_obj_set_style_pad_all(p, 8, 0);
             lv_obj_t* c = box(p, LV_PCT(50), LV_PCT(25));
             lv_obj_set_pos(c, LV_PCT(10), LV_PCT(50));
             return {{c, 16, 30, 57, 40}};
         }},
        {"a percentage size less the margins",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             // The margins come off after the percentage is taken: 50 - 3 - 2 = 45. Taking half of
             // what the margins leave would give 47.
             lv_obj_t* p = box(scr, 100, 60);
             lv_obj_t* c = box(p, LV_PCT(50), 10);
             lv_obj_set_style_margin_left(c, 3, 0);
             lv_obj_set_style_margin_right(c, 2, 0);
             return {{c, 0, 0, 44, 9}};  // 45 wide; a margin does not move a child placed by position
         }},
        {"content width adds padding and border",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* c = lv_obj_create(scr);
             lv_obj_set_style_pad_all(c, 3, 0);
             lv_obj_set_style_border_width(c, 1, 0);
             // The outer width becomes 50 + 2 * 3 + 2 * 1 = 58. The height of 5 set next is an
             // outer size already and stays 5, although padding and border alone add up to 8.
             lv_obj_set_content_width(c, 50);
             lv_obj_set_height(c, 5);
             return {{c, 0, 0, 57, 4}};
         }},
        {"the minimum wins over the size",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             // The limits contradict each other on purpose. The maximum of 20 is no bound on the
             // minimum, so the result is 30 wide, whatever the size of 10 says.
             lv_obj_t* c = box(scr, 10, 5);
             lv_obj_set_style_min_width(c, 30, 0);
             lv_obj_set_style_max_width(c, 20, 0);
             return {{c, 0, 0, 29, 4}};
         }},
        {"translation after the layout",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* c = box(scr, 10, 5);
             lv_obj_set_x(c, 10);
             lv_obj_set_style_translate_x(c, 5, 0);
             // Laid out here because the getter is read at once. It includes the translation: 10 +
             // 5. run_cases lays the screen out a second time, and the 5 must not be added again.
             lv_obj_update_layout(c);
             EXPECT_EQ(lv_obj_get_x(c), 15);
             return {{c, 15, 0, 24, 4}};
         }},
        {"a screen covers the display",
         [](lv_obj_t* scr) -> std::vector<Expect> { return {{scr, 0, 0, 159, 79}}; }},
    };
    auto r = run_firmware([] { run_cases(cases, std::size(cases)); });
    EXPECT_CORE_PASSED(r);
}

// LV_SIZE_CONTENT as LVGL 9 computes it: the furthest child edge with its margin, plus the
// parent's space on both sides; hidden and floating children, what sticks out at the start, and
// children aligned with an offset do not count; a percentage child gets only its own space.
TEST(LvglLayout, ContentSizeCases) {
    static const LayoutCase cases[] = {
        {"children, padding and border",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             // The second child reaches furthest in both directions, to 30 + 10 = 40 and 5 + 10 =
             // 15. With 5 for padding and border on each side that makes 50 x 25.
             lv_obj_t* p = box(scr, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
             lv_obj_set_style_pad_all(p, 4, 0);
             lv_obj_set_style_border_width(p, 1, 0);
             box(p, 20, 10);
             lv_obj_set_pos(box(p, 10, 10), 30, 5);
             return {{p, 0, 0, 49, 24}};
         }},
        {"margins of the furthest child",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* p = box(scr, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
             lv_obj_t* c = box(p, 20, 10);
             lv_obj_set_style_margin_right(c, 3, 0);
             lv_obj_set_style_margin_bottom(c, 2, 0);
             return {{p, 0, 0, 22, 11}};
         }},
        {"hidden, floating and sticking out at the start",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* p = box(scr, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
             // The child runs from -10 to 20, so only 20 of its 30 pixels count towards the width.
             // The two 90 x 90 children would show at once if either were counted.
             lv_obj_set_x(box(p, 30, 8), -10);
             lv_obj_add_flag(box(p, 90, 90), LV_OBJ_FLAG_HIDDEN);
             lv_obj_add_flag(box(p, 90, 90), LV_OBJ_FLAG_FLOATING);
             return {{p, 0, 0, 19, 7}};
         }},
        {"a centred child",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             // A centred child without an offset counts with its own size: 30 + 10 by 20 + 10. It
             // then fills the content exactly and starts at 5, 5.
             lv_obj_t* p = box(scr, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
             lv_obj_set_style_pad_all(p, 5, 0);
             lv_obj_t* c = box(p, 30, 20);
             lv_obj_center(c);
             return {{p, 0, 0, 39, 29}, {c, 5, 5, 34, 24}};
         }},
        {"a centred child with an offset",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* p = box(scr, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
             lv_obj_set_style_pad_all(p, 5, 0);
             // The offset of 4, 4 takes the child out of the sum altogether, which leaves only the
             // padding: 5 + 5 = 10 each way.
             lv_obj_align(box(p, 30, 20), LV_ALIGN_CENTER, 4, 4);
             return {{p, 0, 0, 9, 9}};
         }},
        {"a percentage child",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* p = box(scr, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
             box(p, 40, 10);
             // Half of a width that itself depends on the children would be circular, so this
             // child gets width 0, not 20. An empty area has its end one before its start, hence 0
             // to -1. Its fixed height still counts: 10 + 10 = 20.
             lv_obj_t* c = box(p, LV_PCT(50), 10);
             lv_obj_set_y(c, 10);
             return {{p, 0, 0, 39, 19}, {c, 0, 10, -1, 19}};
         }},
        {"a percentage child with its own padding",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             // The two directions are judged separately. The width depends on the content, so the
             // percentage child gets only its padding, 3 + 3 = 6; the height is fixed at 30, so
             // its 50 % is a real 15.
             lv_obj_t* p = box(scr, LV_SIZE_CONTENT, 30);
             box(p, 40, 10);
             lv_obj_t* c = box(p, LV_PCT(50), LV_PCT(50));
             lv_obj_set_style_pad_hor(c, 3, 0);
             return {{p, 0, 0, 39, 29}, {c, 0, 0, 5, 14}};
         }},
    };
    auto r = run_firmware([] { run_cases(cases, std::size(cases)); });
    EXPECT_CORE_PASSED(r);
}

namespace {

// A flex container at the screen's corner with items of the given sizes (0 x 0 ends the list).
lv_obj_t* flex(lv_obj_t* scr, int32_t w, int32_t h, lv_flex_flow_t flow, std::initializer_list<lv_point_t> items,
               lv_obj_t** out) {
    lv_obj_t* cont = box(scr, w, h);
    lv_obj_set_flex_flow(cont, flow);
    int i = 0;
    // Each point is a width and a height, not a position. The created items go into `out` in list
    // order, and the caller's array must have room for all of them.
    for (lv_point_t p : items) {
        out[i++] = box(cont, p.x, p.y);
    }
    // The container is returned so that a case can still set padding, gaps and alignment. They
    // apply although the items already exist, because no layout has run yet.
    return cont;
}

} // namespace

// The flex layout of LVGL 9: placement and gaps, margins, wrapping, tracks as thick as their
// thickest item (also a single one), cross and track placement, centring in a track made even,
// main placements, grow shares rounded down and held by limits, reverse order, content size.
TEST(LvglLayout, FlexCases) {
    static const LayoutCase cases[] = {
        {"items a gap apart from the content edge",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* it[3];
             // Each start is the one before plus width and gap: 2, then 2 + 10 + 3 = 15, then 15 +
             // 20 + 3 = 38.
             lv_obj_t* c = flex(scr, 100, 20, LV_FLEX_FLOW_ROW, {{10, 5}, {20, 5}, {30, 5}}, it);
             lv_obj_set_style_pad_all(c, 2, 0);
             lv_obj_set_style_pad_column(c, 3, 0);
             return {{it[0], 2, 2, 11, 6}, {it[1], 15, 2, 34, 6}, {it[2], 38, 2, 67, 6}};
         }},
        {"margins widen the footprint",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* it[2];
             flex(scr, 100, 20, LV_FLEX_FLOW_ROW, {{10, 5}, {10, 5}}, it);
             // The first item takes 4 + 10 + 2 = 16 pixels with its margins, so it starts at 4 and
             // the second at 16.
             lv_obj_set_style_margin_left(it[0], 4, 0);
             lv_obj_set_style_margin_right(it[0], 2, 0);
             return {{it[0], 4, 0, 13, 4}, {it[1], 16, 0, 25, 4}};
         }},
        {"wrapping into tracks",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* it[3];
             lv_obj_t* c = flex(scr, 50, 40, LV_FLEX_FLOW_ROW_WRAP, {{20, 10}, {20, 10}, {20, 12}}, it);
             // In a row flow the column gap separates items and the row gap separates tracks. Two
             // items take 20 + 5 + 20 = 45 of 50, a third would need 70, so it wraps to 10 + 4 =
             // 14.
             lv_obj_set_style_pad_column(c, 5, 0);
             lv_obj_set_style_pad_row(c, 4, 0);
             return {{it[0], 0, 0, 19, 9}, {it[1], 25, 0, 44, 9}, {it[2], 0, 14, 19, 25}};
         }},
        {"a new track on request",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* it[2];
             flex(scr, 100, 40, LV_FLEX_FLOW_ROW_WRAP, {{10, 10}, {10, 10}}, it);
             // Both items would fit side by side in 100 pixels; the flag alone sends the second
             // one down by the first track's height of 10.
             lv_obj_add_flag(it[1], LV_OBJ_FLAG_FLEX_IN_NEW_TRACK);
             return {{it[1], 0, 10, 9, 19}};
         }},
        {"cross centre in a single track",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* it[2];
             lv_obj_t* c = flex(scr, 100, 40, LV_FLEX_FLOW_ROW, {{10, 10}, {10, 5}}, it);
             // The item is centred in its track, which is 10 high like the tallest item, and not
             // in the container's 40: (10 - 5) / 2 = 2.
             lv_obj_set_flex_align(c, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
             return {{it[0], 0, 0, 9, 9}, {it[1], 10, 2, 19, 6}};
         }},
        {"cross end in a single track",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* it[2];
             lv_obj_t* c = flex(scr, 100, 40, LV_FLEX_FLOW_ROW, {{10, 10}, {10, 5}}, it);
             lv_obj_set_flex_align(c, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START);
             return {{it[1], 10, 5, 19, 9}};
         }},
        {"track centre for a single track",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* it[2];
             lv_obj_t* c = flex(scr, 100, 40, LV_FLEX_FLOW_ROW, {{10, 10}, {10, 5}}, it);
             // The track as a whole moves to (40 - 10) / 2 = 15. Within it the items keep to the
             // start, so both have the same top.
             lv_obj_set_flex_align(c, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER);
             return {{it[0], 0, 15, 9, 24}, {it[1], 10, 15, 19, 19}};
         }},
        {"centring rounds the track up to even",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* it[2];
             lv_obj_t* c = flex(scr, 100, 41, LV_FLEX_FLOW_ROW, {{10, 7}, {10, 4}}, it);
             // The track stands at (41 - 7) / 2 = 17. To centre its items its 7 pixels count as 8:
             // (8 - 7) / 2 = 0 and (8 - 4) / 2 = 2, giving 17 and 19. Without rounding up, the
             // second would be at 17 + (7 - 4) / 2 = 18.
             lv_obj_set_flex_align(c, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
             return {{it[0], 0, 17, 9, 23}, {it[1], 10, 19, 19, 22}};
         }},
        {"main centre and end",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* a[2];
             lv_obj_t* b[2];
             // The items take 30 of 100. Centring puts half of the other 70 in front, so they
             // start at 35; the end placement puts all of it there, so they start at 70.
             lv_obj_set_flex_align(flex(scr, 100, 10, LV_FLEX_FLOW_ROW, {{10, 5}, {20, 5}}, a), LV_FLEX_ALIGN_CENTER,
                                   LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
             lv_obj_t* c = flex(scr, 100, 10, LV_FLEX_FLOW_ROW, {{10, 5}, {20, 5}}, b);
             lv_obj_set_y(c, 20);
             lv_obj_set_flex_align(c, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
             return {{a[0], 35, 0, 44, 4}, {a[1], 45, 0, 64, 4}, {b[0], 70, 20, 79, 24}, {b[1], 80, 20, 99, 24}};
         }},
        {"space between, around and evenly",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             std::vector<Expect> out;
             const lv_flex_align_t places[] = {LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_SPACE_AROUND,
                                               LV_FLEX_ALIGN_SPACE_EVENLY};
             // The items take 60, which leaves 40. Between: 40 / 2 = 20 in each gap. Around: 40 /
             // 3 = 13 in each gap and half of it, 6, in front. Evenly: 40 / 4 = 10 in front and in
             // each gap.
             const int32_t xs[3][3] = {{0, 30, 70}, {6, 29, 62}, {10, 30, 60}};
             for (int i = 0; i < 3; i++) {
                 lv_obj_t* it[3];
                 lv_obj_t* c = flex(scr, 100, 10, LV_FLEX_FLOW_ROW, {{10, 5}, {20, 5}, {30, 5}}, it);
                 lv_obj_set_y(c, 10 * i);
                 lv_obj_set_flex_align(c, places[i], LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
                 for (int k = 0; k < 3; k++) {
                     int32_t w = 10 * (k + 1);
                     out.push_back({it[k], xs[i][k], 10 * i, xs[i][k] + w - 1, 10 * i + 4});
                 }
             }
             return out;
         }},
        {"tracks spaced between",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* it[2];
             lv_obj_t* c = flex(scr, 100, 40, LV_FLEX_FLOW_ROW_WRAP, {{10, 10}, {10, 10}}, it);
             lv_obj_add_flag(it[1], LV_OBJ_FLAG_FLEX_IN_NEW_TRACK);
             // The two tracks take 20 of 40, and all the rest goes between them, so the second
             // starts at 10 + 20 = 30.
             lv_obj_set_flex_align(c, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_SPACE_BETWEEN);
             return {{it[0], 0, 0, 9, 9}, {it[1], 0, 30, 9, 39}};
         }},
        {"grow shares rounded down",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* it[2];
             flex(scr, 100, 10, LV_FLEX_FLOW_ROW, {{5, 5}, {5, 5}}, it);
             // The shares are 100 * 1 / 3 = 33 and 100 * 2 / 3 = 66, cut down. The pixel lost by
             // rounding stays free at the end: the last item stops at 98, not 99.
             lv_obj_set_flex_grow(it[0], 1);
             lv_obj_set_flex_grow(it[1], 2);
             return {{it[0], 0, 0, 32, 4}, {it[1], 33, 0, 98, 4}};
         }},
        {"grow held by a limit",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* it[2];
             flex(scr, 100, 10, LV_FLEX_FLOW_ROW, {{5, 5}, {5, 5}}, it);
             lv_obj_set_flex_grow(it[0], 1);
             lv_obj_set_flex_grow(it[1], 1);
             // An even split would be 50 each. The first item stops at 20, and what it cannot take
             // goes to the other, which gets 100 - 20 = 80.
             lv_obj_set_style_max_width(it[0], 20, 0);
             return {{it[0], 0, 0, 19, 4}, {it[1], 20, 0, 99, 4}};
         }},
        {"row reverse packs from the start",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* it[2];
             flex(scr, 100, 10, LV_FLEX_FLOW_ROW_REVERSE, {{10, 5}, {20, 5}}, it);
             return {{it[1], 0, 0, 19, 4}, {it[0], 20, 0, 29, 4}};
         }},
        {"a content-sized container",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* it[2];
             lv_obj_t* c = flex(scr, LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_FLEX_FLOW_ROW, {{10, 5}, {20, 8}}, it);
             // The width is the sum along the row, 2 + 10 + 3 + 20 + 2 = 37; the height takes only
             // the tallest item, 2 + 8 + 2 = 12.
             lv_obj_set_style_pad_all(c, 2, 0);
             lv_obj_set_style_pad_column(c, 3, 0);
             return {{c, 0, 0, 36, 11}};
         }},
    };
    auto r = run_firmware([] { run_cases(cases, std::size(cases)); });
    EXPECT_CORE_PASSED(r);
}

// A flex container is told when its items have been placed, not when nothing changed.
TEST(LvglLayout, LayoutChangedEvent) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* cont = box(back.screen(), 100, 20);
        lv_obj_set_flex_flow(cont, LV_FLEX_FLOW_ROW);
        lv_obj_t* item = box(cont, 10, 10);
        static int changed;
        // Registered before the first layout, so that the first placement of the item is counted.
        // Two items or one, the container is to hear of a pass once.
        lv_obj_add_event_cb(cont, [](lv_event_t*) { changed++; }, LV_EVENT_LAYOUT_CHANGED, nullptr);
        lv_obj_update_layout(cont);
        EXPECT_EQ(changed, 1);
        lv_obj_update_layout(cont);
        lv_obj_t* other = box(back.screen(), 10, 10);
        // A new neighbour needs a layout of its own, but it moves nothing inside the container, so
        // the count stays at 1.
        lv_obj_update_layout(other);
        EXPECT_EQ(changed, 1);
        // A changed item makes the flow place its items again, which is the second event.
        lv_obj_set_width(item, 20);
        lv_obj_update_layout(cont);
        EXPECT_EQ(changed, 2);
    });
    EXPECT_CORE_PASSED(r);
}

// lv_obj_align_to puts an object once against another (its parent by default: within the
// content), inside it or outside an edge, as a position from the parent's content start.
TEST(LvglLayout, AlignTo) {
    static const LayoutCase cases[] = {
        {"outside, below the base's left",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* base = box(scr, 30, 20);
             lv_obj_set_pos(base, 40, 10);
             lv_obj_t* o = box(scr, 10, 6);
             // The base ends at row 29, so the object starts at 30 + 2 = 32, with the left edges
             // in line at 40. The base has to be in its place before this call, which works from
             // where it is now.
             lv_obj_align_to(o, base, LV_ALIGN_OUT_BOTTOM_LEFT, 0, 2);
             return {{o, 40, 32, 49, 37}};
         }},
        {"outside, right of the base's middle",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* base = box(scr, 30, 21);
             lv_obj_set_pos(base, 40, 10);
             lv_obj_t* o = box(scr, 10, 6);
             // The base covers columns 40 to 69; the first one outside is 70, plus the offset of
             // 1.
             lv_obj_align_to(o, base, LV_ALIGN_OUT_RIGHT_MID, 1, 0);
             return {{o, 71, 17, 80, 22}};  // 10 + 21/2 - 6/2
         }},
        {"outside, above the base's right end",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* base = box(scr, 30, 20);
             lv_obj_set_pos(base, 40, 10);
             lv_obj_t* o = box(scr, 10, 6);
             // The right edges are flush at 69, so the object starts at 60; its bottom touches the
             // base's top, so it starts at 10 - 6 = 4.
             lv_obj_align_to(o, base, LV_ALIGN_OUT_TOP_RIGHT, 0, 0);
             return {{o, 60, 4, 69, 9}};
         }},
        {"inside the base, from another parent",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* base = box(scr, 30, 20);
             lv_obj_set_pos(base, 40, 10);
             lv_obj_t* p = box(scr, 100, 60);
             lv_obj_set_style_pad_all(p, 5, 0);
             lv_obj_t* o = box(p, 10, 6);
             // The centre of the base gives 40 + 15 - 5 = 50 and 10 + 10 - 3 = 17 on the display.
             // The object belongs to another parent, so the result is converted to a position in
             // that parent's content.
             lv_obj_align_to(o, base, LV_ALIGN_CENTER, 0, 0);
             lv_obj_update_layout(o);
             EXPECT_EQ(lv_obj_get_x(o), 45);  // 40 + 10 less the parent's content start at 5
             return {{o, 50, 17, 59, 22}};
         }},
        {"in the parent's content by default",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* p = box(scr, 100, 60);
             lv_obj_set_style_pad_all(p, 5, 0);
             lv_obj_t* o = box(p, 10, 6);
             // The parent's content runs from 5 to 94 and from 5 to 54; the object's last pixels
             // meet those ends, so it starts at 85, 49.
             lv_obj_align_to(o, nullptr, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
             return {{o, 85, 49, 94, 54}};
         }},
        {"not followed when the base moves",
         [](lv_obj_t* scr) -> std::vector<Expect> {
             lv_obj_t* base = box(scr, 30, 20);
             lv_obj_t* o = box(scr, 10, 6);
             lv_obj_align_to(o, base, LV_ALIGN_OUT_RIGHT_TOP, 0, 0);
             // The order matters: the object was put at 30, right of the base, while the base was
             // still at 0, 0. Unlike lv_obj_align, the call leaves no lasting tie, so this move
             // must not take the object along.
             lv_obj_set_pos(base, 50, 50);
             return {{o, 30, 0, 39, 5}};
         }},
    };
    auto r = run_firmware([] { run_cases(cases, std::size(cases)); });
    EXPECT_CORE_PASSED(r);
}
