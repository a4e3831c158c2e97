// The snap image on both displays: a capture copies the last frame; blur passes by strength
// (126 none, 127 one, 254 two) with the darkened border of a white picture (corner 113, edge
// 170); dimming; blur before dim; effects refused on the grey display; screenshots against
// reference pictures; the contract checks.
#include "snap_image_i.h"

#include "firmware_test.h"
#include "widget_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

using dolv::test::expect_halts;
using dolv::test::HaltCase;
using dolv::test::run_firmware;

using widget_test::Displays;
using widget_test::root;
using widget_test::start;

namespace {

// The display shows a screen of one colour; the snap image, hidden while it renders, then
// captures that frame.
SnapImage* snap_of_uniform(lvtest::Display& d, lv_color_t color) {
    lv_obj_set_style_bg_color(d.screen(), color, 0);
    lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
    SnapImage* image = snap_image_alloc(root(d));
    widget_set_visible(&image->base, false);
    lv_obj_invalidate(d.screen());
    d.refresh();
    return image;
}

// Channel 0 (blue) of the snapshot's pixel (x, y), 72 x 16 RGB888.
uint8_t at(SnapImage* image, int x, int y) { return image->canvas_buf[(y * 72 + x) * 3]; }

} // namespace

TEST(SnapImage, CaptureCopiesTheLastFrame) {
    auto r = run_firmware([] {
        Displays* d = start();
        EXPECT_STREQ(snap_image_lvgl_class.name, "widget-snap-image");
        EXPECT_EQ(snap_image_lvgl_class.base_class, &widget_lvgl_class);
        struct Case {
            lvtest::Display* display;
            int32_t w, h;
            lv_color_format_t cf;
        };
        for (Case c : {Case{&d->front, 72, 16, LV_COLOR_FORMAT_RGB888},
                       Case{&d->back, 160, 80, LV_COLOR_FORMAT_L8}}) {
            SnapImage* image = snap_of_uniform(*c.display, lv_color_hex(0x204060));
            // a mark at the top-left, so that the copy is not just a colour
            lv_obj_t* mark = lv_obj_create(c.display->screen());
            lv_obj_remove_style_all(mark);
            lv_obj_set_size(mark, 2, 1);
            lv_obj_set_style_bg_color(mark, lv_color_white(), 0);
            lv_obj_set_style_bg_opa(mark, LV_OPA_COVER, 0);
            c.display->refresh();
            const lv_image_dsc_t* img = lv_canvas_get_image(image->canvas);
            EXPECT_EQ(img->header.w, uint32_t(c.w));
            EXPECT_EQ(img->header.h, uint32_t(c.h));
            EXPECT_EQ(img->header.cf, c.cf);
            EXPECT_EQ(image->canvas_buf[0], 0); // black until captured

            snap_image_capture_display(image);
            ASSERT_EQ(c.display->frame.size(), size_t(img->data_size));
            EXPECT_EQ(std::memcmp(image->canvas_buf, c.display->frame.data(), c.display->frame.size()), 0);
            EXPECT_EQ(image->canvas_buf[0], 0xFF);
            lv_obj_delete(mark);
            widget_free(&image->base); // with its parent, or on its own
        }
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Blur passes are strength / 127; each box sums the pixels inside the image over 9.
TEST(SnapImage, BlurAndDimOnAWhitePicture) {
    auto r = run_firmware([] {
        Displays* d = start();
        struct Case {
            uint8_t blur, dim;
            uint8_t corner, edge, inner;
        };
        // two passes: the corner's box is itself, two edges and one inner, (113+170+170+255)/9;
        // an edge's is three edges and three inner, (3 x 170 + 3 x 255)/9
        for (Case c : {Case{0, 0, 255, 255, 255}, Case{126, 0, 255, 255, 255}, Case{127, 0, 113, 170, 255},
                       Case{253, 0, 113, 170, 255}, Case{254, 0, 78, 141, 255}, Case{255, 0, 78, 141, 255},
                       Case{0, 128, 127, 127, 127}, Case{0, 255, 0, 0, 0},
                       // blur first: the corner is 113 dimmed to 9 / 255 (3), not 9 blurred (4)
                       Case{127, 246, 3, 6, 9}}) {
            SCOPED_TRACE(testing::Message() << "blur " << int(c.blur) << " dim " << int(c.dim));
            SnapImage* image = snap_of_uniform(d->front, lv_color_white());
            snap_image_set_effect(image, SnapImageEffectBlur, c.blur);
            snap_image_set_effect(image, SnapImageEffectDim, c.dim);
            snap_image_capture_display(image);
            EXPECT_EQ(at(image, 0, 0), c.corner);
            EXPECT_EQ(at(image, 71, 15), c.corner);
            EXPECT_EQ(at(image, 5, 0), c.edge);
            EXPECT_EQ(at(image, 0, 7), c.edge);
            EXPECT_EQ(at(image, 5, 5), c.inner);
            EXPECT_EQ(image->canvas_buf[(5 * 72 + 5) * 3 + 2], c.inner); // every channel
            widget_free(&image->base);
        }
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

namespace {

// Draws an orange box and a white "12:34" on the display, then shows a snap image that captured
// that frame with the given effects, in place of what was drawn.
void snap_of_drawing(Widget* root, const lvtest::Display& d, uint8_t blur, uint8_t dim) {
    lv_obj_t* box = lv_obj_create(&root->base);
    lv_obj_remove_style_all(box);
    lv_obj_set_pos(box, 2, 2);
    lv_obj_set_size(box, d.w / 4, d.h - 4);
    lv_obj_set_style_bg_color(box, lv_color_hex(0xFF8000), 0);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    lv_obj_t* text = lv_label_create(&root->base);
    lv_label_set_text(text, "12:34");
    lv_obj_set_style_text_color(text, lv_color_white(), 0);
    lv_obj_align(text, LV_ALIGN_RIGHT_MID, -2, 0);
    lv_obj_update_layout(&root->base);
    lv_obj_invalidate(&root->base);
    lv_refr_now(d.disp);

    SnapImage* image = snap_image_alloc(root);
    snap_image_set_effect(image, SnapImageEffectBlur, blur);
    snap_image_set_effect(image, SnapImageEffectDim, dim);
    snap_image_capture_display(image);
    lv_obj_delete(box);
    lv_obj_delete(text);
}

} // namespace

// The snap image's pictures: a copy of a drawn frame on both displays; on the front one also
// blurred once, dimmed by half, and both.
TEST(SnapImage, Screenshots) {
    auto r = run_firmware([] {
        widget_test::expect_screenshots(
            start(),
            {
                {"snap",
                 [](Widget* root, const lvtest::Display& d) { snap_of_drawing(root, d, 0, 0); }},
                {"snap_blur",
                 [](Widget* root, const lvtest::Display& d) { snap_of_drawing(root, d, 127, 0); },
                 true, false},
                {"snap_dim",
                 [](Widget* root, const lvtest::Display& d) { snap_of_drawing(root, d, 0, 128); },
                 true, false},
                {"snap_blur_dim",
                 [](Widget* root, const lvtest::Display& d) { snap_of_drawing(root, d, 127, 128); },
                 true, false},
            });
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(SnapImage, ContractViolationsHalt) {
    static const HaltCase cases[] = {
        {"null parent", [] { snap_image_alloc(nullptr); }, "tovu_check failed"},
        {"null image", [] { snap_image_capture_display(nullptr); }, "tovu_check failed"},
        {"effect 2",
         [] {
             snap_image_set_effect(snap_image_alloc(root(start()->front)), SnapImageEffectMax, 1);
         },
         "tovu_check failed"},
        {"blur on the grey display",
         [] {
             SnapImage* image = snap_image_alloc(root(start()->back));
             snap_image_set_effect(image, SnapImageEffectBlur, 127);
             snap_image_capture_display(image);
         },
         "tovu_check failed"},
        {"dim on the grey display",
         [] {
             SnapImage* image = snap_image_alloc(root(start()->back));
             snap_image_set_effect(image, SnapImageEffectDim, 1);
             snap_image_capture_display(image);
         },
         "tovu_check failed"},
    };
    expect_halts(cases);
}
