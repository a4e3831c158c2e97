// Strict parsing helpers of the state files. (The folder's rules, damaged files and checked
// writes are exercised against the real simulator in tests/integration/test_state_folder.py.)
#include "dolv/sim/state_folder.h"

#include <gtest/gtest.h>

#include <string>

using dolv::sim::parse_decimal;
using dolv::sim::split_state_lines;

// Two pairs probe the limits from both sides. 4294967295 and 4294967296 meet the comparison with
// `max`; 18446744073709551616 needs the overflow test, because with `max` at UINT64_MAX that
// comparison can refuse nothing.
TEST(StateFolder, DecimalsAreDigitsOnlyAndWithinTheirRange) {
    struct Row {
        const char* word;
        uint64_t max;
        bool ok;
        uint64_t value;
    };
    const Row rows[] = {
        {"0", 10, true, 0},
        {"4294967295", UINT32_MAX, true, UINT32_MAX},
        {"4294967296", UINT32_MAX, false, 0},
        {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, false, 0}, // overflows
        {"", 10, false, 0},
        {"-1", 10, false, 0},
        {"+1", 10, false, 0},
        {"01", 10, false, 0},
        {"1x", 10, false, 0},
        {"zz", 10, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        // A value that no row expects, so a parser that wrote to `out` before failing would be
        // noticed.
        uint64_t v = 12345;
        ASSERT_EQ(parse_decimal(row.word, row.max, v), row.ok);
        EXPECT_EQ(v, row.ok ? row.value : 12345u) << "left alone on failure";
    }
}

TEST(StateFolder, LinesMustBeCompleteTextWithSingleSpaces) {
    struct Row {
        // A std::string, not a C string, because one row holds a zero byte and needs its length
        // given.
        std::string text;
        const char* error; // nullptr: parses
    };
    const Row rows[] = {
        {"a 1\nb 2\n", nullptr},
        {"", "it is empty"},
        {"a 1\nb 2", "it is cut short (its last line has no end)"},
        {"a 1\n\nb 2\n", "line 2 is empty"},
        {"a  1\n", "line 1 has a stray space"},
        {"a 1 \n", "line 1 has a stray space"},
        {" a\n", "line 1 has a stray space"},
        {"a\r\n", "line 1 holds a byte that is not text"},
        {std::string("a\0b\n", 4), "line 1 holds a byte that is not text"},
        {"a\n\xff\n", "line 2 holds a byte that is not text"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::vector<std::vector<std::string_view>> lines;
        std::string error;
        bool ok = split_state_lines(row.text, lines, error);
        // Stops at the first wrong row, before the lines are indexed below; the trace names the
        // row's text.
        ASSERT_EQ(ok, row.error == nullptr) << error;
        if (row.error != nullptr) {
            EXPECT_EQ(error, row.error);
        } else {
            // These expectations fit the single row that parses, "a 1\nb 2\n". A further valid row
            // would need its own expected words.
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[1][0], "b");
            EXPECT_EQ(lines[1][1], "2");
        }
    }
}
