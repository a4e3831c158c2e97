// Rendering: whole frames of both displays compared with reference images (test/ref/*.png), the
// byte layout of the two colour formats, and redrawing only what was invalidated.
//
// The references were made with DOLV_UPDATE_REFERENCES=1 and each checked by eye, scaled up:
// - front_rectangles: red box with 4-pixel rounded, softened corners; the half-transparent green
//   box olive over the red and dark green over black; the navy box's one-pixel yellow border
//   with rounded corners; the white-to-blue vertical gradient; the additive blue square purple
//   where it covers the dark red stripe, plain blue beside it.
// - front_layers_text: the bottom layer's navy where the clear screen shows it, the screen's dark
//   red half with "12:34" in white, the top layer's green disc over both, the system layer's red
//   strip on top with a recoloured yellow "A" and a white "Б".
// - back_nested_flex: the content-wide side column (four white boxes, 2-pixel gaps), the grown
//   main area with two centred wrapped rows of rounded chips aligned to the track's bottom, the
//   full-width bar in a track of its own, the three tracks centred vertically.
// - back_labels: three wrapped lines in 50 pixels, the clipped line cut at 50 pixels, grey /
//   white / grey recolouring, Cyrillic, the symbols of the default font, "AVATAR To" and
//   "Гарь Тот" kerned in the 12-pixel font, centred lines 2 pixels apart, right-aligned
//   letter-spaced "right".
// - back_clip_corner: the white child cut at the parent's rounded corners only where the parent
//   clips its corners, square at the box otherwise; the half-transparent white parent grey
//   with its black child black.
#include "lvgl_test.h"

#include "firmware_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dolv::test::run_firmware;

namespace {

lv_obj_t* rect(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_remove_style_all(o);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_bg_color(o, lv_color_hex(color), 0);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    return o;
}

lv_obj_t* black_screen(const lvtest::Display& d) {
    lv_obj_t* scr = d.screen();
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    return scr;
}

lv_obj_t* label(lv_obj_t* parent, const char* text, const lv_font_t* font, uint32_t color) {
    lv_obj_t* l = lv_label_create(parent);
    lv_label_set_text(l, text);
    lv_obj_set_style_text_font(l, font, 0);
    lv_obj_set_style_text_color(l, lv_color_hex(color), 0);
    return l;
}

} // namespace

// The front display's bytes: blue, green, red a pixel, rows of 216 bytes; the back display's: one
// grey level a pixel (the colour's luminance), rows of 160 bytes.
TEST(LvglRender, ColourFormatsByteForByte) {
    auto r = run_firmware([] {
        lvtest::Display front, back;
        lvtest::start(&front, &back);
        black_screen(front);
        rect(front.screen(), 3, 2, 2, 1, 0xFF8000);  // orange at x 3-4, y 2
        front.refresh();
        ASSERT_EQ(front.frame.size(), 3456u);
        EXPECT_EQ(lv_display_get_buf_active(front.disp)->data, front.buf);
        EXPECT_EQ(lv_display_get_draw_buf_size(front.disp), 3456u);
        size_t at = 2 * 216 + 3 * 3;
        EXPECT_EQ(front.frame[at], 0x00);      // blue
        EXPECT_EQ(front.frame[at + 1], 0x80);  // green
        EXPECT_EQ(front.frame[at + 2], 0xFF);  // red
        EXPECT_EQ(front.frame[at + 5], 0xFF);
        EXPECT_EQ(front.frame[at + 6], 0x00);  // x 5 is black again
        EXPECT_EQ(front.frame[at - 1], 0x00);

        black_screen(back);
        rect(back.screen(), 159, 79, 1, 1, 0xFFFFFF);
        rect(back.screen(), 0, 1, 1, 1, 0x808080);
        rect(back.screen(), 1, 1, 1, 1, 0xFF0000);
        back.refresh();
        ASSERT_EQ(back.frame.size(), 12800u);
        EXPECT_EQ(back.frame[12799], 255);
        EXPECT_EQ(back.frame[160], 128);
        EXPECT_EQ(back.frame[161], 77);  // pure red: 0.30 of white
        EXPECT_EQ(back.frame[0], 0);
    });
    EXPECT_CORE_PASSED(r);
}

