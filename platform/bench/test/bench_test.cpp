// The bench's commands run as the server runs them (in core context), on a board whose drivers
// read back what they did.

#include "board_chips_test_util.h"

#include "dolv/bench/bench.h"
#include "dolv/bench/protocol.h"
#include "dolv/coproc/coproc.h"
#include "dolv/coproc/input_channel.h"
#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/sdmmc.h"

#include "bh1730.h"
#include "tovu_hal_clock.h"
#include "tovu_hal_i2c.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;
namespace bench = dolv::bench;
namespace sim = dolv::sim;

namespace {

// The board for every test here that runs firmware. The setup function attaches the co-processor,
// whose input channel the button tests look at, and registers the commands that run() sends.
FirmwareOptions bench_board() {
    return board_test::board_with_chips({}, [] {
        dolv::coproc::attach_coprocessor();
        bench::add_board_commands();
    });
}

// The answer of a command that answers at once.
std::string run(const std::string& line) {
    // The box lasts only for this call, so a command that answers later can't go through here; the
    // hold tests keep a box of their own.
    bench::AnswerBox box;
    bench::run_line(line, box.answer());
    EXPECT_TRUE(box.answered()) << line;
    return box.text();
}

// The bus the light-sensor driver is started on and read through.
TovuHalI2cBusHandle* const handle = &tovu_hal_i2c_handle_1;

} // namespace

// The light set on the bench is what the firmware's light-sensor driver reads, and the bench's
// read of the counts is what the driver reads raw.
TEST(BenchLight, TheDriverReadsTheLevelSet) {
    // The bus has to be up before bh1730_init, which talks to the sensor over it. The levels go
    // down as well as up, so a reading left from the level before would show.
    CoreResult r = run_firmware(
        [] {
            board_test::init_early();
            tovu_hal_clock_init();
            tovu_hal_i2c_init_early();
            ASSERT_TRUE(bh1730_init(handle));
            for (double lux : {300.0, 50.0, 1000.0, 0.0}) {
                SCOPED_TRACE(lux);
                EXPECT_EQ(run("light " + bench::format_number(lux)), "ok");
                tovu_delay_ms(110); // a whole conversion at the new level
                // -1 is no valid level, and it fails the check even at 0 lux, where only 0.5
                // either way is allowed.
                float got = -1;
                ASSERT_TRUE(bh1730_read_lux(handle, &got));
                // Two percent plus a fixed 0.5: at 1000 lux the reading may be 20.5 off, and at 0
                // the fixed part still leaves some room.
                EXPECT_NEAR(got, lux, lux * 0.02 + 0.5);
                uint16_t d0 = 0, d1 = 0;
                ASSERT_TRUE(bh1730_read_raw_data0(handle, &d0));
                ASSERT_TRUE(bh1730_read_raw_data1(handle, &d1));
                // The level hasn't changed since the driver's raw reads, so both ways must give
                // the same counts.
                EXPECT_EQ(run("light"),
                          "ok data0 " + std::to_string(d0) + " data1 " + std::to_string(d1));
            }
        },
        bench_board());
    EXPECT_CORE_PASSED(r);
}

// A hold answers once the button is up again, MS ms of core time after it went down; meanwhile
// the button takes no other command but a release, which ends it early.
TEST(BenchButton, HoldAnswersWhenTheButtonIsUp) {
    CoreResult r = run_firmware(
        [] {
            auto& input = *dolv::coproc::input_channel();
            // Declared outside the command's call because the answer arrives long after run_line
            // has returned.
            bench::AnswerBox box;
            uint64_t start = dolv::cpu::now_ps();
            bench::run_line("button back hold 500", box.answer());
            EXPECT_FALSE(box.answered());
            EXPECT_TRUE(input.held(dolv::coproc::Button::Back));
            EXPECT_EQ(run("button back press"),
                      "error the back button is being held by a hold command (a release ends it)");
            EXPECT_EQ(run("button ok click"), "ok") << "the other buttons are free";
            // The limit is 600 ms in picoseconds; it ends the loop should the hold never answer.
            while (!box.answered() && dolv::cpu::now_ps() - start < 600'000'000'000ull) {
                EXPECT_TRUE(input.held(dolv::coproc::Button::Back));
                // Lets core time pass in steps of 1 ms, which is also how finely the end of the
                // hold is seen.
                tovu_delay_ms(1);
            }
            // Picoseconds to milliseconds, rounded down. The 2 ms allowed above 500 cover the
            // polling step.
            uint64_t held_ms = (dolv::cpu::now_ps() - start) / 1'000'000'000ull;
            EXPECT_EQ(box.text(), "ok");
            EXPECT_FALSE(input.held(dolv::coproc::Button::Back));
            EXPECT_GE(held_ms, 500u);
            EXPECT_LE(held_ms, 502u);
            // Back down, OK down, OK up, Back up. The refused press adds no report.
            EXPECT_EQ(input.reports(), 4u) << "down and up of each button";
            EXPECT_EQ(run("button back press"), "ok") << "free again";
        },
        bench_board());
    EXPECT_CORE_PASSED(r);
}

// The release at 100 ms answers two commands: itself and the hold still waiting in box.
TEST(BenchButton, AReleaseEndsAHoldEarly) {
    CoreResult r = run_firmware(
        [] {
            auto& input = *dolv::coproc::input_channel();
            bench::AnswerBox box;
            bench::run_line("button start hold 500", box.answer());
            tovu_delay_ms(100);
            EXPECT_EQ(run("button start release"), "ok");
            EXPECT_EQ(box.text(), "ok") << "the hold answers with the release";
            EXPECT_FALSE(input.held(dolv::coproc::Button::Start));
            EXPECT_EQ(run("button start press"), "ok");
            // Brings the time to about 700 ms, past the 500 ms where the hold would have ended. A
            // leftover end would let go of the new press.
            tovu_delay_ms(600);
            EXPECT_TRUE(input.held(dolv::coproc::Button::Start)) << "the hold's end was dropped";
            // Down, up by the early release, and down again.
            EXPECT_EQ(input.reports(), 3u);
        },
        bench_board());
    EXPECT_CORE_PASSED(r);
}

