// The back display test's drawing halts on a pattern or grey beyond its tables and on a null
// canvas, and names its last pattern.
#include "back_display_test.h"

#include "firmware_test.h"
#include "widget_fixture.h"

#include <gtest/gtest.h>

using dolv::test::CoreResult;
using dolv::test::expect_halts;
using dolv::test::HaltCase;
using dolv::test::run_firmware;

namespace {
Canvas* back_canvas() {
    return canvas_alloc(widget_test::root(widget_test::start()->back), 160, 80);
}
} // namespace

TEST(BackDisplayTest, DrawsTheLastEntriesAndHaltsBeyondThem) {
    CoreResult r = run_firmware([] {
        back_display_test_canvas_update(back_canvas(), 12, 15);
        EXPECT_STREQ(back_display_test_pattern_to_string(12), "Tearing H");
        EXPECT_STREQ(back_display_test_pattern_to_string(2), "Checker");
    });
    EXPECT_CORE_PASSED(r);
    static const HaltCase cases[] = {
        {"grey 16", [] { back_display_test_canvas_update(back_canvas(), 0, 16); },
         "tovu_check failed"},
        {"pattern 13", [] { back_display_test_canvas_update(back_canvas(), 13, 0); },
         "tovu_check failed"},
        {"null canvas", [] { back_display_test_canvas_update(nullptr, 0, 0); }, "tovu_check failed"},
        {"pattern name 13", [] { (void)back_display_test_pattern_to_string(13); },
         "tovu_check failed"},
    };
    expect_halts(cases);
}
