// The SSD1320 driver against the OLED controller's model behind SPI1: the init table decoded,
// frames in the controller's memory as the panel shows them.

#include "board_chips_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/gpio.h"

#include "ssd1320.h"
#include "tovu_hal_clock.h"
#include "tovu_hal_resources.h"
#include "tovu_hal_spi.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;
namespace sim = dolv::sim;

namespace {

FirmwareOptions oled_board() {
    return board_test::board_with_chips();
}

void start_display() {
    board_test::init_early();
    tovu_hal_clock_init();
    tovu_hal_spi_config_init_early();
}

sim::Ssd1320& oled() {
    return *sim::board_chips()->oled;
}

// A grey ramp across, a checker of 8 x 8 blocks in the lower half, one white pixel at (159, 79).
uint8_t pattern(unsigned x, unsigned y) {
    if (x == 159 && y == 79) {
        return 15;
    }
    if (y >= 40) {
        return ((x / 8 + y / 8) & 1) ? 12 : 3;
    }
    return uint8_t(x * 16 / 160);
}

} // namespace

TEST(Ssd1320, InitTableEndsWithItsMarker) {
    EXPECT_EQ(sizeof(display_init_table_ssd1320), 66u);
    EXPECT_EQ(display_init_table_ssd1320[65], 0xFF);
}

TEST(Ssd1320, InitProgramsTheControllerAndLightsAClearedPanel) {
    CoreResult r = run_firmware(
        [] {
            start_display();
            ssd1320_init(&tovu_hal_spi_bus_handle_back_display);
            EXPECT_EQ(oled().unknown_commands(), 0u);
            EXPECT_EQ(oled().format_errors(), 0u);
            EXPECT_EQ(oled().multiplex(), 0x4F);
            EXPECT_EQ(oled().display_offset(), 0x78);
            EXPECT_EQ(oled().contrast(), 0x27);
            EXPECT_EQ(oled().addressing_mode(), 0);
            EXPECT_EQ(oled().last_parameters(0xD8), (std::vector<uint8_t>{0xD5, 0xF0, 0x21}));
            const std::array<uint8_t, 15> grey = {0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15,
                                                  0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F};
            EXPECT_EQ(oled().grey_table(), grey);
            EXPECT_EQ(oled().data_bytes(), 6400u) << "cleared once";
            EXPECT_TRUE(oled().lit()) << "display on with the panel supply up";
            EXPECT_TRUE(sim::pin_level(sim::pin('A', 6))) << "deselected";
        },
        oled_board());
    EXPECT_CORE_PASSED(r);
}

TEST(Ssd1320, FrameSentThroughTheBusIsWhatThePanelShows) {
    CoreResult r = run_firmware(
        [] {
            start_display();
            ssd1320_init(&tovu_hal_spi_bus_handle_back_display);
            static uint8_t frame[SSD1320_FRAME_SIZE];
            for (unsigned y = 0; y < 80; ++y) {
                for (unsigned x = 0; x < 160; x += 2) {
                    frame[(y * 160 + x) / 2] = uint8_t(pattern(x, y) | (pattern(x + 1, y) << 4));
                }
            }
            EXPECT_TRUE(ssd1320_draw(frame));
            unsigned wrong = 0;
            for (unsigned y = 0; y < 80; ++y) {
                for (unsigned x = 0; x < 160; ++x) {
                    if (oled().shown(x, y) != pattern(x, y) && wrong++ < 5) {
                        ADD_FAILURE() << "pixel " << x << "," << y << ": "
                                      << unsigned(oled().shown(x, y)) << " want "
                                      << unsigned(pattern(x, y));
                    }
                }
            }
            EXPECT_EQ(wrong, 0u);

            // The same frame again lands in the same place (the window restarts every draw),
            // and sleep darkens the panel without touching the memory.
            ssd1320_draw(frame);
            EXPECT_EQ(oled().pixel(159, 79), 15);
            ssd1320_sleep_mode(true);
            EXPECT_EQ(oled().shown(159, 79), 0);
            EXPECT_EQ(oled().pixel(159, 79), 15);
            ssd1320_set_contrast(0x80);
            EXPECT_EQ(oled().contrast(), 0x80);
        },
        oled_board());
    EXPECT_CORE_PASSED(r);
}

// A stalled bus: every operation reports the failure at its first write, not after the timeout
// of each write that would follow; an init that fails leaves the panel supply off.
TEST(Ssd1320, AStalledBusFailsAtOnce) {
    CoreResult r = run_firmware(
        [] {
            start_display();
            sim::board_chips()->spi->set_stalled(true);
            uint32_t start = tovu_get_tick();
            EXPECT_FALSE(ssd1320_init(&tovu_hal_spi_bus_handle_back_display));
            EXPECT_FALSE(oled().panel_powered());
            EXPECT_FALSE(ssd1320_clear());
            static uint8_t frame[SSD1320_FRAME_SIZE];
            EXPECT_FALSE(ssd1320_draw(frame));
            EXPECT_FALSE(ssd1320_set_contrast(0x40));
            EXPECT_FALSE(ssd1320_sleep_mode(true));
            // Five operations, one timed-out write (100 ms) each.
            EXPECT_LT(tovu_get_tick() - start, 700u);

            sim::board_chips()->spi->set_stalled(false);
            EXPECT_TRUE(ssd1320_init(&tovu_hal_spi_bus_handle_back_display));
            EXPECT_TRUE(oled().lit());
        },
        oled_board());
    EXPECT_CORE_PASSED(r);
}

