// The desktop when "message" itself cannot start: the failure is logged once with the loader's
// text, the overlay goes, and the next move or request is carried out as usual.

#include "desktop_board.h"
#include "desktop_test_apps.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>

using namespace desktop_board;
using namespace desktop_test;

TEST(DesktopWithoutMessage, AFailureIsLoggedOnceAndTheNextMoveWorks) {
    dolv::test::CoreResult r = boot([](Desktop* desktop) {
        ASSERT_TRUE(wait_for_colour('R'));
        EXPECT_TRUE(desktop_replace_current_app(desktop, "nonesuch", nullptr));
        ASSERT_TRUE(wait_for_colour('.'));
        tovu_delay_ms(2000);
        EXPECT_EQ(log_lines_with("[D][Desktop] Error starting app: Application \"nonesuch\" not found")
                      .size(),
                  1u);
        EXPECT_EQ(log_lines_with("[E][Desktop] Error starting app: Application \"message\" not found")
                      .size(),
                  1u);
        EXPECT_EQ(log_lines_with("Starting application 'message'").size(), 1u);
        EXPECT_EQ(events_of(AppEvent::Start).size(), 1u); // dolv, before the request
        EXPECT_FALSE(desktop_overlay_show_requested(desktop->overlay));
        EXPECT_EQ(matrix_colour(), '.');

        move("status");
        ASSERT_TRUE(wait_for_colour('G'));
        std::vector<AppEvent> starts = events_of(AppEvent::Start);
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[1].appid, "custom");
        EXPECT_EQ(log_lines_with("Error starting app").size(), 2u);

        // Back to a position without a failure: the position's default after Back ends it
        EXPECT_EQ(bench("button back click"), "ok");
        ASSERT_TRUE(wait_for_starts("custom", 2));
    });
    EXPECT_CORE_PASSED(r);
}
