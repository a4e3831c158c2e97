// Canvases: pixel writes and reads in each buffer format (byte for byte), fills, which writes
// invalidate, canvases drawn on the displays (frames compared with test/ref) and drawing
// rectangles, labels and images into a canvas layer.
//
// The references were made with DOLV_UPDATE_REFERENCES=1 and each checked by eye, scaled up:
// - front_canvases: on a dark blue screen, from the left: an RGB888 canvas (red to green ramp
//   left to right, blue rising downwards); an L8 canvas (grey ramp); the 9 x 9 load-error
//   picture (magenta frame with a cross, the blue showing through its transparent pixels); an
//   ARGB8888 canvas of white whose opacity falls from left to right over the blue; an I1
//   canvas filled with index 1 (yellow) with a transparent (index 0) diagonal.
#include "lvgl_test.h"

#include "firmware_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using dolv::test::run_firmware;

namespace {

lv_obj_t* black_screen(const lvtest::Display& d, uint32_t colour = 0x000000) {
    lv_obj_t* scr = d.screen();
    lv_obj_set_style_bg_color(scr, lv_color_hex(colour), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    return scr;
}

// The load-error picture as the animated-image widget gives it: a two-colour palette (0
// transparent, 1 opaque magenta), then 9 rows of 2 bytes, the leftmost pixel in the top bit.
void load_error_9x9(uint8_t* buf) {
    const lv_color32_t palette[2] = {lv_color32_make(0, 0, 0, 0), lv_color32_make(255, 0, 255, 255)};
    memcpy(buf, palette, sizeof palette);
    uint8_t* rows = buf + 8;
    memset(rows, 0, 18);
    for (int r = 0; r < 9; r++) {
        for (int c = 0; c < 9; c++) {
            bool ring = r == 0 || r == 8 || c == 0 || c == 8;
            bool cross = r >= 2 && r <= 6 && c >= 2 && c <= 6 && (r == c || r + c == 8);
            if (ring || cross) {
                rows[r * 2 + c / 8] |= uint8_t(0x80 >> (c % 8));
            }
        }
    }
}

} // namespace

// Each format's bytes after set_px, what get_px reads back, and writes outside the buffer that
// change nothing (the byte after the buffer stays as it was).
TEST(LvglCanvas, PixelsInEachFormat) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        lv_obj_t* scr = lv_obj_create(nullptr);
        struct Case {
            lv_color_format_t cf;
            size_t size;       // palette + rows for 5 x 3 pixels
            size_t at;         // the byte of pixel (3, 2)
            std::vector<uint8_t> bytes;  // what set_px(3, 2, 0xFF8040, opa 0x80) leaves there
            lv_color32_t read;           // and what get_px gives back
        };
        const Case cases[] = {
            {LV_COLOR_FORMAT_RGB888, 45, 2 * 15 + 9, {0x40, 0x80, 0xFF}, lv_color32_make(0xFF, 0x80, 0x40, 0xFF)},
            {LV_COLOR_FORMAT_ARGB8888, 60, 2 * 20 + 12, {0x40, 0x80, 0xFF, 0x80}, lv_color32_make(0xFF, 0x80, 0x40, 0x80)},
            // luminance (77 R + 150 G + 29 B + 128) / 256
            {LV_COLOR_FORMAT_L8, 15, 2 * 5 + 3, {0x9F}, lv_color32_make(0x9F, 0x9F, 0x9F, 0xFF)},
            // index color.blue & 1 = 0 for 0x40: write the colour with blue 0x41 instead below
            {LV_COLOR_FORMAT_I1, 8 + 3, 8 + 2, {0x10}, lv_color32_make(10, 20, 30, 255)},
        };
        for (const Case& c : cases) {
            std::vector<uint8_t> buf(c.size + 1, 0);
            buf[c.size] = 0xA5;
            lv_obj_t* cv = lv_canvas_create(scr);
            lv_canvas_set_buffer(cv, buf.data(), 5, 3, c.cf);
            ASSERT_NE(lv_canvas_get_draw_buf(cv), nullptr);
            EXPECT_EQ(lv_canvas_get_draw_buf(cv)->header.stride, c.size / 3 - (c.cf == LV_COLOR_FORMAT_I1 ? 2 : 0));
            lv_color_t col = lv_color_hex(c.cf == LV_COLOR_FORMAT_I1 ? 0xFF8041 : 0xFF8040);
            if (c.cf == LV_COLOR_FORMAT_I1) {
                lv_canvas_set_palette(cv, 0, lv_color32_make(0, 0, 0, 0));
                lv_canvas_set_palette(cv, 1, lv_color32_make(10, 20, 30, 255));
                EXPECT_EQ(buf[4], 30);  // palette entry 1: blue, green, red, alpha
                EXPECT_EQ(buf[7], 255);
            }
            lv_canvas_set_px(cv, 3, 2, col, 0x80);
            for (size_t i = 0; i < c.bytes.size(); i++) {
                EXPECT_EQ(buf[c.at + i], c.bytes[i]) << "format " << int(c.cf) << " byte " << i;
            }
            lv_color32_t got = lv_canvas_get_px(cv, 3, 2);
            EXPECT_EQ(got.red, c.read.red) << int(c.cf);
            EXPECT_EQ(got.green, c.read.green) << int(c.cf);
            EXPECT_EQ(got.blue, c.read.blue) << int(c.cf);
            EXPECT_EQ(got.alpha, c.read.alpha) << int(c.cf);
            EXPECT_EQ(lv_canvas_get_px(cv, 2, 2).alpha, c.cf == LV_COLOR_FORMAT_RGB888 || c.cf == LV_COLOR_FORMAT_L8 ? 255 : 0);
            // outside the buffer: nothing is written, nothing is read
            lv_canvas_set_px(cv, 5, 2, col, 0xFF);
            lv_canvas_set_px(cv, 0, 3, col, 0xFF);
            lv_canvas_set_px(cv, -1, 0, col, 0xFF);
            lv_canvas_set_px_no_invalidate(cv, 2, -1, col, 0xFF);
            EXPECT_EQ(buf[c.size], 0xA5) << int(c.cf);
            EXPECT_EQ(lv_canvas_get_px(cv, 5, 0).alpha, 0);
            size_t nonzero = 0;
            for (size_t i = c.cf == LV_COLOR_FORMAT_I1 ? 8 : 0; i < c.size; i++) {
                nonzero += buf[i] != 0;
            }
            EXPECT_EQ(nonzero, c.bytes.size() - std::count(c.bytes.begin(), c.bytes.end(), 0)) << int(c.cf);
            // a fill covers every pixel: the last one takes the colour
            lv_canvas_fill_bg(cv, col, 0x80);
            for (size_t i = 0; i < c.bytes.size(); i++) {
                size_t last = c.cf == LV_COLOR_FORMAT_I1 ? 8 + 2 * 1 : c.size - c.bytes.size();
                uint8_t want = c.cf == LV_COLOR_FORMAT_I1 ? 0xF8 : c.bytes[i];  // 5 pixels of index 1
                EXPECT_EQ(buf[last + i], want) << "fill, format " << int(c.cf) << " byte " << i;
            }
            EXPECT_EQ(buf[c.size], 0xA5);
            lv_obj_delete(cv);
        }
        // buffers that cannot hold an image are refused
        uint8_t small[4];
        lv_obj_t* cv = lv_canvas_create(scr);
        lv_canvas_set_buffer(cv, small, 0, 3, LV_COLOR_FORMAT_RGB888);
        EXPECT_EQ(lv_canvas_get_draw_buf(cv), nullptr);
        lv_canvas_set_buffer(cv, small, 2, 2, LV_COLOR_FORMAT_UNKNOWN);
        EXPECT_EQ(lv_canvas_get_draw_buf(cv), nullptr);
        lv_canvas_set_px(cv, 0, 0, lv_color_white(), 255);  // no buffer: nothing happens
        lv_canvas_fill_bg(cv, lv_color_white(), 255);
        lv_obj_delete(scr);
    });
    EXPECT_CORE_PASSED(r);
}