// Rounded rectangles, opacity, a border, a gradient and blend modes on the front display.
TEST(LvglRender, FrontRectangles) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        lv_obj_t* scr = black_screen(front);
        lv_obj_t* red = rect(scr, 1, 1, 22, 14, 0xFF0000);
        lv_obj_set_style_radius(red, 4, 0);
        lv_obj_t* green = rect(scr, 12, 4, 20, 10, 0x00FF00);
        lv_obj_set_style_opa(green, LV_OPA_50, 0);  // half over the red one, half over black
        lv_obj_t* framed = rect(scr, 36, 1, 16, 14, 0x000040);
        lv_obj_set_style_border_width(framed, 1, 0);
        lv_obj_set_style_border_color(framed, lv_color_hex(0xFFFF00), 0);
        lv_obj_set_style_radius(framed, 3, 0);
        lv_obj_t* grad = rect(scr, 54, 1, 8, 14, 0xFFFFFF);
        lv_obj_set_style_bg_grad_color(grad, lv_color_hex(0x0000FF), 0);
        lv_obj_set_style_bg_grad_dir(grad, LV_GRAD_DIR_VER, 0);
        rect(scr, 66, 0, 3, 16, 0x800000);  // a dark red stripe under the additive square
        lv_obj_t* add = rect(scr, 64, 4, 7, 8, 0x0000C0);
        lv_obj_set_style_blend_mode(add, LV_BLEND_MODE_ADDITIVE, 0);
        front.refresh();
        lvtest::expect_frame(front, "front_rectangles");
    });
    EXPECT_CORE_PASSED(r);
}

// Nested flex containers with paddings, gaps, grow and content sizing, on the back display.
TEST(LvglRender, BackNestedFlex) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* scr = black_screen(back);
        lv_obj_t* outer = rect(scr, 4, 4, 152, 72, 0x404040);
        lv_obj_set_style_pad_all(outer, 4, 0);
        lv_obj_set_style_pad_column(outer, 4, 0);
        lv_obj_set_flex_flow(outer, LV_FLEX_FLOW_ROW);
        lv_obj_t* side = rect(outer, 0, 0, LV_SIZE_CONTENT, LV_PCT(100), 0x808080);
        lv_obj_set_style_pad_all(side, 2, 0);
        lv_obj_set_style_pad_row(side, 2, 0);
        lv_obj_set_flex_flow(side, LV_FLEX_FLOW_COLUMN);
        for (int i = 0; i < 4; i++) {
            rect(side, 0, 0, 10 + 4 * i, 10, 0xFFFFFF);
        }
        lv_obj_t* main = rect(outer, 0, 0, 10, LV_PCT(100), 0x202020);
        lv_obj_set_flex_grow(main, 1);
        lv_obj_set_style_pad_all(main, 3, 0);
        lv_obj_set_style_pad_gap(main, 3, 0);
        lv_obj_set_flex_flow(main, LV_FLEX_FLOW_ROW_WRAP);
        lv_obj_set_flex_align(main, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_CENTER);
        for (int i = 0; i < 7; i++) {
            lv_obj_t* chip = rect(main, 0, 0, 24, 8 + 2 * (i % 3), 0xC0C0C0);
            lv_obj_set_style_radius(chip, 2, 0);
        }
        lv_obj_t* bar = rect(main, 0, 0, LV_PCT(100), 6, 0xFFFFFF);
        lv_obj_add_flag(bar, LV_OBJ_FLAG_FLEX_IN_NEW_TRACK);
        back.refresh();
        lvtest::expect_frame(back, "back_nested_flex");
    });
    EXPECT_CORE_PASSED(r);
}