// The frame signal: low until the display is first switched on; from then on FR (PC5) rises
// once a refresh (every 10 ms) and stays high for the 0.5 ms blanking, also while the display
// is off.
TEST(Ssd1320, FrameSignalFollowsTheRefresh) {
    static std::vector<std::pair<uint64_t, bool>> changes;
    CoreResult r = run_firmware(
        [] {
            start_display();
            sim::watch_pin(sim::pin('C', 5), [](bool level) {
                changes.push_back({dolv::cpu::now_ns(), level});
            });
            tovu_delay_ms(30);
            EXPECT_TRUE(changes.empty()) << "no refresh before the controller is set up";
            EXPECT_FALSE(sim::pin_level(sim::pin('C', 5)));
            ssd1320_init(&tovu_hal_spi_bus_handle_back_display);
            ssd1320_sleep_mode(true);
            changes.clear();
            tovu_delay_ms(50);
            ssd1320_sleep_mode(false);
            tovu_delay_ms(50);
            ASSERT_GE(changes.size(), 18U);
            size_t first_rise = changes[0].second ? 0 : 1;
            for (size_t i = first_rise; i + 2 < changes.size(); i += 2) {
                EXPECT_TRUE(changes[i].second);
                EXPECT_EQ(changes[i + 1].first - changes[i].first, 500'000U) << "blanking";
                EXPECT_EQ(changes[i + 2].first - changes[i].first, 10'000'000U) << "period";
            }
        },
        oled_board());
    EXPECT_CORE_PASSED(r);
}

// A frame sent as the frame signal rises outruns the scan: the next refresh shows it whole. The
// same frame sent in the middle of a scan is overtaken: that refresh shows the new frame only
// below the scan line and counts as torn.
TEST(Ssd1320, FrameSentMidScanTears) {
    CoreResult r = run_firmware(
        [] {
            start_display();
            ssd1320_init(&tovu_hal_spi_bus_handle_back_display);
            static uint8_t frame[SSD1320_FRAME_SIZE];
            auto next_rise = [] {
                ASSERT_TRUE(
                    board_test::within_us(20000, [] { return !sim::pin_level(sim::pin('C', 5)); }));
                ASSERT_TRUE(
                    board_test::within_us(20000, [] { return sim::pin_level(sim::pin('C', 5)); }));
            };
            auto whole_refresh_later = [] {
                uint64_t n = oled().refreshes();
                ASSERT_TRUE(
                    board_test::within_us(30000, [n] { return oled().refreshes() >= n + 2; }));
            };
            memset(frame, 0x55, sizeof(frame));
            next_rise();
            ssd1320_draw(frame);
            whole_refresh_later();
            EXPECT_EQ(oled().torn_refreshes(), 0U);
            EXPECT_EQ(oled().refreshed_pixel(0, 0), 5);
            EXPECT_EQ(oled().refreshed_pixel(159, 79), 5);

            memset(frame, 0xAA, sizeof(frame));
            next_rise();
            tovu_delay_ms(5);
            uint64_t torn_refresh = oled().refreshes() + 1;
            ssd1320_draw(frame); // half-way down the scan
            ASSERT_TRUE(board_test::within_us(
                20000, [torn_refresh] { return oled().refreshes() >= torn_refresh; }));
            EXPECT_EQ(oled().torn_refreshes(), 1U);
            EXPECT_EQ(oled().refreshed_pixel(0, 0), 5) << "rows above the scan line: old";
            EXPECT_EQ(oled().refreshed_pixel(0, 79), 10) << "rows below it: new";
            whole_refresh_later();
            EXPECT_EQ(oled().torn_refreshes(), 1U) << "the refresh after it is whole";
            EXPECT_EQ(oled().refreshed_pixel(0, 0), 10);
        },
        oled_board());
    EXPECT_CORE_PASSED(r);
}

TEST(Ssd1320, MalformedInitTablesHalt) {
    static const dolv::test::HaltCase cases[] = {
        {"no end marker",
         [] {
             start_display();
             static const uint8_t table[] = {0, 0xAE, 1, 0x81, 0x10};
             ssd1320_send_init_sequence(table, sizeof(table));
         },
         "tovu_assert failed"},
        {"entry longer than 16 bytes",
         [] {
             start_display();
             static const uint8_t table[] = {16, 0xBE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0xFF};
             ssd1320_send_init_sequence(table, sizeof(table));
         },
         "tovu_assert failed"},
    };
    dolv::test::expect_halts(cases, oled_board());
}