// A pixel write redraws the canvas; the write without invalidation does not, until the canvas
// is invalidated.
TEST(LvglCanvas, WritesWithAndWithoutInvalidation) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        black_screen(front);
        static uint8_t buf[8 * 4 * 3];
        lv_obj_t* cv = lv_canvas_create(front.screen());
        lv_canvas_set_buffer(cv, buf, 8, 4, LV_COLOR_FORMAT_RGB888);
        lv_obj_set_pos(cv, 10, 6);
        front.refresh();
        EXPECT_EQ(lv_obj_get_width(cv), 8);
        EXPECT_EQ(lv_obj_get_height(cv), 4);
        int flushes = front.flushes;
        lv_canvas_set_px_no_invalidate(cv, 1, 1, lv_color_hex(0xFFFFFF), 255);
        front.refresh();
        EXPECT_EQ(front.flushes, flushes);  // nothing to redraw
        size_t px = (7 * 72 + 11) * 3;
        EXPECT_EQ(front.frame[px], 0);
        lv_obj_invalidate(cv);
        front.refresh();
        EXPECT_EQ(front.flushes, flushes + 1);
        EXPECT_EQ(front.frame[px], 0xFF);
        lv_canvas_set_px(cv, 2, 1, lv_color_hex(0x00FF00), 255);
        front.refresh();
        EXPECT_EQ(front.flushes, flushes + 2);
        ASSERT_EQ(front.areas.size(), 1u);
        EXPECT_EQ(front.areas[0].x1, 10);  // only the canvas is redrawn
        EXPECT_EQ(front.areas[0].x2, 17);
        EXPECT_EQ(front.areas[0].y1, 6);
        EXPECT_EQ(front.areas[0].y2, 9);
        EXPECT_EQ(front.frame[px + 4], 0xFF);
        lv_canvas_fill_bg(cv, lv_color_hex(0x000080), 255);
        front.refresh();
        EXPECT_EQ(front.flushes, flushes + 3);
        EXPECT_EQ(front.frame[px], 0x80);
    });
    EXPECT_CORE_PASSED(r);
}

