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
// - back_canvas_layer: a 160 x 80 RGB888 canvas over the whole back display, cleared to black:
//   a row of single white pixels at the top; a grey filled box with a white 2-pixel border over
//   a pixel written before it (hidden); an unfilled 1-pixel frame; a half-transparent white box
//   over the pixel row's right end; "Canvas 12" in the default font, wrapped "two lines" centred
//   in a 40-pixel box; the 4 x 4 checker file at 1:1 and at three times its size.
#include "lvgl_test.h"
#include "mem_fs.h"

#include "firmware_test.h"
#include "tovu/core/memmgr.h"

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

namespace {

std::vector<uint8_t> checker_bin() {
    // 4 x 4 RGB888 ".bin": white and dark grey squares, the header as the library documents it
    std::vector<uint8_t> f = {0x19, 0x0F, 0, 0, 4, 0, 4, 0, 12, 0, 0, 0};
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) {
            uint8_t v = (x + y) % 2 ? 0x40 : 0xFF;
            f.insert(f.end(), {v, v, v});
        }
    }
    return f;
}

} // namespace

// What a canvas widget does for a redraw: begin a layer, clear the buffer, write pixels, queue
// rectangles, text and images, then finish: the queued drawing lands on top of the pixels, only
// at the finish, and the canvas is redrawn.
TEST(LvglCanvas, DrawingIntoALayer) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lvtest::mem_fs_register();
        lvtest::mem_fs_put("/ext/checker.bin", checker_bin());
        lv_draw_buf_t* buf = lv_draw_buf_create(160, 80, LV_COLOR_FORMAT_RGB888, 0);
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(buf->header.stride, 480u);
        lv_obj_t* cv = lv_canvas_create(back.screen());
        lv_canvas_set_draw_buf(cv, buf);
        back.refresh();
        int flushes = back.flushes;

        lv_layer_t layer;
        lv_canvas_init_layer(cv, &layer);
        EXPECT_EQ(layer.draw_task_head, nullptr);
        memset(buf->data, 0, buf->data_size);
        for (int x = 2; x < 60; x += 3) {
            lv_canvas_set_px_no_invalidate(cv, x, 1, lv_color_white(), 255);
        }
        lv_canvas_set_px_no_invalidate(cv, 10, 10, lv_color_hex(0xFF0000), 255);  // under the box
        lv_draw_rect_dsc_t rect;
        lv_draw_rect_dsc_init(&rect);
        rect.bg_color = lv_color_hex(0x606060);
        rect.border_color = lv_color_white();
        rect.border_width = 2;
        lv_area_t a = {4, 6, 23, 17};
        lv_draw_rect(&layer, &rect, &a);
        EXPECT_NE(layer.draw_task_head, nullptr);
        rect.bg_opa = LV_OPA_TRANSP;
        rect.border_width = 1;
        a = {28, 6, 39, 17};
        lv_draw_rect(&layer, &rect, &a);
        rect.bg_opa = LV_OPA_50;
        rect.bg_color = lv_color_white();
        rect.border_width = 0;
        a = {50, 0, 65, 3};
        lv_draw_rect(&layer, &rect, &a);
        lv_draw_label_dsc_t label;
        lv_draw_label_dsc_init(&label);
        label.color = lv_color_white();
        label.text = "Canvas 12";
        a = {4, 22, 80, 30};
        lv_draw_label(&layer, &label, &a);
        label.text = "two lines";
        label.align = LV_TEXT_ALIGN_CENTER;
        a = {4, 34, 43, 60};
        lv_draw_label(&layer, &label, &a);
        lv_draw_image_dsc_t img;
        lv_draw_image_dsc_init(&img);
        img.src = "/ext/checker.bin";
        a = {90, 6, 93, 9};
        lv_draw_image(&layer, &img, &a);
        img.scale_x = img.scale_y = 768;
        img.antialias = 0;
        a = {100, 6, 103, 9};  // scaled about its top-left
        lv_draw_image(&layer, &img, &a);
        // nothing is drawn yet: the buffer holds the pixels alone, and no redraw is due
        EXPECT_EQ(buf->data[(6 * 160 + 4) * 3], 0);
        back.refresh();
        EXPECT_EQ(back.flushes, flushes);
        lv_canvas_finish_layer(cv, &layer);
        EXPECT_EQ(layer.draw_task_head, nullptr);
        EXPECT_EQ(buf->data[(10 * 160 + 10) * 3 + 2], 0x60);  // the box covers the red pixel
        EXPECT_EQ(buf->data[(6 * 160 + 100) * 3], 0xFF);
        EXPECT_EQ(buf->data[(6 * 160 + 103) * 3], 0x40);  // the second checker column, 3 pixels wide
        back.refresh();
        EXPECT_EQ(back.flushes, flushes + 1);
        lvtest::expect_frame(back, "back_canvas_layer");

        // a layer with nothing queued holds no memory (a widget may drop it unfinished) and
        // leaves the buffer alone
        uint8_t before = buf->data[0];
        buf->data[0] = 0x12;
        size_t free_heap = memmgr_get_free_heap();
        lv_canvas_init_layer(cv, &layer);
        label.text = "   ";  // draws nothing: no glyph, no box, an image that does not load
        lv_draw_label(&layer, &label, &a);
        rect.bg_opa = LV_OPA_TRANSP;
        lv_draw_rect(&layer, &rect, &a);
        lv_draw_image_dsc_t missing = img;
        missing.src = "/ext/missing.bin";
        lv_draw_image(&layer, &missing, &a);
        EXPECT_EQ(layer.draw_task_head, nullptr);
        EXPECT_EQ(memmgr_get_free_heap(), free_heap);
        lv_canvas_finish_layer(cv, &layer);
        EXPECT_EQ(buf->data[0], 0x12);
        buf->data[0] = before;
        // a canvas without a buffer takes no drawing
        lv_obj_t* empty = lv_canvas_create(back.screen());
        lv_canvas_init_layer(empty, &layer);
        lv_draw_rect(&layer, &rect, &a);
        lv_draw_label(&layer, &label, &a);
        lv_draw_image(&layer, &img, &a);
        EXPECT_EQ(layer.draw_task_head, nullptr);
        lv_canvas_finish_layer(empty, &layer);
        lv_obj_delete(empty);
        lv_obj_delete(cv);
        lv_draw_buf_destroy(buf);
    });
    EXPECT_CORE_PASSED(r);
}

