// The title card on both displays with their themes: icon first and title second, white, centred
// together with the theme's spacing; the title copied; a screenshot against reference pictures;
// the contract checks.
#include "title_card_i.h"

#include "firmware_test.h"
#include "mem_fs.h"
#include "widget_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

using dolv::test::expect_halts;
using dolv::test::HaltCase;
using dolv::test::run_firmware;

using widget_test::Displays;
using widget_test::hex;
using widget_test::root;

namespace {

// A ".bin" picture of w x h grey pixels.
std::vector<uint8_t> bin_picture(uint8_t w, uint8_t h) {
    std::vector<uint8_t> f = {LV_IMAGE_HEADER_MAGIC, uint8_t(LV_COLOR_FORMAT_L8), 0, 0, w, 0, h, 0, w, 0, 0, 0};
    f.resize(f.size() + size_t(w) * h, 0x80);
    return f;
}

// A ".bin" picture of 8 x 8 grey pixels: a white ring around grey with a white dot in the middle.
std::vector<uint8_t> ring_picture() {
    std::vector<uint8_t> f = bin_picture(8, 8);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            bool ring = x == 0 || x == 7 || y == 0 || y == 7;
            bool dot = (x == 3 || x == 4) && (y == 3 || y == 4);
            f[12 + size_t(y) * 8 + size_t(x)] = ring || dot ? 0xFF : 0x60;
        }
    }
    return f;
}

Displays* start() {
    Displays* d = widget_test::start();
    lvtest::mem_fs_register();
    lvtest::mem_fs_put("/icon_4x6.bin", bin_picture(4, 6));
    lvtest::mem_fs_put("/ring_8x8.bin", ring_picture());
    return d;
}

} // namespace

TEST(TitleCard, ClassesAndChildren) {
    auto r = run_firmware([] {
        Displays* d = start();
        EXPECT_STREQ(title_card_lvgl_class.name, "widget-title-card");
        EXPECT_EQ(title_card_lvgl_class.base_class, &widget_lvgl_class);
        EXPECT_STREQ(title_card_label_lvgl_class.name, "title-card-label");
        EXPECT_EQ(title_card_label_lvgl_class.base_class, &lv_label_class);

        TitleCard* card = title_card_alloc(root(d->front));
        lv_obj_t* obj = &card->base.base;
        ASSERT_EQ(lv_obj_get_child_count(obj), 2u);
        EXPECT_EQ(lv_obj_get_child(obj, 0), card->icon_image);
        EXPECT_EQ(lv_obj_get_child(obj, 1), card->title_label);
        EXPECT_TRUE(lv_obj_check_type(card->icon_image, &lv_image_class));
        EXPECT_TRUE(lv_obj_check_type(card->title_label, &title_card_label_lvgl_class));
        EXPECT_EQ(lv_obj_get_style_flex_flow(obj, LV_PART_MAIN), LV_FLEX_FLOW_ROW);
        EXPECT_EQ(lv_obj_get_style_flex_main_place(obj, LV_PART_MAIN), LV_FLEX_ALIGN_CENTER);
        EXPECT_EQ(lv_obj_get_style_flex_cross_place(obj, LV_PART_MAIN), LV_FLEX_ALIGN_CENTER);
        EXPECT_EQ(lv_obj_get_style_flex_track_place(obj, LV_PART_MAIN), LV_FLEX_ALIGN_CENTER);
        lv_obj_update_layout(obj);
        EXPECT_EQ(lv_obj_get_width(obj), 72);
        EXPECT_EQ(lv_obj_get_height(obj), 16);
        title_card_free(card);
        EXPECT_FALSE(lv_obj_is_valid(obj));
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Icon and title side by side, the pair centred, the theme's spacing between them; white title
// in the theme's font on both displays (and the back theme's title lowered by 2).
TEST(TitleCard, IconAndTitleCentred) {
    auto r = run_firmware([] {
        Displays* d = start();
        struct Case {
            lvtest::Display* display;
            int32_t w, h, gap, title_shift;
        };
        for (Case c : {Case{&d->front, 72, 16, 2, 0}, Case{&d->back, 160, 80, 6, 2}}) {
            TitleCard* card = title_card_alloc(root(*c.display));
            lv_obj_t* obj = &card->base.base;
            title_card_set_icon(card, "/icon_4x6.bin");
            char title[] = "Tea";
            title_card_set_title(card, title);
            strcpy(title, "Cof");
            EXPECT_STREQ(lv_label_get_text(card->title_label), "Tea");
            EXPECT_EQ(hex(lv_obj_get_style_text_color(card->title_label, LV_PART_MAIN)), 0xFFFFFFu);
            EXPECT_EQ(lv_obj_get_style_translate_y(card->title_label, LV_PART_MAIN), c.title_shift);
            EXPECT_EQ(lv_obj_get_style_text_font(card->title_label, LV_PART_MAIN),
                      lv_obj_get_style_text_font(obj, LV_PART_MAIN));

            lv_obj_update_layout(obj);
            int32_t label_w = lv_obj_get_width(card->title_label);
            int32_t label_h = lv_obj_get_height(card->title_label);
            ASSERT_GT(label_w, 0);
            EXPECT_EQ(lv_obj_get_width(card->icon_image), 4);
            int32_t left = (c.w - (4 + c.gap + label_w)) / 2;
            EXPECT_EQ(lv_obj_get_x(card->icon_image), left);
            EXPECT_EQ(lv_obj_get_x(card->title_label), left + 4 + c.gap);
            EXPECT_EQ(lv_obj_get_y(card->icon_image), (c.h - 6) / 2);
            EXPECT_EQ(lv_obj_get_y(card->title_label), (c.h - label_h) / 2 + c.title_shift);
            // an empty path is no picture in memory: the card goes without icon
            title_card_set_icon(card, "");
            EXPECT_EQ(lv_image_get_src(card->icon_image), nullptr);
            title_card_free(card);
        }
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The card's picture: the icon and the title side by side in the middle of the display.
TEST(TitleCard, Screenshots) {
    auto r = run_firmware([] {
        widget_test::expect_screenshots(
            start(),
            {
                {"title_card",
                 [](Widget* root, const lvtest::Display&) {
                     TitleCard* card = title_card_alloc(root);
                     title_card_set_icon(card, "/ring_8x8.bin");
                     title_card_set_title(card, "Timer");
                 }},
            });
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(TitleCard, ContractViolationsHalt) {
    static TitleCard* card;
    static const auto fresh = [] { card = title_card_alloc(root(start()->front)); };
    static const HaltCase cases[] = {
        {"null parent", [] { title_card_alloc(nullptr); }, "tovu_check failed"},
        {"null card", [] { title_card_set_title(nullptr, "x"); }, "tovu_check failed"},
        {"null icon path",
         [] {
             fresh();
             title_card_set_icon(card, nullptr);
         },
         "tovu_check failed"},
        {"null title",
         [] {
             fresh();
             title_card_set_title(card, nullptr);
         },
         "tovu_check failed"},
    };
    expect_halts(cases);
}