// Canvases in RGB888, L8, I1 (the load-error picture with its palette, and a filled one) and
// ARGB8888 drawn on the front display over a coloured screen.
TEST(LvglCanvas, FormatsOnTheFrontDisplay) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        lv_obj_t* scr = black_screen(front, 0x000060);
        static uint8_t rgb[14 * 14 * 3], grey[10 * 14], err[8 + 18], argb[12 * 14 * 4], ind[8 + 2 * 12];
        lv_obj_t* a = lv_canvas_create(scr);
        lv_canvas_set_buffer(a, rgb, 14, 14, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* b = lv_canvas_create(scr);
        lv_canvas_set_buffer(b, grey, 10, 14, LV_COLOR_FORMAT_L8);
        lv_obj_t* c = lv_canvas_create(scr);
        load_error_9x9(err);
        lv_canvas_set_buffer(c, err, 9, 9, LV_COLOR_FORMAT_I1);
        lv_obj_t* d = lv_canvas_create(scr);
        lv_canvas_set_buffer(d, argb, 12, 14, LV_COLOR_FORMAT_ARGB8888);
        lv_obj_t* e = lv_canvas_create(scr);
        lv_canvas_set_buffer(e, ind, 12, 12, LV_COLOR_FORMAT_I1);
        lv_canvas_set_palette(e, 0, lv_color32_make(0, 0, 0, 0));
        lv_canvas_set_palette(e, 1, lv_color32_make(255, 255, 0, 255));
        lv_canvas_fill_bg(e, lv_color_make(0, 0, 1), 255);
        for (int y = 0; y < 14; y++) {
            for (int x = 0; x < 14; x++) {
                lv_canvas_set_px(a, x, y, lv_color_make(uint8_t(255 - x * 18), uint8_t(x * 18), uint8_t(y * 18)), 255);
                if (x < 10) lv_canvas_set_px(b, x, y, lv_color_make(uint8_t(x * 28), uint8_t(x * 28), uint8_t(x * 28)), 255);
                if (x < 12) lv_canvas_set_px(d, x, y, lv_color_white(), uint8_t(255 - x * 21));
                if (x < 12 && y < 12 && (x == y || x + 1 == y)) lv_canvas_set_px(e, x, y, lv_color_make(0, 0, 0), 255);
            }
        }
        lv_obj_set_pos(a, 1, 1);
        lv_obj_set_pos(b, 17, 1);
        lv_obj_set_pos(c, 29, 3);
        lv_obj_set_pos(d, 40, 1);
        lv_obj_set_pos(e, 55, 2);
        front.refresh();
        lvtest::expect_frame(front, "front_canvases");
        // the load-error picture: its frame magenta, its inner transparent pixels the screen's blue
        auto px = [&](int x, int y) { return &front.frame[size_t(y * 72 + x) * 3]; };
        EXPECT_EQ(px(29, 3)[0], 0xFF);
        EXPECT_EQ(px(29, 3)[1], 0x00);
        EXPECT_EQ(px(29, 3)[2], 0xFF);
        EXPECT_EQ(px(30, 4)[0], 0x60);
        EXPECT_EQ(px(30, 4)[2], 0x00);
        EXPECT_EQ(px(33, 7)[2], 0xFF);  // the cross's centre
    });
    EXPECT_CORE_PASSED(r);
}
