// The audio output on the SAI1, GPDMA1 and amplifier models: the divider and its log lines, the
// buffer played in a circle with its half events, stopping and starting again, the amplifier's
// pin after a co-processor reset, and the contract violations that halt.

#include "board_chips_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/gpio.h"
#include "dolv/sim/sai.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_power.h"
#include "tovu_hal_sai.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <cstdlib>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::run_firmware;
namespace sim = dolv::sim;
namespace cpu = dolv::cpu;

namespace {

constexpr uint32_t kDepth = 1024;
int16_t g_buffer[kDepth];

struct Event {
    TovuHalSaiEvent event;
    size_t played; // samples the amplifier had played
};
std::vector<Event> g_events;

void record_event(TovuHalSaiEvent event, void*) {
    g_events.push_back({event, sim::board_chips()->amplifier->recording().size()});
}

sim::Ns4168& amp() {
    return *sim::board_chips()->amplifier;
}

void start_board() {
    board_test::init_early();
    tovu_hal_clock_init();
    ASSERT_TRUE(tovu_hal_sai_init());
}

// Whether the output holds a log line of `tag` that ends in `text` (colour codes may follow the
// tag).
bool logged(const std::string& output, const std::string& tag, const std::string& text) {
    const std::string mark = "[" + tag + "] ";
    for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1)) {
        size_t end = output.find('\n', at);
        std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) {
            return true;
        }
    }
    return false;
}

// Waits (bounded, in the board's time) until the amplifier has played `n` samples.
bool played(size_t n) {
    return board_test::within_us(2'000'000, [n] { return amp().recording().size() >= n; });
}

} // namespace

TEST(TovuHalSai, InitLogsTheDividerAndTheRealRate) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            EXPECT_EQ((SAI1_Block_A->CR1 & SAI_xCR1_MCKDIV) >> SAI_xCR1_MCKDIV_Pos, 14u);
            EXPECT_TRUE(SAI1_Block_A->CR1 & SAI_xCR1_DMAEN);
            EXPECT_FALSE(SAI1_Block_A->CR1 & SAI_xCR1_SAIEN);
            for (const char* p : {"PA8", "PA9", "PA10"}) {
                SCOPED_TRACE(p);
                sim::PinConfig c = sim::pin_config(sim::pin('A', unsigned(std::atoi(p + 2))));
                EXPECT_EQ(c.mode, 2u);
                EXPECT_EQ(c.alternate, 13u);
            }
            EXPECT_FALSE(amp().on());
        },
        board_test::board_with_chips());
    EXPECT_CORE_PASSED(r);
    EXPECT_TRUE(logged(r.output, "TovuHalSAI", "mckdiv: 14, real_freq: 44642")) << r.output;
    EXPECT_TRUE(logged(r.output, "TovuHalSAI", "error: 1.23%"));
    EXPECT_TRUE(logged(r.output, "TovuHalSAI", "tovu_hal_sai_init done"));
}

// A depth of 1024 is a 2048-byte block: the first half is sent after 512 samples, the second
// after 1024, and the buffer plays again from its first sample without a gap or an underrun.
TEST(TovuHalSai, TheBufferPlaysInACircleWithAnEventAtEachHalf) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            for (uint32_t i = 0; i < kDepth; ++i) {
                g_buffer[i] = int16_t(i * 7 - 3000);
            }
            tovu_hal_sai_set_buffer(g_buffer, kDepth);
            tovu_hal_sai_set_callback(record_event, nullptr);
            tovu_hal_sai_start();
            EXPECT_TRUE(amp().on());
            EXPECT_EQ(amp().last_pulses(), 4u) << "high-pass corner 65 Hz";
            ASSERT_TRUE(played(3 * kDepth));
            tovu_hal_sai_stop();

            const std::vector<int16_t>& rec = amp().recording();
            for (size_t k = 0; k < 3 * kDepth; ++k) {
                ASSERT_EQ(rec[k], g_buffer[k % kDepth]) << "sample " << k;
            }
            EXPECT_EQ(sim::sai1_underruns(), 0u);
            EXPECT_EQ(amp().link(), sim::Ns4168::Link::None) << "the block stopped";
            EXPECT_EQ(amp().link_rate_hz(), 44642u);
            ASSERT_GE(g_events.size(), 6u);
            for (size_t i = 0; i < 6; ++i) {
                SCOPED_TRACE(i);
                bool half = i % 2 == 0;
                EXPECT_EQ(g_events[i].event,
                          half ? TovuHalSaiEventHalfTransfer : TovuHalSaiEventTransferComplete);
                // The FIFO holds the sample sent last: the amplifier is one behind
                size_t sent = (i / 2) * kDepth + (half ? kDepth / 2 : kDepth);
                EXPECT_GE(g_events[i].played + 2, sent);
                EXPECT_LE(g_events[i].played, sent);
            }
        },
        board_test::board_with_chips());
    EXPECT_CORE_PASSED(r);
}