// Labels: two fonts, wrap and clip, recolouring, kerning, Cyrillic, alignment, letter and line
// space.
TEST(LvglRender, BackLabels) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* scr = black_screen(back);
        lv_obj_t* wrap = label(scr, "Wrapped text in a box", &lv_font_tiny5_8, 0xAAAAAA);
        lv_obj_set_width(wrap, 50);
        lv_obj_set_pos(wrap, 2, 2);
        lv_obj_t* clip = label(scr, "Clipped text in a box", &lv_font_tiny5_8, 0xAAAAAA);
        lv_label_set_long_mode(clip, LV_LABEL_LONG_CLIP);
        lv_obj_set_width(clip, 50);
        lv_obj_set_pos(clip, 2, 32);
        lv_obj_t* colour = label(scr, "Grey #FFFFFF white# grey", &lv_font_tiny5_8, 0x666666);
        lv_label_set_recolor(colour, true);
        lv_obj_set_pos(colour, 2, 44);
        lv_obj_t* cyr = label(scr, "Привет, мир", &lv_font_tiny5_8, 0xFFFFFF);
        lv_obj_set_pos(cyr, 2, 56);
        lv_obj_t* sym = label(scr, "\xE2\x88\x9E \xE2\x96\xB6\xE2\x96\xB9\xE2\x97\x83", &lv_font_tiny5_8, 0xFFFFFF);
        lv_obj_set_pos(sym, 2, 68);

        lv_obj_t* kern = label(scr, "AVATAR To", &lv_font_cubic_12, 0xFFFFFF);
        lv_obj_set_pos(kern, 60, 2);
        lv_obj_t* cyr12 = label(scr, "Гарь Тот", &lv_font_cubic_12, 0xFFFFFF);
        lv_obj_set_pos(cyr12, 60, 18);
        lv_obj_t* centre = label(scr, "centre\nmiddle line", &lv_font_tiny5_8, 0xFFFFFF);
        lv_obj_set_width(centre, 96);
        lv_obj_set_style_text_align(centre, LV_TEXT_ALIGN_CENTER, 0);
        lv_obj_set_style_text_line_space(centre, 2, 0);
        lv_obj_set_pos(centre, 60, 34);
        lv_obj_t* right = label(scr, "right", &lv_font_tiny5_8, 0xFFFFFF);
        lv_obj_set_width(right, 96);
        lv_obj_set_style_text_align(right, LV_TEXT_ALIGN_RIGHT, 0);
        lv_obj_set_style_text_letter_space(right, 2, 0);
        lv_obj_set_pos(right, 60, 56);
        back.refresh();
        lvtest::expect_frame(back, "back_labels");

        // kerning, measured: "AV" is a pixel narrower than "AB"; letter space adds between letters only
        lv_point_t av, ab, spaced;
        lv_text_get_size(&av, "AV", &lv_font_cubic_12, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
        lv_text_get_size(&ab, "AB", &lv_font_cubic_12, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
        lv_text_get_size(&spaced, "AB", &lv_font_cubic_12, 3, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
        EXPECT_EQ(ab.x, 12);
        EXPECT_EQ(av.x, 11);
        EXPECT_EQ(spaced.x, 15);
        EXPECT_EQ(av.y, 14);
    });
    EXPECT_CORE_PASSED(r);
}

// A parent with rounded corners that clips them (clip corner) cuts its children at the arcs; one
// without it only at its box; a half-transparent parent fades its children with it.
TEST(LvglRender, ClipCornerAndLayers) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* scr = black_screen(back);
        lv_obj_t* clipped = rect(scr, 4, 4, 40, 40, 0x404040);
        lv_obj_set_style_radius(clipped, 12, 0);
        lv_obj_set_style_clip_corner(clipped, true, 0);
        rect(clipped, -5, -5, 50, 20, 0xFFFFFF);
        lv_obj_t* plain = rect(scr, 52, 4, 40, 40, 0x404040);
        lv_obj_set_style_radius(plain, 12, 0);
        rect(plain, -5, -5, 50, 20, 0xFFFFFF);
        lv_obj_t* faded = rect(scr, 100, 4, 40, 40, 0xFFFFFF);
        lv_obj_set_style_opa(faded, LV_OPA_50, 0);
        lv_obj_t* inner = rect(faded, 10, 10, 20, 20, 0x000000);
        (void)inner;
        lv_obj_t* txt = label(scr, "Clip corner", &lv_font_tiny5_8, 0xFFFFFF);
        lv_obj_set_pos(txt, 4, 60);
        back.refresh();
        lvtest::expect_frame(back, "back_clip_corner");
    });
    EXPECT_CORE_PASSED(r);
}

// The four layers drawn bottom first, then the screen, the top and the system layer; text on the
// front display in colour.
TEST(LvglRender, FrontLayersAndText) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        rect(lv_display_get_layer_bottom(front.disp), 0, 0, 72, 16, 0x000080);  // seen where the screen is clear
        lv_obj_t* scr = front.screen();
        rect(scr, 0, 0, 36, 16, 0x200000);
        lv_obj_t* t = label(scr, "12:34", &lv_font_tiny5_8, 0xFFFFFF);
        lv_obj_set_pos(t, 2, 3);
        lv_obj_t* top = rect(lv_display_get_layer_top(front.disp), 30, 2, 12, 12, 0x00FF00);
        lv_obj_set_style_radius(top, LV_RADIUS_CIRCLE, 0);
        rect(lv_display_get_layer_sys(front.disp), 60, 0, 12, 16, 0xFF0000);
        lv_obj_t* sys_text = label(lv_display_get_layer_sys(front.disp), "#FFFF00 A#Б", &lv_font_tiny5_8, 0xFFFFFF);
        lv_label_set_recolor(sys_text, true);
        lv_obj_set_pos(sys_text, 61, 4);
        front.refresh();
        lvtest::expect_frame(front, "front_layers_text");
    });
    EXPECT_CORE_PASSED(r);
}

