// Bitmap fonts: character maps given as lists with glyph offsets, kerning classes, the packed
// 1-bit bitmaps, the fallback font, and UTF-8 decoding.
#include "lvgl_test.h"

#include "firmware_test.h"

#include <gtest/gtest.h>

using dolv::test::run_firmware;

namespace {

// Three glyphs drawn by hand: 'A' (id 1, 3 x 2: "#.#" / "###"), 'V' (id 2, 2 x 1: "##") and
// U+0416 (id 3, 1 x 1), mapped by a full sparse list; 'A' and 'V' kern by -2 pixels one way
// and +1 the other through kerning classes.
const uint8_t bitmap[] = {0xBC, 0xC0, 0x80};  // 101111 | 11 | 1
const lv_font_fmt_txt_glyph_dsc_t glyphs[] = {
    {.bitmap_index = 0, .adv_w = 0, .box_w = 0, .box_h = 0, .ofs_x = 0, .ofs_y = 0},
    {.bitmap_index = 0, .adv_w = 4 * 16, .box_w = 3, .box_h = 2, .ofs_x = 0, .ofs_y = 0},
    {.bitmap_index = 1, .adv_w = 3 * 16 + 8, .box_w = 2, .box_h = 1, .ofs_x = 1, .ofs_y = 1},
    {.bitmap_index = 2, .adv_w = 2 * 16, .box_w = 1, .box_h = 1, .ofs_x = 0, .ofs_y = -1},
};
const uint16_t list[] = {0, 'V' - 'A', 0x416 - 'A'};
const uint16_t ofs[] = {0, 1, 2};
const lv_font_fmt_txt_cmap_t cmaps[] = {
    {.range_start = 'A', .range_length = 0x416 - 'A' + 1, .glyph_id_start = 1, .unicode_list = list,
     .glyph_id_ofs_list = ofs, .list_length = 3, .type = LV_FONT_FMT_TXT_CMAP_SPARSE_FULL},
};
const int8_t class_values[] = {-32, 16};  // left class 1 with right classes 1 and 2, in 1/16 px
const uint8_t left_map[] = {0, 1, 0, 0};
const uint8_t right_map[] = {0, 2, 1, 0};
const lv_font_fmt_txt_kern_classes_t classes = {.class_pair_values = class_values,
                                                .left_class_mapping = left_map,
                                                .right_class_mapping = right_map,
                                                .left_class_cnt = 1,
                                                .right_class_cnt = 2};
const lv_font_fmt_txt_dsc_t dsc = {.glyph_bitmap = bitmap, .glyph_dsc = glyphs, .cmaps = cmaps, .kern_dsc = &classes,
                                   .kern_scale = 16, .cmap_num = 1, .bpp = 1, .kern_classes = 1,
                                   .bitmap_format = LV_FONT_FMT_TXT_PLAIN};
const lv_font_t hand = {.get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt,
                        .get_glyph_bitmap = lv_font_get_bitmap_fmt_txt,
                        .line_height = 4, .base_line = 1, .subpx = 0, .underline_position = 0,
                        .underline_thickness = 0, .dsc = &dsc, .fallback = &lv_font_tiny5_8, .user_data = nullptr};

} // namespace

TEST(LvglFont, ListsKerningClassesBitmapsAndFallback) {
    auto r = run_firmware([] {
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(&hand, &g, 'A', 0));
        EXPECT_EQ(g.adv_w, 4);
        EXPECT_EQ(g.box_w, 3);
        EXPECT_EQ(g.resolved_font, &hand);
        uint8_t px[6];
        ASSERT_NE(g.resolved_font->get_glyph_bitmap(&g, px), nullptr);
        EXPECT_EQ(std::vector<uint8_t>(px, px + 6), (std::vector<uint8_t>{255, 0, 255, 255, 255, 255}));

        EXPECT_EQ(lv_font_get_glyph_width(&hand, 'A', 'V'), 2);   // 4 - 2
        EXPECT_EQ(lv_font_get_glyph_width(&hand, 'A', 'A'), 5);   // 4 + 1
        EXPECT_EQ(lv_font_get_glyph_width(&hand, 'V', 'A'), 4);   // 3.5 rounded, no class pair
        EXPECT_EQ(lv_font_get_glyph_width(&hand, 0x416, 0), 2);
        ASSERT_TRUE(lv_font_get_glyph_dsc(&hand, &g, 'V', 0));
        ASSERT_NE(g.resolved_font->get_glyph_bitmap(&g, px), nullptr);
        EXPECT_EQ(px[0], 255);
        EXPECT_EQ(px[1], 255);

        // 'B' is in the list's range but not in the list: the fallback font draws it
        ASSERT_TRUE(lv_font_get_glyph_dsc(&hand, &g, 'B', 0));
        EXPECT_EQ(g.resolved_font, &lv_font_tiny5_8);
        EXPECT_FALSE(lv_font_get_glyph_dsc(&lv_font_tiny5_8, &g, 0x4E00, 0));  // in no font
        EXPECT_EQ(lv_font_get_line_height(&lv_font_tiny5_8), 9);
        EXPECT_EQ(lv_font_get_default(), &lv_font_tiny5_8);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(LvglFont, Utf8Decoding) {
    struct Case {
        const char* text;
        std::vector<uint32_t> letters;
    };
    const Case cases[] = {
        {"Az", {'A', 'z'}},
        {"\xD0\x96", {0x416}},                             // two bytes
        {"\xE2\x88\x9E!", {0x221E, '!'}},                  // three bytes
        {"\xF0\x9F\x98\x80", {0x1F600}},                   // four bytes
        {"\xD0" "A", {0xD0, 'A'}},                          // a broken sequence: its first byte alone
        {"\xE2\x88", {0xE2, 0x88}},                        // cut short at the end
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> got;
        uint32_t i = 0;
        while (c.text[i] != '\0') {
            got.push_back(lv_text_utf8_next(c.text, &i));
        }
        EXPECT_EQ(got, c.letters) << c.text;
        EXPECT_EQ(lv_text_get_encoded_length(c.text), c.letters.size());
    }
}
