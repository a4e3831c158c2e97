// The statistics line parse of the packet-error-rate tests' client, on the emulated core: a table
// of line sequences and the figures they leave (sums, the last RSSI, saturation, lines that name
// nothing).
#include "firmware_test.h"

#include "per_cli.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;

namespace {

// Runs each row of a table through per_cli_parse_msg, inside a firmware run whose kernel is not
// started, and compares two results: what the parser returned for each line, and the five figures
// left after the last one. Each row gets a fresh statistics table, so rows do not depend on each
// other, while the lines within a row build on the same figures.
struct Figures {
    int32_t start_app, tx_dones, crc_fail, crc_pass, rssi;
    bool operator==(const Figures&) const = default;
};

// Fills the callback slot of PerCliKind and does nothing, so a row is judged by the return values
// and the table alone.
void ignore_update(void*, int32_t, int32_t, int32_t, int32_t) {}

struct ParseCase {
    const char* name;
    std::vector<const char*> lines;
    std::vector<bool> named; // per line
    Figures expected;
};

// Expected figures stand in the order start, sent, failed, passed, rssi. In "receive counts" the
// two pass lines give 19 + 20 = 39 in fourth place and the one fail line gives 1 in third.
// 99999999999 does not fit 32 bits: it is expected to add 0, not to saturate, yet its line still
// counts as named.
const ParseCase kCases[] = {
    {"sums add up", {"> tx_dones: 12", "> tx_dones: 3"}, {true, true}, {0, 15, 0, 0, 0}},
    {"the last rssi holds", {"> rssi: -40", "> rssi: -42"}, {true, true}, {0, 0, 0, 0, -42}},
    {"receive counts",
     {"> crc_pass_cnt: 19", "> crc_fail_cnt: 1", "> crc_pass_cnt: 20", "> start_app: 1"},
     {true, true, true, true},
     {1, 0, 1, 39, 0}},
    // Without a space the line is read from its first word: the key, and no value (0)
    {"a line without a space", {"> rssi: -40", "rssi:"}, {true, true}, {0, 0, 0, 0, 0}},
    {"the leading word is dropped whatever it is",
     {"tx_dones: 5", "917>: tx_dones: 4", "> tx_dones:   6"},
     {false, true, true},
     {0, 10, 0, 0, 0}},
    {"a value that is no number counts 0",
     {"> tx_dones: 7", "> tx_dones: many", "> tx_dones: 99999999999"},
     {true, true, true},
     {0, 7, 0, 0, 0}},
    {"keys match exactly", {"> tx_done: 5", "> TX_DONES: 5", "> tx_dones 5", "", " "},
     {false, false, false, false, false},
     {0, 0, 0, 0, 0}},
    {"sums saturate",
     {"> tx_dones: 2147483647", "> tx_dones: 5", "> crc_fail_cnt: -2147483648",
      "> crc_fail_cnt: -1"},
     {true, true, true, true},
     {0, INT32_MAX, INT32_MIN, 0, 0}},
};

TEST(PerCli, ParsesStatisticsLines) {
    FirmwareOptions options;
    options.start_kernel = false;
    CoreResult r = dolv::test::run_firmware(
        [] {
            for (const ParseCase& c : kCases) {
                SCOPED_TRACE(c.name);
                // Declared inside the loop, so sums from the previous row cannot leak into this
                // one.
                PerCliStatRow stats[PerCliStatCount] = PER_CLI_STATS_INIT;
                PerCliKind kind = {"Test", "w", "l", "p", stats, ignore_update, false};
                std::vector<bool> named;
                for (const char* line : c.lines) {
                    named.push_back(per_cli_parse_msg(&kind, line));
                }
                // Read by index: the order of the rows in PER_CLI_STATS_INIT has to match the
                // order of the fields in Figures.
                Figures got = {stats[0].value, stats[1].value, stats[2].value, stats[3].value,
                               stats[4].value};
                EXPECT_EQ(named, c.named);
                EXPECT_TRUE(got == c.expected)
                    << "start " << got.start_app << " tx " << got.tx_dones << " fail "
                    << got.crc_fail << " pass " << got.crc_pass << " rssi " << got.rssi;
            }
        },
        options);
    EXPECT_CORE_PASSED(r);
}

} // namespace