// Layers over the other formats: L8 takes the luminance, ARGB8888 the coverage as alpha (and,
// marked premultiplied, colours multiplied by it); an indexed buffer takes no layer drawing.
// A premultiplied buffer is shown with its colours as they are meant.
TEST(LvglCanvas, LayersOverOtherFormats) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        lv_obj_t* scr = front.screen();
        lv_obj_set_style_bg_color(scr, lv_color_white(), 0);
        lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
        lv_draw_rect_dsc_t rect;
        lv_draw_rect_dsc_init(&rect);
        lv_area_t a = {1, 1, 2, 2};
        struct Case {
            lv_color_format_t cf;
            bool premultiplied;
            lv_opa_t opa;
            std::vector<uint8_t> px;  // pixel (1, 1) after drawing 0xFF0000 over zeros
        };
        const Case cases[] = {
            {LV_COLOR_FORMAT_L8, false, LV_OPA_COVER, {77}},
            {LV_COLOR_FORMAT_A8, false, LV_OPA_50, {127}},
            {LV_COLOR_FORMAT_ARGB8888, false, LV_OPA_50, {0, 0, 255, 127}},
            {LV_COLOR_FORMAT_ARGB8888, true, LV_OPA_50, {0, 0, 127, 127}},
            {LV_COLOR_FORMAT_XRGB8888, false, LV_OPA_COVER, {0, 0, 255, 255}},
            {LV_COLOR_FORMAT_I1, false, LV_OPA_COVER, {0}},  // refused: unchanged
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(int(c.cf));
            static uint8_t mem[8 + 4 * 4 * 4];
            memset(mem, 0, sizeof mem);
            lv_obj_t* cv = lv_canvas_create(scr);
            lv_canvas_set_buffer(cv, mem, 4, 4, c.cf);
            if (c.premultiplied) {
                lv_draw_buf_set_flag(lv_canvas_get_draw_buf(cv), LV_IMAGE_FLAGS_PREMULTIPLIED);
            }
            lv_layer_t layer;
            lv_canvas_init_layer(cv, &layer);
            rect.bg_color = lv_color_hex(0xFF0000);
            rect.bg_opa = c.opa;
            lv_draw_rect(&layer, &rect, &a);
            lv_canvas_finish_layer(cv, &layer);
            const uint8_t* p = static_cast<const uint8_t*>(lv_draw_buf_goto_xy(lv_canvas_get_draw_buf(cv), 1, 1));
            for (size_t i = 0; i < c.px.size(); i++) {
                EXPECT_EQ(p[i], c.px[i]) << "byte " << i;
            }
            EXPECT_EQ(p[-long(c.px.size())], 0);  // pixel (0, 1) untouched
            lv_obj_delete(cv);
        }

        // a premultiplied picture (as the Lottie renderer gives): half-transparent red over white
        static uint8_t pic[2 * 1 * 4] = {0, 0, 128, 128, 0, 0, 0, 0};
        lv_obj_t* cv = lv_canvas_create(scr);
        lv_canvas_set_buffer(cv, pic, 2, 1, LV_COLOR_FORMAT_ARGB8888);
        lv_draw_buf_set_flag(lv_canvas_get_draw_buf(cv), LV_IMAGE_FLAGS_PREMULTIPLIED);
        lv_obj_set_pos(cv, 10, 10);
        front.refresh();
        const uint8_t* q = &front.frame[size_t(10 * 72 + 10) * 3];
        EXPECT_EQ(q[2], 255);                  // red
        EXPECT_NEAR(q[1], 127, 1);             // green and blue: half of white
        EXPECT_NEAR(q[0], 127, 1);
        EXPECT_EQ(q[3 + 0], 255);              // the transparent pixel shows the white
    });
    EXPECT_CORE_PASSED(r);
}
