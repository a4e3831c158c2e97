// The front matrix driver on the emulated core, against the model of the LED chain, the row-scan
// shift register and the scanning timers: what the chips decoded and what the LEDs show.

#include "board_chips_test_util.h"

#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/gpdma.h"
#include "dolv/sim/led_matrix.h"
#include "dolv/sim/tim.h"

#include "front_display_driver.h"
#include "tovu_hal_clock.h"
#include "tovu_hal_display_power.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>
#include <stm32u5xx_ll_dma.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;
namespace sim = dolv::sim;

namespace {

FirmwareOptions matrix_board() {
    return board_test::board_with_chips();
}

volatile unsigned g_frames_done;

void on_frame_done(void* context) {
    (void)context;
    g_frames_done = g_frames_done + 1;
}

// The hardware up, the matrix supply on, the driver and the scanning started (`before_start`
// runs just before the driver's start sequence).
void start_matrix(uint8_t brightness, const std::function<void()>& before_start = {}) {
    board_test::init_early();
    tovu_hal_clock_init();
    tovu_hal_display_power_pin_init();
    tovu_hal_display_power_enable();
    tovu_delay_ms(50);
    front_display_scan_init();
    front_display_driver_init(brightness);
    front_display_driver_set_update_callback(on_frame_done, nullptr);
    front_display_scan_start();
    if (before_start) {
        before_start();
    }
    front_display_driver_start();
    tovu_delay_ms(5);
}

// Sends a frame and waits until the chips show it (the completion, then a scan cycle's end).
void show(const uint8_t* frame) {
    unsigned before = g_frames_done;
    front_display_driver_send_frame(frame);
    for (int i = 0; i < 100 && g_frames_done == before; ++i) {
        tovu_delay_ms(1);
    }
    EXPECT_EQ(g_frames_done, before + 1);
    tovu_delay_ms(2);
}

// Every column and every row different in all three colours: blue follows the column, green
// the row, red both.
std::vector<uint8_t> test_pattern() {
    std::vector<uint8_t> f(FRONT_DISPLAY_FRAME_SIZE);
    for (unsigned y = 0; y < 16; ++y) {
        for (unsigned x = 0; x < 72; ++x) {
            uint8_t* p = &f[3 * (72 * y + x)];
            p[0] = uint8_t(1 + 3 * x);       // blue
            p[1] = uint8_t(10 + 15 * y);     // green
            p[2] = uint8_t(255 - x - 8 * y); // red
        }
    }
    return f;
}

std::string expect_pixels(const std::vector<uint8_t>& frame, const uint16_t* gamma) {
    std::string wrong;
    for (unsigned y = 0; y < 16 && wrong.size() < 400; ++y) {
        for (unsigned x = 0; x < 72; ++x) {
            const uint8_t* p = &frame[3 * (72 * y + x)];
            sim::LedPixel want{gamma[p[2]], gamma[p[1]], gamma[p[0]]};
            sim::LedPixel got = sim::led_matrix_pixel(x, y);
            if (!(got == want)) {
                wrong += "(" + std::to_string(x) + "," + std::to_string(y) + ") shows " +
                         std::to_string(got.red) + "/" + std::to_string(got.green) + "/" +
                         std::to_string(got.blue) + " for " + std::to_string(want.red) + "/" +
                         std::to_string(want.green) + "/" + std::to_string(want.blue) + "\n";
            }
        }
    }
    return wrong;
}

} // namespace