// After a full frame, moving one object redraws only its old and new place: the areas flushed
// lie within them, and every other byte of the frame stays as it was.
TEST(LvglRender, OnlyInvalidatedAreasRedrawn) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* scr = black_screen(back);
        lv_obj_t* a = rect(scr, 10, 10, 10, 10, 0xFFFFFF);
        rect(scr, 100, 50, 10, 10, 0x808080);
        static int ready;
        lv_display_add_event_cb(back.disp, [](lv_event_t*) { ready++; }, LV_EVENT_REFR_READY, nullptr);
        back.refresh();
        EXPECT_EQ(ready, 1);
        ASSERT_EQ(back.flushes, 1);
        ASSERT_EQ(back.areas.size(), 1u);
        EXPECT_EQ(back.areas[0].x2, 159);  // the first frame is drawn whole
        // nothing changed: no refresh at all
        back.refresh();
        EXPECT_EQ(back.flushes, 1);
        EXPECT_EQ(ready, 1);
        std::vector<uint8_t> before = back.frame;
        back.buf[79 * 160] = 0x55;  // a byte that a redraw of the whole frame would restore
        lv_obj_set_x(a, 30);
        back.refresh();
        EXPECT_EQ(back.flushes, 2);
        ASSERT_FALSE(back.areas.empty());
        for (const lv_area_t& ar : back.areas) {
            EXPECT_GE(ar.x1, 10);
            EXPECT_LE(ar.x2, 39);
            EXPECT_GE(ar.y1, 10);
            EXPECT_LE(ar.y2, 19);
        }
        EXPECT_EQ(back.frame[79 * 160], 0x55);
        for (int y = 0; y < 80; y++) {
            for (int x = 0; x < 160; x++) {
                uint8_t want = (y >= 10 && y < 20 && x >= 30 && x < 40) ? 255
                               : (y >= 10 && y < 20 && x >= 10 && x < 20) ? 0
                               : (y == 79 && x == 0)                      ? 0x55
                                                                          : before[size_t(y * 160 + x)];
                ASSERT_EQ(back.frame[size_t(y * 160 + x)], want) << x << "," << y;
            }
        }
    });
    EXPECT_CORE_PASSED(r);
}

// The scroll bar of a list taller than its box: the scrollbar part's width at the right edge, as
// long as the box's share of the content (30 of 54 pixels: 30 * 30 / 54 = 16), moving from the
// top to the bottom as the list scrolls (30 - 16 = 14 down at the end); none when switched off.
TEST(LvglRender, ScrollBar) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* scr = black_screen(back);
        lv_obj_t* list = rect(scr, 0, 0, 50, 30, 0x000000);
        lv_obj_set_style_pad_all(list, 2, 0);
        lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_style_bg_color(list, lv_color_white(), LV_PART_SCROLLBAR);
        lv_obj_set_style_bg_opa(list, LV_OPA_COVER, LV_PART_SCROLLBAR);
        lv_obj_set_style_width(list, 3, LV_PART_SCROLLBAR);
        for (int i = 0; i < 5; i++) {
            rect(list, 0, 0, 20, 10, 0x404040);
        }
        auto column = [&](int x) {
            std::string s;
            for (int y = 0; y < 30; y++) {
                s += back.frame[size_t(y * 160 + x)] == 255 ? '#' : '.';
            }
            return s;
        };
        back.refresh();
        EXPECT_EQ(column(47), std::string(16, '#') + std::string(14, '.'));
        EXPECT_EQ(column(49), column(47));
        EXPECT_EQ(column(46), std::string(30, '.'));
        lv_obj_scroll_by_bounded(list, 0, -100, LV_ANIM_OFF);
        back.refresh();
        EXPECT_EQ(column(48), std::string(14, '.') + std::string(16, '#'));
        lv_obj_set_scrollbar_mode(list, LV_SCROLLBAR_MODE_OFF);
        back.refresh();
        EXPECT_EQ(column(48), std::string(30, '.'));
    });
    EXPECT_CORE_PASSED(r);
}

