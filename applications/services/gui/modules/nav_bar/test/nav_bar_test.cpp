// The navigation bar: the breadcrumbs after pushes and pops (the last location in white, hidden
// when empty, a pop too many halting), the header image and text shown and hidden, the look its
// module sets, and the contract checks.
#include "nav_bar_i.h"

#include "firmware_test.h"
#include "widget_fixture.h"

#include <gtest/gtest.h>

using dolv::test::expect_halts;
using dolv::test::HaltCase;
using dolv::test::run_firmware;

namespace {

// Builds a bar under the root of a test display and checks it through its instance fields: the
// exact breadcrumb markup, the hidden flags of the three children and the styles. Bodies run
// through run_firmware, and the outer test checks the exit code. Strings are passed in writable
// arrays and changed afterwards, which shows whether the bar kept a copy or the caller's pointer.
Widget* back_root() { return widget_test::root(widget_test::start()->back); }

// Reads the object's own flag only; a hidden parent would not show here.
bool hidden(lv_obj_t* obj) { return lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN); }

} // namespace

TEST(NavBar, BreadcrumbsFollowPushAndPop) {
    auto r = run_firmware([] {
        NavBar* bar = nav_bar_alloc(back_root());
        EXPECT_TRUE(lv_obj_check_type(&nav_bar_get_base(bar)->base, &nav_bar_lvgl_class));
        EXPECT_TRUE(hidden(bar->breadcrumbs_label));
        EXPECT_TRUE(hidden(bar->header_image));
        EXPECT_TRUE(hidden(bar->header_label));
        EXPECT_TRUE(lv_label_get_recolor(bar->breadcrumbs_label));

        char name[] = "A";
        nav_bar_push_location(bar, name);
        name[0] = 'Z'; // copied
        EXPECT_FALSE(hidden(bar->breadcrumbs_label));
        EXPECT_STREQ(lv_label_get_text(bar->breadcrumbs_label), ">  #FFFFFF A #");
        nav_bar_push_location(bar, "B");
        // A has lost its white markup, because the text is rebuilt and only the last location is
        // coloured.
        EXPECT_STREQ(lv_label_get_text(bar->breadcrumbs_label), ">  A  >  #FFFFFF B #");
        nav_bar_pop_location(bar);
        EXPECT_STREQ(lv_label_get_text(bar->breadcrumbs_label), ">  #FFFFFF A #");
        EXPECT_FALSE(hidden(bar->breadcrumbs_label));
        // Removing the only location is allowed and hides the label; one more pop would halt.
        nav_bar_pop_location(bar);
        EXPECT_TRUE(hidden(bar->breadcrumbs_label));

        // the list grows past its first allocation and is freed with the bar
        const char* names[] = {"1", "2", "3", "4", "5", "6"};
        // Six names cross the first capacity of 4, so the fifth push moves the array to 8 entries,
        // and the text below shows that the first four survived the move.
        for (const char* n : names) {
            nav_bar_push_location(bar, n);
        }
        EXPECT_STREQ(lv_label_get_text(bar->breadcrumbs_label),
                     ">  1  >  2  >  3  >  4  >  5  >  #FFFFFF 6 #");
        nav_bar_free(bar);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(NavBar, HeaderImageAndText) {
    auto r = run_firmware([] {
        NavBar* bar = nav_bar_alloc(back_root());
        const lv_style_selector_t main = LV_PART_MAIN;
        // lv_color_to_u32 sets the top byte to 0xFF, so the mask turns 0xFF777777 into 0x777777.
        EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(bar->header_label, main)) & 0xFFFFFF,
                  0x777777u);
        EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(bar->breadcrumbs_label, main)) & 0xFFFFFF,
                  0x777777u);
        EXPECT_EQ(lv_obj_get_style_text_align(bar->header_label, main), LV_TEXT_ALIGN_CENTER);
        EXPECT_EQ(lv_obj_get_style_pad_column(&bar->base.base, main), 3);

        char text[] = "Settings";
        nav_bar_set_header_text(bar, text);
        text[0] = 'X';
        EXPECT_FALSE(hidden(bar->header_label));
        EXPECT_STREQ(lv_label_get_text(bar->header_label), "Settings");
        nav_bar_set_header_text(bar, nullptr);
        EXPECT_TRUE(hidden(bar->header_label));
        // The text is cleared as well as hidden, so the old header is not left behind in the
        // label.
        EXPECT_STREQ(lv_label_get_text(bar->header_label), "");

        // (no card here: the image itself is not decoded, only shown and hidden)
        nav_bar_set_header_image(bar, "C:/icons/gear.png");
        EXPECT_FALSE(hidden(bar->header_image));
        nav_bar_set_header_image(bar, nullptr);
        EXPECT_TRUE(hidden(bar->header_image));
        nav_bar_free(bar);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(NavBar, ContractChecks) {
    // The expected text is the same in each row, so a row breaks one rule only; a null path, for
    // example, is valid and leaves the null bar as the sole cause.
    static const HaltCase cases[] = {
        {"third pop",
         [] {
             // Two pushes allow two pops, so the halt has to come from the third.
             NavBar* bar = nav_bar_alloc(back_root());
             nav_bar_push_location(bar, "A");
             nav_bar_push_location(bar, "B");
             nav_bar_pop_location(bar);
             nav_bar_pop_location(bar);
             nav_bar_pop_location(bar);
         },
         "tovu_check failed"},
        {"null name", [] { nav_bar_push_location(nav_bar_alloc(back_root()), nullptr); },
         "tovu_check failed"},
        {"null parent", [] { nav_bar_alloc(nullptr); }, "tovu_check failed"},
        {"null bar", [] { nav_bar_set_header_text(nullptr, "a"); }, "tovu_check failed"},
        {"null bar image", [] { nav_bar_set_header_image(nullptr, nullptr); }, "tovu_check failed"},
    };
    expect_halts(cases);
}