// The pattern drawn appears pixel for pixel, and so does the next frame: the chips' memories
// swap frame by frame without a Vsync once the start is over.
TEST(FrontDisplayDriver, FramesAppearPixelForPixel) {
    CoreResult r = run_firmware(
        [] {
            start_matrix(100);
            std::vector<uint8_t> pattern = test_pattern();
            show(pattern.data());
            EXPECT_EQ(expect_pixels(pattern, led_driver.gamma_lut), "");
            // Unobserved, the scan's line events stop; the picture stays.
            tovu_delay_ms(5);
            EXPECT_TRUE(sim::tim5_parked(nullptr));
            EXPECT_EQ(expect_pixels(pattern, led_driver.gamma_lut), "");

            std::vector<uint8_t> turned(pattern.rbegin(), pattern.rend());
            show(turned.data());
            EXPECT_EQ(expect_pixels(turned, led_driver.gamma_lut), "");
            EXPECT_EQ(led_driver.vsync_count, 10U);
            EXPECT_EQ(sim::led_matrix_chip(0).vsyncs, 10U);
            EXPECT_EQ(std::string(sim::led_matrix_text()).find('.'), std::string::npos);
        },
        matrix_board());
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Flags an earlier transfer left on the channel (completion, half transfer, suspension) are
// cleared when the next frame starts: each frame still appears and completes once.
TEST(FrontDisplayDriver, StaleChannelFlagsLoseNoFrame) {
    CoreResult r = run_firmware(
        [] {
            start_matrix(100);
            std::vector<uint8_t> pattern = test_pattern();
            std::vector<uint8_t> turned(pattern.rbegin(), pattern.rend());
            for (const std::vector<uint8_t>* frame : {&pattern, &turned, &pattern}) {
                sim::gpdma_leave_flags(led_driver.dma_channel,
                                       DMA_CSR_TCF | DMA_CSR_HTF | DMA_CSR_SUSPF);
                unsigned before = g_frames_done;
                show(frame->data());
                EXPECT_EQ(g_frames_done, before + 1);
                EXPECT_EQ(expect_pixels(*frame, led_driver.gamma_lut), "");
            }
        },
        matrix_board());
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The chips decoded the configuration as written: each register in all nine chips, the
// blanking by colour (chips 0, 3, 6 red; 1, 4, 7 green; 2, 5, 8 blue), operation enabled, and
// no command refused or unknown.
TEST(FrontDisplayDriver, ChipsHoldTheConfiguration) {
    CoreResult r = run_firmware(
        [] {
            start_matrix(100);
            const uint16_t cfg2[3] = {0x7FFF, 0x73FF, 0x5FFF};
            for (unsigned i = 0; i < sim::kMatrixChips; ++i) {
                SCOPED_TRACE(i);
                sim::LedChipState c = sim::led_matrix_chip(i);
                EXPECT_EQ(c.cfg[1], 0x1730);
                EXPECT_EQ(c.cfg[2], cfg2[i % 3]);
                EXPECT_EQ(c.cfg[3], 0x41F7);
                EXPECT_EQ(c.cfg[4], 0x4001);
                EXPECT_TRUE(c.enabled);
                EXPECT_EQ(c.refused_commands, 0U);
                EXPECT_EQ(c.stray_commands, 0U);
            }
        },
        matrix_board());
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The start sends eleven blank frames with a Vsync before each of the first ten; the scan
// output is blank until the eleventh; no start frame calls back, the next frame does.
TEST(FrontDisplayDriver, StartSequence) {
    CoreResult r = run_firmware(
        [] {
            g_frames_done = 0;
            start_matrix(100);
            EXPECT_EQ(led_driver.refresh_count, 11U);
            EXPECT_EQ(g_frames_done, 0U);
            EXPECT_EQ(0, std::memcmp(led_scan.scan_order_table, display_scan_table, 24));
            std::string dark;
            for (int y = 0; y < 16; ++y) {
                dark += std::string(72, '.') + "\n";
            }
            EXPECT_EQ(sim::led_matrix_text(), dark);
            EXPECT_GT(sim::led_matrix_lines_shown(), 0U);
            std::vector<uint8_t> pattern = test_pattern();
            show(pattern.data());
            EXPECT_EQ(g_frames_done, 1U);
        },
        matrix_board());
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Stop releases everything; a new start on the same supply shows frames again.
TEST(FrontDisplayDriver, StopAndStartAgain) {
    CoreResult r = run_firmware(
        [] {
            start_matrix(100);
            front_display_scan_deinit();
            front_display_driver_deinit();
            tovu_delay_ms(2);
            EXPECT_EQ(sim::led_matrix_pixel(0, 0), (sim::LedPixel{0, 0, 0}));
            front_display_scan_init();
            front_display_driver_init(50);
            front_display_driver_set_update_callback(on_frame_done, nullptr);
            front_display_scan_start();
            front_display_driver_start();
            tovu_delay_ms(5); // the last start frame
            std::vector<uint8_t> pattern = test_pattern();
            show(pattern.data());
            EXPECT_EQ(expect_pixels(pattern, led_driver.gamma_lut), "");
        },
        matrix_board());
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// A scan cycle that ends while the frame is being armed (the service pre-empted between clearing
// the scan DMA's flag and enabling its interrupt) leaves the flag set, so the interrupt comes in
// the middle of a cycle. Here every start frame meets one (left by a check every 50 us of the
// board's time while the interrupt waits): each Vsync still goes out in the line after a cycle
// end, so the chips count their scan lines in step with the shift register and the picture is not
// shifted by a line.
TEST(FrontDisplayDriver, ACycleEndWhileArmingShiftsNoScanLine) {
    CoreResult r = run_firmware(
        [] {
            static unsigned left = 0;
            static uint64_t last_ps = 0;
            static bool done = false;
            static std::function<void()> check = [] {
                if (done) {
                    return;
                }
                DMA_Channel_TypeDef* ch =
                    __LL_DMA_GET_CHANNEL_INSTANCE(GPDMA1, led_scan.dma_channel);
                uint32_t ccr = 0, cbr1 = 0;
                dolv::chip::master_read(dolv::chip::chip_address(&ch->CCR), &ccr, 4);
                dolv::chip::master_read(dolv::chip::chip_address(&ch->CBR1), &cbr1, 4);
                uint64_t now = dolv::cpu::now_ps();
                bool mid_cycle = (cbr1 & DMA_CBR1_BNDT) != FRONT_DISPLAY_SCAN_LINES;
                if ((ccr & DMA_CCR_TCIE) && mid_cycle && now - last_ps >= 3'000'000'000ull) {
                    sim::gpdma_leave_flags(led_scan.dma_channel, DMA_CSR_TCF);
                    last_ps = now;
                    ++left;
                }
                dolv::cpu::after_ns(50'000, check);
            };
            start_matrix(100, [] { dolv::cpu::after_ns(50'000, check); });
            done = true;
            EXPECT_GE(left, 10U) << "a flag left for every start frame";
            EXPECT_EQ(led_driver.refresh_count, 11U);
            EXPECT_EQ(sim::led_matrix_chip(0).vsyncs, 10U);
            std::vector<uint8_t> pattern = test_pattern();
            show(pattern.data());
            EXPECT_EQ(expect_pixels(pattern, led_driver.gamma_lut), "");
        },
        matrix_board());
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// In real time, with the core's host thread sharing one processor with two busy threads (so
// that the host takes it away for milliseconds at a time, anywhere), each start of the matrix
// still leaves the chips with a clean command stream: every register written, nothing refused
// or unknown, exactly ten Vsyncs a start, and the blank start frames shown; and a picture drawn
// after each start is shown pixel for pixel.
TEST(FrontDisplayDriver, StartsCleanlyInRealTimeOnABusyHost) {
    FirmwareOptions o = matrix_board();
    o.core.mode = dolv::cpu::TimeMode::Real;
    o.core.timeout_seconds = 120;
    CoreResult r = run_firmware(
        [] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu(), &one);
            ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
            static std::atomic<bool> stop{false};
            std::vector<std::thread> load;
            for (int i = 0; i < 2; ++i) {
                load.emplace_back([] {
                    while (!stop.load(std::memory_order_relaxed)) {
                    }
                });
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
            const std::vector<uint8_t> pattern = test_pattern();
            constexpr unsigned kStarts = 12;
            unsigned starts = 0;
            for (; starts < kStarts && std::chrono::steady_clock::now() < until; ++starts) {
                SCOPED_TRACE(starts);
                if (starts == 0) {
                    start_matrix(100);
                } else {
                    front_display_scan_deinit();
                    front_display_driver_deinit();
                    front_display_scan_init();
                    front_display_driver_init(100);
                    front_display_driver_set_update_callback(on_frame_done, nullptr);
                    front_display_scan_start();
                    front_display_driver_start();
                    tovu_delay_ms(5);
                }
                // The last start frame has been sent; then a scan cycle shows it.
                for (int i = 0; i < 100 && led_driver.refresh_count < 11; ++i) {
                    tovu_delay_ms(1);
                }
                EXPECT_EQ(led_driver.refresh_count, 11U);
                const uint16_t cfg2[3] = {0x7FFF, 0x73FF, 0x5FFF};
                for (unsigned i = 0; i < sim::kMatrixChips; ++i) {
                    sim::LedChipState c = sim::led_matrix_chip(i);
                    EXPECT_EQ(c.refused_commands, 0U) << "chip " << i;
                    EXPECT_EQ(c.stray_commands, 0U) << "chip " << i;
                    EXPECT_EQ(c.vsyncs, 10U * (starts + 1)) << "chip " << i;
                    EXPECT_EQ(c.cfg[1], 0x1730) << "chip " << i;
                    EXPECT_EQ(c.cfg[2], cfg2[i % 3]) << "chip " << i;
                    EXPECT_TRUE(c.enabled) << "chip " << i;
                }
                // The chips count their scan lines in step with the shift register: a picture
                // drawn after the start appears where it was drawn.
                show(pattern.data());
                EXPECT_EQ(expect_pixels(pattern, led_driver.gamma_lut), "");
                if (::testing::Test::HasFailure()) {
                    break;
                }
            }
            stop = true;
            for (std::thread& t : load) {
                t.join();
            }
            // A host slower than real time (the sanitizers on a busy machine) lets the board's
            // clock slip and gets through fewer starts: at least one restart is what counts.
            EXPECT_GE(starts, 2U) << "no restart in the time allowed";
            std::printf("%u starts of the matrix on a busy host\n", starts);
        },
        o);
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// ---- The encoding, without the board ---------------------------------------------------------

TEST(FrontDisplayEncoding, PixelOrder) {
    std::vector<uint16_t> index(FRONT_DISPLAY_PIXELS);
    front_display_driver_build_index_lut(index.data());
    struct Case {
        unsigned slot, x, y;
    } cases[] = {{0, 48, 15}, {1, 24, 15}, {2, 0, 15},   {3, 48, 14},  {5, 0, 14},
                 {26, 0, 0},  {47, 0, 7},  {48, 49, 15}, {1151, 23, 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(index[c.slot], 72 * c.y + c.x) << "slot " << c.slot;
    }
    std::vector<bool> seen(FRONT_DISPLAY_PIXELS);
    for (uint16_t i : index) {
        ASSERT_LT(i, FRONT_DISPLAY_PIXELS);
        EXPECT_FALSE(seen[i]) << i;
        seen[i] = true;
    }
}

TEST(FrontDisplayEncoding, GammaTable) {
    uint16_t lut[256];
    front_display_driver_build_gamma_lut(lut, 100);
    EXPECT_EQ(lut[1], 0);
    EXPECT_EQ(lut[64], 1262);
    EXPECT_EQ(lut[128], 9146);
    EXPECT_EQ(lut[255], 65535);
    front_display_driver_build_gamma_lut(lut, 25);
    EXPECT_EQ(lut[255], 16383);
    front_display_driver_build_gamma_lut(lut, 200); // above 100: full scale
    EXPECT_EQ(lut[255], 65535);
    front_display_driver_build_gamma_lut(lut, 0);
    for (uint16_t v : lut) {
        ASSERT_EQ(v, 0);
    }
}

// One white pixel at (0, 0) is slot 26 (transfer 8, its third pixel): the only non-zero data;
// every transfer ends with the data latch (LE high on its last clock, bit 1 of its last byte).
TEST(FrontDisplayEncoding, SingleWhitePixel) {
    std::vector<uint16_t> index(FRONT_DISPLAY_PIXELS);
    uint16_t gamma[256];
    front_display_driver_build_index_lut(index.data());
    front_display_driver_build_gamma_lut(gamma, 100);
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE), out(FRONT_DISPLAY_SPI_BUF_SIZE);
    frame[0] = frame[1] = frame[2] = 255;
    front_display_driver_encode(out.data(), frame.data(), gamma, index.data());
    for (size_t i = 0; i < out.size(); ++i) {
        bool latch = i % 36 == 35;
        uint8_t data = uint8_t(out[i] & (latch ? ~0x02u : 0xFFu));
        if (i / 12 == 26) {
            EXPECT_EQ(data, 0x55) << i; // 0xFFFF on the data line
        } else {
            ASSERT_EQ(data, 0) << i;
        }
        if (latch) {
            ASSERT_EQ(out[i] & 0x02, 0x02) << i;
        }
        ASSERT_EQ(out[i] & 0xA8, 0) << i; // no other LE clock
    }
    // Brightness 0: every frame is sent as zeros (and the latches).
    front_display_driver_build_gamma_lut(gamma, 0);
    front_display_driver_encode(out.data(), frame.data(), gamma, index.data());
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], i % 36 == 35 ? 0x02 : 0x00) << i;
    }
}
