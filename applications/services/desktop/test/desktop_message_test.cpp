// The real message screen started by the desktop's requests: without an argument it shows the
// same picture as with "Hello There", another text shows another one; Back ends it and the
// position's default follows.

#include "desktop_board.h"
#include "desktop_test_apps.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>

using namespace desktop_board;
using namespace desktop_test;

namespace {

// The front once the request's overlay has gone and the picture stands (bounded).
std::vector<std::string> settled_matrix() {
    std::vector<std::string> previous = matrix();
    for (int waited = 0; waited < 5000; waited += 200) {
        tovu_delay_ms(200);
        std::vector<std::string> rows = matrix();
        if (rows == previous && !lit_rows(rows).empty()) {
            return rows;
        }
        previous = rows;
    }
    ADD_FAILURE() << "the front never settled";
    return previous;
}

// Asks for the message screen with `args` and returns its picture.
std::vector<std::string> show(Desktop* desktop, const char* args, const std::string& shown) {
    size_t before = log_lines_with("[D][Message] Showing '" + shown + "'").size();
    EXPECT_TRUE(desktop_replace_current_app(desktop, "message", args));
    for (int waited = 0; waited < 5000; waited += 10) {
        if (log_lines_with("[D][Message] Showing '" + shown + "'").size() > before) break;
        tovu_delay_ms(10);
    }
    EXPECT_EQ(log_lines_with("[D][Message] Showing '" + shown + "'").size(), before + 1) << shown;
    return settled_matrix();
}

} // namespace

TEST(DesktopMessage, TheDefaultTextAndBack) {
    dolv::test::CoreResult r = boot([](Desktop* desktop) {
        ASSERT_TRUE(wait_for_colour(colour_of("dolv")));
        std::vector<std::string> without = show(desktop, nullptr, "Hello There");

        // Keys other than Back do nothing; Back ends it and the position's default follows
        size_t dolv_starts = events_of(AppEvent::Start, "dolv").size();
        EXPECT_EQ(bench("button ok click"), "ok");
        EXPECT_EQ(bench("button start click"), "ok");
        tovu_delay_ms(500);
        EXPECT_EQ(matrix(), without);
        EXPECT_EQ(bench("button back click"), "ok");
        ASSERT_TRUE(wait_for_starts("dolv", dolv_starts + 1));
        ASSERT_TRUE(wait_for_colour(colour_of("dolv")));

        EXPECT_EQ(show(desktop, "Hello There", "Hello There"), without);
        std::vector<std::string> other = show(desktop, "Hi", "Hi");
        EXPECT_NE(other, without);
        EXPECT_TRUE(log_lines_with("does not take the exit signal yet").empty());
    });
    EXPECT_CORE_PASSED(r);
}