// Without --usb-net there is no computer on the USB port: its commands say so.
TEST(BenchComputer, NoneWithoutTheUsbNetwork) {
    // The bare command, one with a word and one with numbers all get the same error.
    CoreResult r = run_firmware(
        [] {
            for (const char* line : {"computer", "computer attach", "computer request 0x80 6 0 0 18"}) {
                EXPECT_EQ(run(line),
                          "error no computer on the USB port: start the simulator with --usb-net")
                    << line;
            }
        },
        bench_board());
    EXPECT_CORE_PASSED(r);
}

// A removed card is put back as the same card: the same image, its contents kept; its
// write-protect tab goes with it.
TEST(BenchCard, RemoveInsertAndProtect) {
    std::string dir = dolv::test::temporary_dir("bench_card");
    std::string image = dir + "/card.img";
    // The path is captured by value, so the firmware's function has its own copy.
    CoreResult r = run_firmware(
        [image] {
            sim::CardConfig config;
            config.bytes = 64ull << 20;
            sim::Sdmmc& sd = sim::attach_sdmmc(config);
            sd.insert_card(config, image);
            uint8_t mbr[512];
            // Block 0 is kept to compare with what the card holds once it is back in.
            sd.read_block(0, mbr);
            // 0x55 is the first byte of a boot record's signature; it shows that the block has
            // real contents, so the comparison below isn't between two blank buffers.
            ASSERT_EQ(mbr[510], 0x55);
            EXPECT_EQ(run("card"), "ok inserted write-protect off");
            EXPECT_EQ(run("card insert"), "error the card is already in");
            EXPECT_EQ(run("card protect on"), "ok");
            EXPECT_EQ(run("card remove"), "ok");
            EXPECT_EQ(run("card remove"), "error the card is already out");
            // The tab can be moved while the card is out, and the card comes back with the new
            // setting.
            EXPECT_EQ(run("card protect off"), "ok");
            // An unknown word gives the usage error and leaves the state as it was, as the next
            // check shows.
            EXPECT_EQ(run("card protect maybe"),
                      "error usage: card [remove|insert|protect on|off]");
            EXPECT_EQ(run("card"), "ok removed write-protect off");
            EXPECT_EQ(run("card insert"), "ok");
            EXPECT_EQ(sd.card_image(), image);
            EXPECT_EQ(sd.card_config().bytes, config.bytes);
            uint8_t again[512];
            sd.read_block(0, again);
            EXPECT_EQ(0, std::memcmp(mbr, again, sizeof mbr)) << "the same card";
            EXPECT_EQ(run("card"), "ok inserted write-protect off");
        },
        bench_board());
    EXPECT_CORE_PASSED(r);
}

// Lines as the protocol takes them and the argument helpers' bounds (no core needed).
TEST(BenchProtocol, LinesAndNumbers) {
    std::vector<std::string> words;
    std::string reason;
    EXPECT_TRUE(bench::split_line(" button\tok  click \r", words, reason));
    EXPECT_EQ(words, (std::vector<std::string>{"button", "ok", "click"}));
    // 255 bytes is the longest line. The carriage return two lines below isn't counted, so 256
    // bytes pass there.
    EXPECT_FALSE(bench::split_line(std::string(256, 'x'), words, reason));
    EXPECT_EQ(reason, "the line is longer than 255 bytes");
    EXPECT_TRUE(bench::split_line(std::string(255, 'x') + "\r", words, reason));
    // The length is given because a string built from the literal alone would stop at the zero
    // byte.
    EXPECT_FALSE(bench::split_line(std::string("a\0b", 3), words, reason));
    EXPECT_EQ(reason, "the line holds the byte 0x00: only printable ASCII, spaces and tabs");

    // One word with what each parser should make of it, both within -100 to 100.
    struct Row {
        const char* word;
        bool integer_ok;
        int64_t integer;
        bool decimal_ok;
        double decimal;
    };
    // The rows cover the sign, a value just over the bound, and the forms refused: a dot with no
    // digit after it, a lone sign, an exponent, hexadecimal. The last has twenty digits, too many
    // for int64_t, and must fail rather than wrap.
    const Row rows[] = {
        {"0", true, 0, true, 0},
        {"+7", true, 7, true, 7},
        {"-100", true, -100, true, -100},
        {"101", false, 0, false, 0},
        {"1.5", false, 0, true, 1.5},
        {"-0.25", false, 0, true, -0.25},
        {".5", false, 0, true, 0.5},
        {"5.", false, 0, false, 0},
        {"", false, 0, false, 0},
        {"+", false, 0, false, 0},
        {"1e2", false, 0, false, 0},
        {"0x10", false, 0, false, 0},
        {"99999999999999999999", false, 0, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        // 42 lies within the bounds but is no row's result, so a parser that writes on failure is
        // caught.
        int64_t i = 42;
        double d = 42;
        EXPECT_EQ(bench::parse_integer(row.word, -100, 100, i), row.integer_ok);
        EXPECT_EQ(i, row.integer_ok ? row.integer : 42) << "untouched on failure";
        EXPECT_EQ(bench::parse_decimal(row.word, -100, 100, d), row.decimal_ok);
        EXPECT_DOUBLE_EQ(d, row.decimal_ok ? row.decimal : 42);
    }
}
