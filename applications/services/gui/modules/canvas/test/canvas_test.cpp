// The canvas on both displays: its buffer and defaults, pixel bounds, Bresenham lines, clear and
// fill, rectangles drawn only at the outermost end of nested drawings, the picture on the
// display, screenshots against reference pictures, and the contract checks.
#include "canvas_i.h"

#include "firmware_test.h"
#include "widget_fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

using dolv::test::expect_halts;
using dolv::test::HaltCase;
using dolv::test::run_firmware;

using widget_test::Displays;
using widget_test::root;
using widget_test::start;

namespace {

// The buffer's pixel (x, y) as 0xRRGGBB (bytes blue, green, red).
uint32_t px(Canvas* c, int32_t x, int32_t y) {
    const uint8_t* p = static_cast<const uint8_t*>(lv_draw_buf_goto_xy(c->draw_buf, uint32_t(x), uint32_t(y)));
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The pixels that are not black.
std::set<std::pair<int, int>> lit(Canvas* c) {
    std::set<std::pair<int, int>> s;
    for (int32_t y = 0; y < int32_t(c->draw_buf->header.h); y++) {
        for (int32_t x = 0; x < int32_t(c->draw_buf->header.w); x++) {
            if (px(c, x, y) != 0) {
                s.insert({x, y});
            }
        }
    }
    return s;
}

constexpr Color kRed = {0x00, 0x00, 0xFF};
constexpr Color kBlue = {0xFF, 0x00, 0x00};

} // namespace

TEST(Canvas, BufferAndDefaults) {
    auto r = run_firmware([] {
        Displays* d = start();
        EXPECT_STREQ(canvas_lvgl_class.name, "widget-canvas");
        EXPECT_EQ(canvas_lvgl_class.base_class, &widget_lvgl_class);
        Canvas* c = canvas_alloc(root(d->back), 7, 5);
        EXPECT_TRUE(lv_obj_check_type(&c->base.base, &canvas_lvgl_class));
        EXPECT_TRUE(lv_obj_check_type(c->canvas, &lv_canvas_class));
        EXPECT_EQ(lv_canvas_get_draw_buf(c->canvas), c->draw_buf);
        EXPECT_EQ(c->draw_buf->header.cf, LV_COLOR_FORMAT_RGB888);
        EXPECT_EQ(c->draw_buf->header.w, 7u);
        EXPECT_EQ(c->draw_buf->header.h, 5u);
        lv_obj_update_layout(&c->base.base);
        EXPECT_EQ(widget_get_width(canvas_get_base(c)), 7);
        EXPECT_EQ(widget_get_height(canvas_get_base(c)), 5);
        EXPECT_EQ(c->line_width, 1);
        EXPECT_EQ(c->fill_opacity, 255);
        EXPECT_EQ(c->line_opacity, 255);
        EXPECT_TRUE(lit(c).empty());
        canvas_fill(c); // white by default
        EXPECT_EQ(px(c, 0, 0), 0xFFFFFFu);
        EXPECT_EQ(px(c, 6, 4), 0xFFFFFFu);
        canvas_set_fill_color(c, kBlue);
        canvas_fill(c);
        EXPECT_EQ(px(c, 3, 2), 0x0000FFu);
        canvas_free(c);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Only pixels inside the canvas are written: x from 0 to width - 1, y from 0 to height - 1.
TEST(Canvas, PixelBoundsAndLines) {
    auto r = run_firmware([] {
        Displays* d = start();
        Canvas* c = canvas_alloc(root(d->front), 4, 3);
        struct Case {
            int32_t x, y;
            bool drawn;
        };
        for (Case k : {Case{4, 0, false}, Case{0, -1, false}, Case{-1, 0, false}, Case{0, 3, false},
                       Case{INT32_MIN, INT32_MAX, false}, Case{3, 2, true}, Case{0, 0, true}}) {
            canvas_clear(c);
            canvas_draw_pixel(c, k.x, k.y, kRed);
            std::set<std::pair<int, int>> want;
            if (k.drawn) {
                want.insert({k.x, k.y});
                EXPECT_EQ(px(c, k.x, k.y), 0xFF0000u);
            }
            EXPECT_EQ(lit(c), want) << k.x << "," << k.y;
        }

        // a line, either way round, in the line colour
        canvas_set_line_color(c, kBlue);
        const std::set<std::pair<int, int>> line = {{0, 0}, {1, 0}, {2, 1}, {3, 1}};
        for (auto [x1, y1, x2, y2] : {std::tuple{0, 0, 3, 1}, std::tuple{3, 1, 0, 0}}) {
            canvas_clear(c);
            canvas_draw_line(c, x1, y1, x2, y2);
            EXPECT_EQ(lit(c), line);
            EXPECT_EQ(px(c, 2, 1), 0x0000FFu);
        }
        // a single point; a line running off the canvas keeps only its inner part
        canvas_clear(c);
        canvas_draw_line(c, 1, 1, 1, 1);
        EXPECT_EQ(lit(c), (std::set<std::pair<int, int>>{{1, 1}}));
        canvas_clear(c);
        canvas_draw_line(c, -2, 2, 6, 2);
        EXPECT_EQ(lit(c), (std::set<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}, {3, 2}}));
        canvas_free(c);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Rectangles wait for the outermost end; then the canvas shows on its display. Clearing empties
// the whole buffer wherever the canvas sits.
TEST(Canvas, NestedDrawingsRenderAtTheOutermostEnd) {
    auto r = run_firmware([] {
        Displays* d = start();
        Canvas* c = canvas_alloc(root(d->front), 6, 5);
        widget_set_pos(canvas_get_base(c), 10, 4);
        canvas_set_line_color(c, kRed);
        canvas_set_fill_color(c, kBlue);

        canvas_draw_begin(c);
        canvas_draw_begin(c);
        canvas_draw_rect(c, 0, 0, 6, 5, true);
        canvas_draw_end(c);
        EXPECT_EQ(c->draw_nested, 1u);
        EXPECT_TRUE(lit(c).empty()); // still queued
        canvas_draw_end(c);
        EXPECT_EQ(c->draw_nested, 0u);
        EXPECT_EQ(px(c, 0, 0), 0xFF0000u); // border, one pixel wide
        EXPECT_EQ(px(c, 5, 4), 0xFF0000u);
        EXPECT_EQ(px(c, 1, 1), 0x0000FFu); // fill
        EXPECT_EQ(px(c, 4, 3), 0x0000FFu);

        d->front.refresh();
        const uint8_t* p = &d->front.frame[(4 * 72 + 10) * 3];
        EXPECT_EQ(p[2], 0xFF); // the border's red at the canvas's corner
        EXPECT_EQ(p[0], 0x00);

        // an unfilled, thicker border leaves the inside as it was
        canvas_clear(c);
        EXPECT_TRUE(lit(c).empty());
        canvas_set_line_width(c, 2);
        canvas_draw_begin(c);
        canvas_draw_rect(c, 0, 0, 6, 5, false);
        canvas_draw_end(c);
        EXPECT_EQ(px(c, 1, 1), 0xFF0000u);
        EXPECT_EQ(px(c, 2, 2), 0u);
        EXPECT_EQ(px(c, 3, 2), 0u);

        // a drawing with nothing queued ends without finishing a layer
        canvas_draw_begin(c);
        canvas_draw_pixel(c, 2, 2, kBlue);
        canvas_draw_end(c);
        EXPECT_EQ(px(c, 2, 2), 0x0000FFu);
        canvas_free(c);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

namespace {

// A canvas as large as the display, drawn between one begin and end.
Canvas* drawn_canvas(Widget* root, const lvtest::Display& d,
                     void (*draw)(Canvas* c, int32_t w, int32_t h)) {
    Canvas* c = canvas_alloc(root, d.w, d.h);
    canvas_draw_begin(c);
    canvas_clear(c);
    draw(c, d.w, d.h);
    canvas_draw_end(c);
    return c;
}

} // namespace

// The canvas's pictures: filled in one colour; and a red, a green, a blue and a white pixel in
// the corners, a yellow line rising from the bottom left to the top right between a green
// outlined rectangle and a white-bordered (2 pixels) blue-filled one.
TEST(Canvas, Screenshots) {
    auto r = run_firmware([] {
        widget_test::expect_screenshots(
            start(), {
                         {"canvas_fill",
                          [](Widget* root, const lvtest::Display& d) {
                              drawn_canvas(root, d, [](Canvas* c, int32_t, int32_t) {
                                  canvas_set_fill_color(c, color_hex_to_rgb(0x2060A0));
                                  canvas_fill(c);
                              });
                          }},
                         {"canvas_drawing",
                          [](Widget* root, const lvtest::Display& d) {
                              drawn_canvas(root, d, [](Canvas* c, int32_t w, int32_t h) {
                                  canvas_draw_pixel(c, 0, 0, kRed);
                                  canvas_draw_pixel(c, w - 1, 0, color_hex_to_rgb(0x00FF00));
                                  canvas_draw_pixel(c, 0, h - 1, kBlue);
                                  canvas_draw_pixel(c, w - 1, h - 1, color_hex_to_rgb(0xFFFFFF));
                                  canvas_set_line_color(c, color_hex_to_rgb(0xFFFF00));
                                  canvas_draw_line(c, w / 4 + 4, h - 3, w / 2 - 3, 2);
                                  canvas_set_line_color(c, color_hex_to_rgb(0x00FF00));
                                  canvas_draw_rect(c, 2, 2, w / 4, h - 4, false);
                                  canvas_set_line_color(c, color_hex_to_rgb(0xFFFFFF));
                                  canvas_set_line_width(c, 2);
                                  canvas_set_fill_color(c, kBlue);
                                  canvas_draw_rect(c, w / 2, 2, w / 4, h - 4, true);
                              });
                          }},
                     });
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(Canvas, ContractViolationsHalt) {
    static Canvas* c;
    static const auto fresh = [] { c = canvas_alloc(root(start()->front), 4, 4); };
    static const HaltCase cases[] = {
        {"null parent", [] { canvas_alloc(nullptr, 4, 4); }, "tovu_check failed"},
        {"width 0", [] { canvas_alloc(root(start()->front), 0, 4); }, "tovu_check failed"},
        {"height 0", [] { canvas_alloc(root(start()->front), 4, 0); }, "tovu_check failed"},
        {"negative width", [] { canvas_alloc(root(start()->front), -4, 4); }, "tovu_check failed"},
        {"null canvas", [] { canvas_draw_begin(nullptr); }, "tovu_check failed"},
        {"rect without begin",
         [] {
             fresh();
             canvas_draw_rect(c, 0, 0, 2, 2, false);
         },
         "tovu_check failed"},
        {"end without begin",
         [] {
             fresh();
             canvas_draw_end(c);
         },
         "tovu_check failed"},
        {"rect after the last end",
         [] {
             fresh();
             canvas_draw_begin(c);
             canvas_draw_end(c);
             canvas_draw_rect(c, 0, 0, 2, 2, false);
         },
         "tovu_check failed"},
    };
    expect_halts(cases);
}