namespace {

std::vector<lv_area_t> invalidated;
lvtest::Display* shown;

// Draws what the case built, so that only what comes after counts.
void settle() {
    shown->refresh();
    invalidated.clear();
}

void record_invalidated(lv_event_t* e) { invalidated.push_back(*static_cast<lv_area_t*>(lv_event_get_param(e))); }

std::string areas_text(const std::vector<lv_area_t>& areas) {
    std::string s;
    for (const lv_area_t& a : areas) {
        s += std::to_string(a.x1) + "," + std::to_string(a.y1) + ".." + std::to_string(a.x2) + "," +
             std::to_string(a.y2) + " ";
    }
    return s;
}

} // namespace

// What is invalidated, as LVGL 9 records it: an area is clipped to its object and then to each
// ancestor, and sent to the display with LV_EVENT_INVALIDATE_AREA; hidden objects and screens
// not shown record nothing; at the refresh an area inside another goes and overlapping areas are
// joined when the box around both is smaller than the two.
TEST(LvglRender, InvalidationCases) {
    struct Case {
        const char* name;
        void (*act)(lv_obj_t* scr);
        const char* sent;     // LV_EVENT_INVALIDATE_AREA's areas
        const char* flushed;  // the areas redrawn at the next refresh
    };
    static const Case cases[] = {
        {"clipped to the object",
         [](lv_obj_t* scr) {
             lv_obj_t* o = rect(scr, 10, 10, 20, 10, 0);
             settle();
             lv_area_t a = {0, 0, 59, 59};
             lv_obj_invalidate_area(o, &a);
         },
         "10,10..29,19 ", "10,10..29,19 "},
        {"clipped to the parent",
         [](lv_obj_t* scr) {
             lv_obj_t* p = rect(scr, 0, 0, 50, 30, 0);
             lv_obj_t* c = rect(p, 40, 20, 20, 20, 0);
             settle();
             lv_obj_invalidate(c);
         },
         "40,20..49,29 ", "40,20..49,29 "},
        {"a hidden object",
         [](lv_obj_t* scr) {
             lv_obj_t* o = rect(scr, 0, 0, 20, 10, 0);
             lv_obj_add_flag(o, LV_OBJ_FLAG_HIDDEN);
             settle();
             lv_obj_invalidate(o);
         },
         "", ""},
        {"under a hidden parent",
         [](lv_obj_t* scr) {
             lv_obj_t* p = rect(scr, 0, 0, 50, 30, 0);
             lv_obj_t* c = rect(p, 0, 0, 20, 10, 0);
             lv_obj_add_flag(p, LV_OBJ_FLAG_HIDDEN);
             settle();
             lv_obj_invalidate(c);
         },
         "", ""},
        {"on a screen not shown",
         [](lv_obj_t* scr) {
             lv_obj_t* other = lv_obj_create(nullptr);
             lv_obj_t* o = rect(other, 0, 0, 20, 10, 0);
             settle();
             lv_obj_invalidate(o);
             lv_obj_delete(other);
             (void)scr;
         },
         "", ""},
        {"a parent, then its child",
         [](lv_obj_t* scr) {
             lv_obj_t* p = rect(scr, 0, 0, 50, 30, 0);
             lv_obj_t* c = rect(p, 5, 5, 20, 10, 0);
             settle();
             lv_obj_invalidate(p);
             lv_obj_invalidate(c);
         },
         "0,0..49,29 5,5..24,14 ", "0,0..49,29 "},
        {"overlapping areas joined",
         [](lv_obj_t* scr) {
             lv_area_t a = {0, 0, 19, 9};
             lv_area_t b = {10, 0, 29, 9};
             lv_obj_invalidate_area(scr, &a);
             lv_obj_invalidate_area(scr, &b);
         },
         "0,0..19,9 10,0..29,9 ", "0,0..29,9 "},
        {"overlapping corners kept apart",
         [](lv_obj_t* scr) {
             lv_area_t a = {0, 0, 19, 19};
             lv_area_t b = {15, 15, 59, 59};
             lv_obj_invalidate_area(scr, &a);
             lv_obj_invalidate_area(scr, &b);
         },
         "0,0..19,19 15,15..59,59 ", "0,0..19,19 15,15..59,59 "},
    };
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* scr = black_screen(back);
        shown = &back;
        lv_display_add_event_cb(back.disp, record_invalidated, LV_EVENT_INVALIDATE_AREA, nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            back.refresh();
            invalidated.clear();
            c.act(scr);
            EXPECT_EQ(areas_text(invalidated), c.sent);
            back.refresh();
            EXPECT_EQ(areas_text(back.areas), c.flushed);
            lv_obj_clean(scr);
        }
    });
    EXPECT_CORE_PASSED(r);
}
