// Text measuring and line breaking as LVGL 9 does it, with a font whose letters are 6 pixels
// wide, its space 4 and its lines 10 high: break characters stay on their line, a space that fits
// counts in the line's width, one that does not starts the next line, a word too long for a line
// is cut; and the sizes of labels that wrap, clip, have padding or inherit their font.
#include "lvgl_test.h"

#include "firmware_test.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

using dolv::test::run_firmware;

namespace {

bool glyph(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t) {
    *dsc = {};
    dsc->resolved_font = font;
    dsc->adv_w = letter == ' ' ? 4 : 6;
    dsc->format = LV_FONT_GLYPH_FORMAT_A1;
    return true;
}

const void* no_bitmap(lv_font_glyph_dsc_t*, uint8_t*) { return nullptr; }

const lv_font_t six = {glyph, no_bitmap, 10, 2, LV_FONT_SUBPX_NONE, 0, 0, nullptr, nullptr, nullptr};

} // namespace

TEST(LvglText, SizesAndLineBreaks) {
    struct Case {
        const char* text;
        int32_t letter_space;
        int32_t line_space;
        int32_t max_width;
        int32_t w, h;
    };
    static const Case cases[] = {
        {"abc", 0, 0, LV_COORD_MAX, 18, 10},
        {"abc", 2, 0, LV_COORD_MAX, 22, 10},         // letter space between glyphs only
        {"ab\n", 0, 0, LV_COORD_MAX, 12, 20},        // a trailing line feed adds a line
        {"", 0, 0, LV_COORD_MAX, 0, 10},
        {"a\nb", 0, 3, LV_COORD_MAX, 6, 23},         // line space between lines
        {"abcdefghij", 0, 0, 40, 36, 20},            // too long for a line: cut
        {"aaaa-bbbb-cc", 0, 0, 40, 30, 30},          // "aaaa-" / "bbbb-" / "cc"
        {"aaaa-bbbb", 0, 0, 40, 30, 20},             // "aaaa-" / "bbbb"
        {"aaaa bb", 0, 0, 30, 28, 20},               // "aaaa " (its space counts) / "bb"
        {"aaaaaa bbbbbb", 0, 0, 38, 36, 30},         // "aaaaaa" / " " / "bbbbbb"
        {"aaaa bbbb cccc", 0, 0, 40, 28, 30},        // "aaaa " / "bbbb " / "cccc"
        {"aa.bb,cc;dd:ee", 0, 0, 20, 18, 50},        // each break character ends its line
        {"aa)bb]cc}dd_ee", 0, 0, 20, 18, 50},
        {"aa/bb", 0, 0, 20, 18, 20},                 // '/' is no break character: cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" at " << c.max_width);
        lv_point_t size;
        lv_text_get_size(&size, c.text, &six, c.letter_space, c.line_space, c.max_width, LV_TEXT_FLAG_NONE);
        EXPECT_EQ(size.x, c.w);
        EXPECT_EQ(size.y, c.h);
    }
}

TEST(LvglText, LabelSizes) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        struct Case {
            const char* name;
            lv_obj_t* (*build)(lv_obj_t* scr);
            int32_t w, h;
        };
        const Case cases[] = {
            {"wraps at a fixed width",
             [](lv_obj_t* scr) {
                 lv_obj_t* l = lv_label_create(scr);
                 lv_label_set_text(l, "aaaa bbbb cccc");
                 lv_obj_set_width(l, 40);
                 return l;
             },
             40, 30},
            {"and with line space",
             [](lv_obj_t* scr) {
                 lv_obj_t* l = lv_label_create(scr);
                 lv_label_set_text(l, "aaaa bbbb cccc");
                 lv_obj_set_width(l, 40);
                 lv_obj_set_style_text_line_space(l, 3, 0);
                 return l;
             },
             40, 36},
            {"wraps at a percentage width",
             [](lv_obj_t* scr) {
                 lv_obj_t* p = lv_obj_create(scr);
                 lv_obj_set_size(p, 80, 50);
                 lv_obj_t* l = lv_label_create(p);
                 lv_label_set_text(l, "aaaa bbbb cccc");
                 lv_obj_set_width(l, LV_PCT(50));
                 return l;
             },
             40, 30},
            {"clipped never wraps",
             [](lv_obj_t* scr) {
                 lv_obj_t* l = lv_label_create(scr);
                 lv_label_set_text(l, "aaaa bbbb cccc");
                 lv_label_set_long_mode(l, LV_LABEL_LONG_CLIP);
                 lv_obj_set_width(l, 40);
                 return l;
             },
             40, 10},
            {"padding around the content",
             [](lv_obj_t* scr) {
                 lv_obj_t* l = lv_label_create(scr);
                 lv_label_set_text(l, "abc");
                 lv_obj_set_style_pad_all(l, 2, 0);
                 return l;
             },
             22, 14},
            {"a new text",
             [](lv_obj_t* scr) {
                 lv_obj_t* l = lv_label_create(scr);
                 lv_label_set_text(l, "abc");
                 lv_obj_update_layout(l);
                 lv_label_set_text(l, "abcd\nx");
                 return l;
             },
             24, 20},
            {"a font from the parent",
             [](lv_obj_t* scr) {
                 lv_obj_t* p = lv_obj_create(scr);
                 lv_obj_set_size(p, 80, 50);
                 lv_obj_t* l = lv_label_create(p);
                 lv_label_set_text(l, "abc");
                 lv_obj_update_layout(l);
                 lv_obj_set_style_text_font(p, &six, 0);
                 return l;
             },
             18, 10},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            lv_obj_set_style_text_font(back.screen(), &six, 0);
            if (std::string(c.name) == "a font from the parent") {
                lv_obj_set_style_text_font(back.screen(), &lv_font_cubic_12, 0);
            }
            lv_obj_t* l = c.build(back.screen());
            lv_obj_update_layout(l);
            EXPECT_EQ(lv_obj_get_width(l), c.w);
            EXPECT_EQ(lv_obj_get_height(l), c.h);
            lv_obj_clean(back.screen());
        }
    });
    EXPECT_CORE_PASSED(r);
}
