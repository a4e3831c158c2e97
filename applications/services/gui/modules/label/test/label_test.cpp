// The label on both displays with their themes: the class and its styles, the text kept by the
// widget, the size rule that makes a label given a width wrap its text, the text style inherited
// by the inner label, screenshots against reference pictures, and the contract checks.
#include "label_i.h"

#include "firmware_test.h"
#include "widget_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

using dolv::test::expect_halts;
using dolv::test::HaltCase;
using dolv::test::run_firmware;
using widget_test::Displays;
using widget_test::hex;
using widget_test::root;
using widget_test::start;

// Themed first as a widget, then as a label: white text in the normal font on both displays,
// the back display's 3-pixel scrollbar too.
TEST(Label, ClassAndTheme) {
    auto r = run_firmware([] {
        Displays* d = start();
        EXPECT_STREQ(label_lvgl_class.name, "widget-label");
        EXPECT_EQ(label_lvgl_class.base_class, &widget_lvgl_class);
        struct Case {
            lvtest::Display* display;
            int32_t scrollbar_width;
        };
        for (Case c : {Case{&d->front, -1}, Case{&d->back, 3}}) {
            Label* label = label_alloc(root(*c.display));
            lv_obj_t* obj = &label_get_base(label)->base;
            EXPECT_TRUE(lv_obj_check_type(obj, &label_lvgl_class));
            EXPECT_FALSE(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE));
            EXPECT_EQ(lv_obj_get_child_count(obj), 1u);
            EXPECT_TRUE(lv_obj_check_type(label->label, &lv_label_class));
            EXPECT_EQ(hex(lv_obj_get_style_text_color(obj, LV_PART_MAIN)), 0xFFFFFFu);
            EXPECT_EQ(hex(lv_obj_get_style_text_color(label->label, LV_PART_MAIN)), 0xFFFFFFu);
            EXPECT_EQ(lv_obj_get_style_text_font(obj, LV_PART_MAIN),
                      lv_theme_get_font_normal(obj));
            if (c.scrollbar_width >= 0) {
                EXPECT_EQ(lv_obj_get_style_width(obj, LV_PART_SCROLLBAR), c.scrollbar_width);
            }
            label_free(label);
            EXPECT_FALSE(lv_obj_is_valid(obj));
        }
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The widget keeps its own copy; the library label shows that copy without a second one.
TEST(Label, TextIsTheWidgetsCopy) {
    auto r = run_firmware([] {
        Displays* d = start();
        Label* label = label_alloc(root(d->back));
        EXPECT_STREQ(lv_label_get_text(label->label), "");
        char source[] = "Timer";
        label_set_text(label, source);
        strcpy(source, "Other");
        EXPECT_STREQ(tovu_string_get_cstr(label->text), "Timer");
        EXPECT_EQ(lv_label_get_text(label->label), tovu_string_get_cstr(label->text));
        label_set_text_fmt(label, "%02d:%02d %s", 5, 7, "left");
        EXPECT_STREQ(lv_label_get_text(label->label), "05:07 left");
        EXPECT_EQ(lv_label_get_text(label->label), tovu_string_get_cstr(label->text));
        // a much longer text moves the string's buffer: the label follows it
        std::string long_text(300, 'x');
        label_set_text(label, long_text.c_str());
        EXPECT_EQ(lv_label_get_text(label->label), tovu_string_get_cstr(label->text));
        EXPECT_EQ(std::string(lv_label_get_text(label->label)), long_text);
        label_free(label);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Content-sized, the label is one line as wide as its text; given a width it wraps within it,
// given a height too it keeps to both.
TEST(Label, GivenWidthWraps) {
    auto r = run_firmware([] {
        Displays* d = start();
        Label* label = label_alloc(root(d->back));
        Widget* w = label_get_base(label);
        label_set_text(label, "one two three four five six");
        lv_obj_update_layout(&w->base);
        int32_t one_line_w = widget_get_width(w);
        int32_t one_line_h = widget_get_height(w);
        ASSERT_GT(one_line_w, 40);
        EXPECT_EQ(lv_obj_get_width(label->label), one_line_w);
        EXPECT_EQ(lv_obj_get_style_width(label->label, LV_PART_MAIN), LV_SIZE_CONTENT);

        widget_set_width(w, 40);
        lv_obj_update_layout(&w->base);
        EXPECT_EQ(lv_obj_get_style_width(label->label, LV_PART_MAIN), LV_PCT(100));
        EXPECT_EQ(lv_obj_get_width(label->label), 40);
        EXPECT_GT(widget_get_height(w), one_line_h); // wrapped onto more lines
        EXPECT_EQ(lv_obj_get_style_height(label->label, LV_PART_MAIN), LV_SIZE_CONTENT);

        widget_set_height(w, one_line_h);
        lv_obj_update_layout(&w->base);
        EXPECT_EQ(lv_obj_get_style_height(label->label, LV_PART_MAIN), LV_PCT(100));
        EXPECT_EQ(lv_obj_get_height(label->label), one_line_h);

        // back to content: the text sizes it again
        widget_set_size(w, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_update_layout(&w->base);
        EXPECT_EQ(widget_get_width(w), one_line_w);
        EXPECT_EQ(widget_get_height(w), one_line_h);
        label_free(label);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// A width given that happens to be the size the text already gave the label changes no size, yet
// the label is no longer content-sized: a longer text wraps within that width.
TEST(Label, GivenWidthOfTheSameSizeWraps) {
    auto r = run_firmware([] {
        Displays* d = start();
        Label* label = label_alloc(root(d->back));
        Widget* w = label_get_base(label);
        label_set_text(label, "one two");
        lv_obj_update_layout(&w->base);
        int32_t width = widget_get_width(w);
        int32_t one_line_h = widget_get_height(w);
        widget_set_width(w, width);
        lv_obj_update_layout(&w->base);
        label_set_text(label, "one two three four five six");
        lv_obj_update_layout(&w->base);
        EXPECT_EQ(widget_get_width(w), width);
        EXPECT_EQ(lv_obj_get_width(label->label), width);
        EXPECT_GT(widget_get_height(w), one_line_h); // wrapped onto more lines
        label_free(label);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Alignment and line spacing are set on the widget and reach the inner label.
TEST(Label, TextStyleIsInherited) {
    auto r = run_firmware([] {
        Displays* d = start();
        Label* label = label_alloc(root(d->front));
        for (TextAlign a : {TextAlignLeft, TextAlignCenter, TextAlignRight, TextAlignAuto}) {
            label_set_text_align(label, a);
            EXPECT_EQ(lv_obj_get_style_text_align(label->label, LV_PART_MAIN), int(a));
        }
        label_set_line_spacing(label, 3);
        EXPECT_EQ(lv_obj_get_style_text_line_space(label->label, LV_PART_MAIN), 3);
        label_free(label);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The label's pictures: one line as wide as its text; given a width (40 on the front display,
// 80 on the back one), wrapped within it, also centred line by line.
TEST(Label, Screenshots) {
    auto r = run_firmware([] {
        widget_test::expect_screenshots(
            start(),
            {
                {"label",
                 [](Widget* root, const lvtest::Display&) {
                     label_set_text(label_alloc(root), "Timer 25:00");
                 }},
                {"label_wrapped",
                 [](Widget* root, const lvtest::Display& d) {
                     Label* label = label_alloc(root);
                     label_set_text(label, d.h == 16 ? "Work and rest" : "Work, rest and repeat");
                     widget_set_width(label_get_base(label), d.h == 16 ? 40 : 80);
                 }},
                {"label_wrapped_centred",
                 [](Widget* root, const lvtest::Display& d) {
                     Label* label = label_alloc(root);
                     label_set_text(label, d.h == 16 ? "Work and rest" : "Work, rest and repeat");
                     label_set_text_align(label, TextAlignCenter);
                     widget_set_width(label_get_base(label), d.h == 16 ? 40 : 80);
                 }},
            });
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(Label, ContractViolationsHalt) {
    static Label* label;
    static const auto fresh = [] { label = label_alloc(root(start()->front)); };
    static const HaltCase cases[] = {
        {"null parent", [] { label_alloc(nullptr); }, "tovu_check failed"},
        {"null label", [] { label_set_text(nullptr, "x"); }, "tovu_check failed"},
        {"null base", [] { label_get_base(nullptr); }, "tovu_check failed"},
        {"null text",
         [] {
             fresh();
             label_set_text(label, nullptr);
         },
         "tovu_check failed"},
        {"null format",
         [] {
             fresh();
             label_set_text_fmt(label, nullptr);
         },
         "tovu_check failed"},
        {"align 4",
         [] {
             fresh();
             label_set_text_align(label, TextAlignMax);
         },
         "tovu_check failed"},
    };
    expect_halts(cases);
}