// Stopping what never started succeeds; after a stop the amplifier is off, and the next start
// plays from the buffer's first sample (nothing of the FIFO left from before).
TEST(TovuHalSai, StopAndStartAgain) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            tovu_hal_sai_stop();
            EXPECT_FALSE(amp().on());
            for (uint32_t i = 0; i < kDepth; ++i) {
                g_buffer[i] = int16_t(i + 1);
            }
            tovu_hal_sai_set_buffer(g_buffer, kDepth);
            tovu_hal_sai_start();
            ASSERT_TRUE(played(700));
            tovu_hal_sai_stop();
            EXPECT_FALSE(SAI1_Block_A->CR1 & SAI_xCR1_SAIEN);
            board_test::within_us(500, [] { return false; });
            EXPECT_FALSE(amp().on());
            size_t before = amp().recording().size();
            amp().clear_recording();
            g_events.clear();
            tovu_hal_sai_set_callback(record_event, nullptr);
            tovu_delay_ms(20);
            EXPECT_TRUE(g_events.empty()) << "no event of the stopped transfer";
            tovu_hal_sai_start();
            ASSERT_TRUE(played(10));
            tovu_hal_sai_stop();
            EXPECT_GE(before, 700u);
            const std::vector<int16_t>& rec = amp().recording();
            for (size_t k = 0; k < 10; ++k) {
                EXPECT_EQ(rec[k], int16_t(k + 1)) << "sample " << k;
            }
            EXPECT_EQ(sim::sai1_underruns(), 0u);
        },
        board_test::board_with_chips());
    EXPECT_CORE_PASSED(r);
}

// The co-processor reset leaves PC7, the amplifier's control pin, analog: the start makes it an
// output again, so the amplifier gets its four pulses and plays, and switches off at the stop.
TEST(TovuHalSai, SoundAfterACoprocessorReset) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            tovu_hal_power_reset_917(false);
            EXPECT_EQ(sim::pin_config(sim::pin('C', 7)).mode, 3u) << "analog";
            for (uint32_t i = 0; i < kDepth; ++i) {
                g_buffer[i] = int16_t(1000 + i);
            }
            tovu_hal_sai_set_buffer(g_buffer, kDepth);
            size_t latches = amp().latches().size();
            amp().clear_recording();
            tovu_hal_sai_start();
            EXPECT_EQ(sim::pin_config(sim::pin('C', 7)).mode, 1u) << "an output again";
            ASSERT_GT(amp().latches().size(), latches);
            EXPECT_EQ(amp().last_pulses(), 4u);
            ASSERT_TRUE(played(100));
            EXPECT_EQ(amp().recording()[0], 1000);
            tovu_hal_sai_stop();
            board_test::within_us(500, [] { return false; });
            EXPECT_FALSE(amp().on());
        },
        board_test::board_with_chips());
    EXPECT_CORE_PASSED(r);
}

namespace {

void start_without_buffer() {
    start_board();
    tovu_hal_sai_start();
}

void null_buffer() {
    tovu_hal_sai_set_buffer(nullptr, 16);
}

void zero_depth() {
    tovu_hal_sai_set_buffer(g_buffer, 0);
}

// The channel cannot read its source: the data-transfer error halts in the interrupt.
void unreachable_buffer() {
    start_board();
    tovu_hal_sai_set_buffer(reinterpret_cast<int16_t*>(uintptr_t(0xD0000000u)), kDepth);
    tovu_hal_sai_start();
    tovu_delay_ms(5);
}

// The kernel clock taken away after the set-up: the block never reports enabled.
void no_kernel_clock() {
    start_board();
    tovu_hal_sai_set_buffer(g_buffer, kDepth);
    RCC->CCIPR2 = RCC->CCIPR2 & ~RCC_CCIPR2_SAI1SEL; // PLL2 P, which does not run
    tovu_hal_sai_start();
}

} // namespace

TEST(TovuHalSai, ContractViolationsHalt) {
    const dolv::test::HaltCase cases[] = {
        {"start before a buffer", start_without_buffer, "tovu_check failed"},
        {"null buffer", null_buffer, "tovu_check failed"},
        {"depth 0", zero_depth, "tovu_check failed"},
        {"unreachable buffer", unreachable_buffer, "SAI DMA data transfer error"},
        {"no kernel clock", no_kernel_clock, "tovu_check failed"},
    };
    dolv::test::expect_halts(cases, board_test::board_with_chips());
}
