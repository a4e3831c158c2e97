// The front display service on the emulated core, with the LED matrix model and its supply:
// frames by hand-over, the newest-frame rule, the brightness and the power-good line.

#include "board_chips_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/gpio.h"
#include "dolv/sim/led_matrix.h"
#include "dolv/sim/octospi.h"

#include "front_display.h"
#include "front_display_i.h"
#include "front_display_seam.h"
#include "front_display_test_seam.h"
#include "tovu_hal_clock.h"

#include "tovu/core/kernel.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;
namespace sim = dolv::sim;

namespace {

FirmwareOptions service_board() {
    return board_test::board_with_chips();
}

FrontDisplaySrv* start_service() {
    board_test::init_early();
    tovu_hal_clock_init();
    TovuThread* t = tovu_thread_alloc_service("FrontDisplaySrv", 4096, front_display_srv, nullptr);
    tovu_thread_set_appid(t, "front_display");
    tovu_thread_start(t);
    return static_cast<FrontDisplaySrv*>(tovu_record_open(RECORD_FRONT_DISPLAY));
}

std::vector<uint8_t> solid(uint8_t blue, uint8_t green, uint8_t red) {
    std::vector<uint8_t> f(FRONT_DISPLAY_FRAME_SIZE);
    for (size_t i = 0; i < f.size(); i += 3) {
        f[i] = blue;
        f[i + 1] = green;
        f[i + 2] = red;
    }
    return f;
}

// Every column and row distinct in all three colours.
std::vector<uint8_t> pattern(unsigned seed) {
    std::vector<uint8_t> f(FRONT_DISPLAY_FRAME_SIZE);
    for (unsigned y = 0; y < 16; ++y) {
        for (unsigned x = 0; x < 72; ++x) {
            uint8_t* p = &f[3 * (72 * y + x)];
            p[0] = uint8_t(1 + 3 * x + seed);
            p[1] = uint8_t(10 + 15 * y + seed);
            p[2] = uint8_t(255 - x - 8 * y - seed);
        }
    }
    return f;
}

// Mismatches between the LEDs and a frame sent at `brightness` percent (empty: none).
std::string mismatches(const std::vector<uint8_t>& frame, uint8_t brightness) {
    uint16_t gamma[256];
    front_display_driver_build_gamma_lut(gamma, brightness);
    std::string wrong;
    for (unsigned y = 0; y < 16 && wrong.size() < 300; ++y) {
        for (unsigned x = 0; x < 72; ++x) {
            const uint8_t* p = &frame[3 * (72 * y + x)];
            sim::LedPixel want{gamma[p[2]], gamma[p[1]], gamma[p[0]]};
            sim::LedPixel got = sim::led_matrix_pixel(x, y);
            if (!(got == want)) {
                wrong += "(" + std::to_string(x) + "," + std::to_string(y) + ") ";
            }
        }
    }
    return wrong;
}

// Lets the service send what it holds and the chips show it.
void settle() {
    tovu_delay_ms(10);
}

void light_level(FrontDisplaySrv* srv, uint8_t level) {
    const uint8_t event[2] = {0, level};
    front_display_light_sensor_callback(event, srv);
}

} // namespace

// A frame drawn through the service shows pixel for pixel, at the automatic brightness of a
// dark room (level 0: 25 %).
TEST(FrontDisplay, DrawShowsTheFrame) {
    CoreResult r = run_firmware(
        [] {
            FrontDisplaySrv* srv = start_service();
            EXPECT_EQ(front_display_get_brightness_setting(srv), 255);
            std::vector<uint8_t> frame = pattern(0);
            front_display_draw(srv, frame.data());
            frame[0] = 0; // the caller's buffer is its own again
            settle();
            frame[0] = 1;
            EXPECT_EQ(mismatches(frame, 25), "");
        },
        service_board());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("[FrontDisplaySrv] \033[0mFront Display Service started"),
              std::string::npos)
        << r.output;
}

