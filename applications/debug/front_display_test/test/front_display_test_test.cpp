// The front display test's drawing halts on a pattern or colour beyond its tables and on a null
// canvas, and names its last pattern and colour.
#include "front_display_test.h"

#include "firmware_test.h"
#include "widget_fixture.h"

#include <gtest/gtest.h>


using dolv::test::CoreResult;
using dolv::test::expect_halts;
using dolv::test::HaltCase;
using dolv::test::run_firmware;

namespace {
Canvas* front_canvas() {
    return canvas_alloc(widget_test::root(widget_test::start()->front), 72, 16);
}
} // namespace

TEST(FrontDisplayTest, DrawsTheLastEntriesAndHaltsBeyondThem) {
    CoreResult r = run_firmware([] {
        Canvas* canvas = front_canvas();
        front_display_test_set(canvas, 13, 6);
        EXPECT_STREQ(front_display_get_pattern_str(13), "Animated Fill 50% Noise");
        EXPECT_STREQ(front_display_get_color_str(6), "White");
        EXPECT_STREQ(front_display_get_color_str(4), "Cyan");
    });
    EXPECT_CORE_PASSED(r);
    static const HaltCase cases[] = {
        {"pattern 14", [] { front_display_test_set(front_canvas(), 14, 0); }, "tovu_check failed"},
        {"colour 7", [] { front_display_test_set(front_canvas(), 0, 7); }, "tovu_check failed"},
        {"null canvas", [] { front_display_test_set(nullptr, 0, 0); }, "tovu_check failed"},
        {"pattern name 14", [] { (void)front_display_get_pattern_str(14); }, "tovu_check failed"},
        {"colour name 7", [] { (void)front_display_get_color_str(7); }, "tovu_check failed"},
    };
    expect_halts(cases);
}
