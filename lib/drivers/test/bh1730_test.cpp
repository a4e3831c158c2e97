// The BH1730 driver against the light sensor's model on I2C1.

#include "board_chips_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"

#include "bh1730.h"
#include "tovu_hal_clock.h"
#include "tovu_hal_i2c.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;
namespace sim = dolv::sim;

namespace {

FirmwareOptions sensor_board() {
    return board_test::board_with_chips();
}

void start_bus() {
    board_test::init_early();
    tovu_hal_clock_init();
    tovu_hal_i2c_init_early();
}

// Called only inside the scenarios, which run with the board that carries the model.
sim::Bh1730& sensor() {
    return *sim::board_chips()->light_sensor;
}

TovuHalI2cBusHandle* const handle = &tovu_hal_i2c_handle_1;

} // namespace

TEST(Bh1730, InitPowersTheSensorAndSetsTimingAndGain) {
    CoreResult r = run_firmware(
        [] {
            start_bus();
            sensor().set_raw(0, 0);
            // Settings a previous user left behind, which init must replace.
            tovu_hal_i2c_acquire(handle);
            // Timing 0x10 and gain 0x02 both differ from the 0xDA and 0x00 expected below, so an
            // init that skipped either register would fail.
            EXPECT_TRUE(tovu_hal_i2c_write_reg_8(handle, 0x52, 0x81, 0x10, 50));
            EXPECT_TRUE(tovu_hal_i2c_write_reg_8(handle, 0x52, 0x87, 0x02, 50));
            tovu_hal_i2c_release(handle);

            EXPECT_TRUE(bh1730_init(handle));
            // The low four bits hold the power and measurement controls; the mask leaves out the
            // status bits above them, which change with conversions.
            EXPECT_EQ(sensor().control() & 0x0F, 0x03);
            EXPECT_EQ(sensor().timing(), 0xDA);
            EXPECT_EQ(sensor().gain(), 0x00);
            // 0xDA is 218, which leaves 256 - 218 = 38 cycles of 964 x 2.8 us, or 102.5696 ms.
            EXPECT_NEAR(sensor().integration_ms(), 102.5696, 1e-9);
            EXPECT_EQ(tovu_hal_i2c_bus_1.current_handle, nullptr) << "released";
        },
        sensor_board());
    EXPECT_CORE_PASSED(r);
}

// Known raw counts give the lux formula's value, range by range of DATA1 / DATA0.
TEST(Bh1730, LuxFromKnownRawCounts) {
    CoreResult r = run_firmware(
        [] {
            start_bus();
            ASSERT_TRUE(bh1730_init(handle));
            tovu_delay_ms(110); // the first conversion
            // The formula is stated for 102.6 ms, so results grow by about 0.03 % for the slightly
            // shorter real integration time.
            const double scale = 102.6 / 102.5696;
            struct Row {
                uint16_t d0, d1;
                double lux;
            };
            // The ratios 0.2, 0.3, 0.8 and 2.0 each use another pair of coefficients. A DATA0 of 0
            // must not be divided by, and at 2.13 the last pair would give 276 - 276.9, below
            // zero, where 0 is expected.
            const Row rows[] = {
                {100, 20, (129 - 54.66) * scale}, // about 74.36
                {0, 50, 0},
                {1000, 300, (795 - 0.859 * 300) * scale},
                {1000, 800, (510 - 0.345 * 800) * scale},
                {1000, 2000, (276 - 0.13 * 2000) * scale},
                {1000, 2130, 0}, // beyond the formula's last range
                {65535, 0, 1.29 * 65535 * scale},
            };
            for (const Row& row : rows) {
                SCOPED_TRACE(testing::Message() << row.d0 << ", " << row.d1);
                sensor().set_raw(row.d0, row.d1);
                // A start value of -1 shows up a read that reports success without writing, even
                // in the rows that expect 0.
                float lux = -1;
                EXPECT_TRUE(bh1730_read_lux(handle, &lux));
                // The relative part is for the last row: near 84,565 lux neighbouring floats are
                // about 0.008 apart, wider than the fixed 0.001.
                EXPECT_NEAR(lux, row.lux, std::max(1e-3, row.lux * 1e-5));
                uint16_t d0 = 0, d1 = 0;
                EXPECT_TRUE(bh1730_read_raw_data0(handle, &d0));
                EXPECT_TRUE(bh1730_read_raw_data1(handle, &d1));
                EXPECT_EQ(d0, row.d0);
                EXPECT_EQ(d1, row.d1);
            }
            // From a light level: the model's counts bring back the level.
            sensor().set_lux(250);
            float lux = 0;
            EXPECT_TRUE(bh1730_read_lux(handle, &lux));
            EXPECT_NEAR(lux, 250, 2.0);
        },
        sensor_board());
    EXPECT_CORE_PASSED(r);
}

TEST(Bh1730, ASilentSensorFailsEveryOperation) {
    CoreResult r = run_firmware(
        [] {
            start_bus();
            // Just the sensor's address goes unanswered; the bus itself still works, so each call
            // must notice the missing acknowledge and return false.
            sensor().set_nack_address(true);
            EXPECT_FALSE(bh1730_init(handle));
            // 42 here and 7 below are values a failed read must leave alone.
            float lux = 42;
            EXPECT_FALSE(bh1730_read_lux(handle, &lux));
            EXPECT_EQ(lux, 42) << "untouched";
            uint16_t v = 7;
            EXPECT_FALSE(bh1730_read_raw_data0(handle, &v));
            EXPECT_EQ(v, 7);
            EXPECT_EQ(tovu_hal_i2c_bus_1.current_handle, nullptr) << "released after a failure";
        },
        sensor_board());
    EXPECT_CORE_PASSED(r);
}