// Frames drawn while a transfer runs replace each other: only the newest is sent after it.
TEST(FrontDisplay, DrawsDuringATransferSendOnlyTheNewest) {
    CoreResult r = run_firmware(
        [] {
            FrontDisplaySrv* srv = start_service();
            settle();
            std::vector<uint8_t> first = pattern(1), second = pattern(2), third = pattern(3);
            uint64_t before = sim::octospi1_bytes_sent();
            front_display_draw(srv, first.data());
            front_display_draw(srv, second.data());
            front_display_draw(srv, third.data());
            settle();
            EXPECT_EQ(sim::octospi1_bytes_sent() - before, 2U * FRONT_DISPLAY_SPI_BUF_SIZE);
            EXPECT_EQ(mismatches(third, 25), "");
        },
        service_board());
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// A frame equal to the newest one is not sent again; a changed one is, and so is the same
// picture after the brightness changed.
TEST(FrontDisplay, AnUnchangedFrameIsNotSentAgain) {
    CoreResult r = run_firmware(
        [] {
            FrontDisplaySrv* srv = start_service();
            settle();
            std::vector<uint8_t> first = pattern(1), second = pattern(2);
            front_display_draw(srv, first.data());
            settle();
            uint64_t before = sim::octospi1_bytes_sent();
            front_display_draw(srv, first.data());
            settle();
            EXPECT_EQ(sim::octospi1_bytes_sent() - before, 0U);
            front_display_draw(srv, second.data());
            front_display_draw(srv, second.data());
            settle();
            EXPECT_EQ(sim::octospi1_bytes_sent() - before, 1U * FRONT_DISPLAY_SPI_BUF_SIZE);
            EXPECT_EQ(mismatches(second, 25), "");
            front_display_set_brightness(srv, 50);
            settle();
            EXPECT_EQ(sim::octospi1_bytes_sent() - before, 2U * FRONT_DISPLAY_SPI_BUF_SIZE);
        },
        service_board());
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The brightness table as the LEDs show it: a white frame's grey level is the brightness's
// share of full scale, at each light level in automatic mode, and at fixed settings whatever
// the light level.
TEST(FrontDisplay, BrightnessAsTheLedsShowIt) {
    CoreResult r = run_firmware(
        [] {
            FrontDisplaySrv* srv = start_service();
            std::vector<uint8_t> white = solid(255, 255, 255);
            front_display_draw(srv, white.data());
            const uint8_t automatic[] = {25, 25, 28, 31, 37, 43, 52, 61, 73, 85, 100, 100};
            for (uint8_t level = 0; level < sizeof(automatic); ++level) {
                light_level(srv, level); // 11 beyond the scale counts as 10
                settle();
                uint16_t want = uint16_t(automatic[level] * 65535U / 100U);
                EXPECT_EQ(sim::led_matrix_pixel(0, 0).red, want) << "level " << int(level);
                EXPECT_EQ(sim::led_matrix_pixel(71, 15).blue, want) << "level " << int(level);
                EXPECT_EQ(front_display_get_brightness(srv), automatic[level]);
            }
            const uint8_t other_event[2] = {1, 3}; // not a level change
            front_display_light_sensor_callback(other_event, srv);
            settle();
            EXPECT_EQ(front_display_get_brightness(srv), 100);

            for (uint8_t fixed : {60, 0, 100}) {
                front_display_set_brightness(srv, fixed);
                for (uint8_t level : {0, 4, 10}) {
                    light_level(srv, level);
                    settle();
                    EXPECT_EQ(sim::led_matrix_pixel(30, 7).green, uint16_t(fixed * 65535U / 100U))
                        << int(fixed) << " at level " << int(level);
                }
                EXPECT_EQ(front_display_get_brightness_setting(srv), fixed);
                EXPECT_EQ(front_display_seam_load_brightness(), fixed);
            }
            front_display_set_brightness(srv, 255);
            light_level(srv, 4);
            settle();
            EXPECT_EQ(front_display_get_brightness(srv), 37);
            EXPECT_EQ(sim::led_matrix_pixel(0, 0).red, uint16_t(37 * 65535U / 100U));
        },
        service_board());
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The supply's power-good drops: the matrix stops, frames drawn meanwhile are kept and not
// sent; when it returns the matrix restarts and shows the newest.
TEST(FrontDisplay, PowerGoodOffDrawsOnShowsTheNewest) {
    CoreResult r = run_firmware(
        [] {
            FrontDisplaySrv* srv = start_service();
            std::vector<uint8_t> shown = pattern(4);
            front_display_draw(srv, shown.data());
            settle();
            EXPECT_EQ(mismatches(shown, 25), "");

            uint64_t before = sim::octospi1_bytes_sent();
            sim::led_matrix_set_power_good(false);
            settle();
            EXPECT_FALSE(srv->enabled);
            std::vector<uint8_t> older = pattern(5), newest = pattern(6);
            front_display_draw(srv, older.data());
            front_display_draw(srv, newest.data());
            settle();
            EXPECT_EQ(sim::octospi1_bytes_sent(), before);
            EXPECT_EQ(sim::led_matrix_pixel(10, 10), (sim::LedPixel{0, 0, 0}));

            sim::led_matrix_set_power_good(true);
            tovu_delay_ms(200); // the supply cycled, the chips set up, the start frames
            EXPECT_TRUE(srv->enabled);
            EXPECT_EQ(mismatches(newest, 25), "");
            EXPECT_EQ(sim::led_matrix_chip(4).cfg[1], 0x1730);
        },
        service_board());
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// A drop of the power-good line that has ended before its interrupt reads the line (held off
// here by the masked core: both edges pending, the line high again) cost the chips their set-up
// all the same: the matrix is started anew and shows the frame again. The service's own switching
// of the supply is no power-good event: one power cycle, then the matrix keeps running.
TEST(FrontDisplay, ADropOverBeforeItsInterruptRestartsTheMatrixOnce) {
    CoreResult r = run_firmware(
        [] {
            FrontDisplaySrv* srv = start_service();
            std::vector<uint8_t> shown = pattern(8);
            front_display_draw(srv, shown.data());
            settle();
            static unsigned drops = 0;
            uint64_t watch = sim::watch_pin(sim::pin('B', 12), [](bool level) { drops += !level; });

            dolv::cpu::set_primask(1);
            sim::led_matrix_set_power_good(false);
            EXPECT_FALSE(sim::led_matrix_chip(0).enabled);
            sim::led_matrix_set_power_good(true);
            dolv::cpu::set_primask(0);
            tovu_delay_ms(500); // time for more than two restarts

            EXPECT_TRUE(srv->enabled);
            EXPECT_EQ(drops, 2U) << "the fault, then the service's one power cycle";
            for (unsigned i = 0; i < sim::kMatrixChips; ++i) {
                sim::LedChipState c = sim::led_matrix_chip(i);
                EXPECT_TRUE(c.enabled) << "chip " << i;
                EXPECT_EQ(c.cfg[1], 0x1730) << "chip " << i;
                EXPECT_EQ(c.refused_commands, 0U) << "chip " << i;
            }
            EXPECT_EQ(mismatches(shown, 25), "");
            sim::unwatch_pin(watch);
        },
        service_board());
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// With the battery not ready at start the matrix stays off; a drop of the power-good line
// finds nothing to stop, and its return starts the matrix with the newest frame.
TEST(FrontDisplay, BatteryNotReadyAtStart) {
    CoreResult r = run_firmware(
        [] {
            front_display_seam_set_battery_ready(false);
            FrontDisplaySrv* srv = start_service();
            std::vector<uint8_t> frame = pattern(7);
            front_display_draw(srv, frame.data());
            settle();
            EXPECT_EQ(sim::led_matrix_pixel(0, 0), (sim::LedPixel{0, 0, 0}));
            sim::led_matrix_set_power_good(false);
            settle();
            EXPECT_FALSE(srv->enabled);
            sim::led_matrix_set_power_good(true);
            tovu_delay_ms(200);
            EXPECT_TRUE(srv->enabled);
            EXPECT_EQ(mismatches(frame, 25), "");
        },
        service_board());
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(FrontDisplay, NullArgumentsHalt) {
    static uint8_t frame[FRONT_DISPLAY_FRAME_SIZE];
    const dolv::test::HaltCase cases[] = {
        {"no display", [] { front_display_draw(nullptr, frame); }, "tovu_check failed"},
        {"no frame", [] { front_display_draw(reinterpret_cast<FrontDisplaySrv*>(frame), nullptr); },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(cases, service_board());
}
