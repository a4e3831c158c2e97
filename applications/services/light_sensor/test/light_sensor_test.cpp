// The light sensor service on the emulated core, with the BH1730's model on I2C1: the light at
// the sensor is set through the model, as the bench does, and the level events are recorded by
// a subscriber of "light_sensor_events".

#include "board_chips_test_util.h"

#include "dolv/sim/board_chips.h"

#include "light_sensor_i.h"

#include "tovu/core/kernel.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_i2c.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::HaltCase;
using dolv::test::run_firmware;
namespace sim = dolv::sim;

namespace {

FirmwareOptions sensor_board() {
    return board_test::board_with_chips();
}

sim::Bh1730& sensor() {
    return *sim::board_chips()->light_sensor;
}

std::vector<unsigned> levels_seen;
unsigned other_types = 0;

void on_event(const void* message, void*) {
    const LightSensorEvent* event = static_cast<const LightSensorEvent*>(message);
    other_types += event->type != LightSensorEventTypeLightLevelChanged;
    levels_seen.push_back(event->light_level);
}

int power_stand_in; // what the power service would publish; only its existence matters here

void start_bus() {
    board_test::init_early();
    tovu_hal_clock_init();
    tovu_hal_i2c_init_early();
}

// Starts the service (the record "power" already there when `power`) and subscribes the
// recorder once its hub exists. Readings then come every 1000 ms from the hub's creation.
TovuThread* start_service(bool power = true) {
    start_bus();
    if (power) {
        tovu_record_create(LIGHT_SENSOR_RECORD_POWER, &power_stand_in);
    }
    TovuThread* thread =
        tovu_thread_alloc_service("LightSensorSrv", 1024, light_sensor_srv, nullptr);
    tovu_thread_set_appid(thread, "light_sensor");
    tovu_thread_start(thread);
    if (power) {
        TovuPubSub* hub = static_cast<TovuPubSub*>(tovu_record_open(RECORD_LIGHT_SENSOR_EVENTS));
        tovu_pubsub_subscribe(hub, on_event, nullptr);
    }
    return thread;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The model's counts come back through the lux formula with a small quantisation error.
constexpr double kLuxTolerance = 0.01;

} // namespace

// A steady 1000 lux from the start: the ring of five starts at 10 lux, so the mean climbs over
// five readings and the levels 4, 5, 6, 6, 7 give four events.
TEST(LightSensorService, SteadyLightClimbsOverFiveReadings) {
    CoreResult r = run_firmware(
        [] {
            sensor().set_lux(1000);
            start_service();
            tovu_delay_ms(500); // between two readings from here on
            const double means[] = {208, 406, 604, 802, 1000};
            const unsigned levels[] = {4, 5, 6, 6, 7};
            for (unsigned i = 0; i < 5; ++i) {
                SCOPED_TRACE(i);
                tovu_delay_ms(1000);
                EXPECT_NEAR(light_sensor_get_lux(), means[i], means[i] * kLuxTolerance);
                EXPECT_NEAR(light_sensor_get_lux_instant(), 1000, 1000 * kLuxTolerance);
                EXPECT_EQ(light_sensor_get_light_level(), levels[i]);
            }
            tovu_delay_ms(3000); // steady: nothing more
            EXPECT_EQ(levels_seen, (std::vector<unsigned>{4, 5, 6, 7}));
            EXPECT_EQ(other_types, 0U);
        },
        sensor_board());
    EXPECT_CORE_PASSED(r);
}

// Steady light through the model, long enough for the ring to hold only the new light.
TEST(LightSensorService, LevelOfASteadyLight) {
    CoreResult r = run_firmware(
        [] {
            start_service();
            struct Row {
                double lux;
                unsigned level;
            };
            const Row rows[] = {{14, 0}, {15, 1}, {10000, 10}, {40000, 10}, {0, 0}, {1000, 7}};
            for (const Row& row : rows) {
                SCOPED_TRACE(row.lux);
                sensor().set_lux(row.lux);
                tovu_delay_ms(5000);
                EXPECT_EQ(light_sensor_get_light_level(), row.level);
                EXPECT_NEAR(light_sensor_get_lux(), row.lux, row.lux * 0.04);
            }
        },
        sensor_board());
    EXPECT_CORE_PASSED(r);
}

// The mapping itself, on exact means: the edges of the range, darkness, and each level's
// threshold from just below to just above.
TEST(LightSensorData, LevelOfAMean) {
    CoreResult r = run_firmware([] {
        struct Row {
            float mean;
            unsigned level;
        };
        std::vector<Row> rows = {{14, 0}, {15, 1},     {10000, 10}, {1e6f, 10},
                                 {0, 0},  {9.99f, 0},  {-5, 0},     {7079.4f, 9},
                                 {10, 0}, {14.12f, 0}, {14.13f, 1}};
        const float thresholds[] = {14.1f,  28.2f,  56.2f,   112.2f,  223.9f,
                                    446.7f, 891.3f, 1778.3f, 3548.1f, 7079.5f};
        for (unsigned level = 1; level <= 10; ++level) {
            rows.push_back({thresholds[level - 1] * 0.998f, level - 1});
            rows.push_back({thresholds[level - 1] * 1.002f, level});
        }
        for (const Row& row : rows) {
            SCOPED_TRACE(row.mean);
            LightSensorData data;
            light_sensor_data_init(&data);
            data.lux_mean = row.mean;
            light_sensor_data_update_light_level(&data);
            EXPECT_EQ(data.light_level, row.level);
        }
        // Readings go round the ring of five: the sixth replaces the first.
        LightSensorData data;
        light_sensor_data_init(&data);
        EXPECT_EQ(data.lux_mean, 10.0f);
        EXPECT_EQ(data.light_level, 0);
        const float readings[] = {60, 110, 10, 10, 10, 510};
        const float means[] = {20, 40, 40, 40, 40, 130};
        for (unsigned i = 0; i < 6; ++i) {
            light_sensor_data_add_measurement(&data, readings[i]);
            EXPECT_FLOAT_EQ(data.lux_mean, means[i]) << i;
            EXPECT_EQ(data.lux_instant, readings[i]);
        }
        EXPECT_EQ(data.light_level, 4); // 130 lux
    });
    EXPECT_CORE_PASSED(r);
}

// The level starts as if the last one published were 10: a first reading of 40000 lux gives a
// mean of 8008 lux, level 10, and no event; the event comes when the level leaves 10, once the
// bright reading has left the ring.
TEST(LightSensorService, BrightStartPublishesNothingUntilTheLevelLeavesTen) {
    CoreResult r = run_firmware(
        [] {
            sensor().set_lux(40000);
            start_service();
            tovu_delay_ms(1500);
            EXPECT_NEAR(light_sensor_get_lux(), 8008, 8008 * kLuxTolerance);
            EXPECT_EQ(light_sensor_get_light_level(), 10);
            sensor().set_lux(10);
            tovu_delay_ms(4000); // four readings of 10 lux: the 40000 still in the ring
            EXPECT_EQ(light_sensor_get_light_level(), 10);
            EXPECT_TRUE(levels_seen.empty());
            tovu_delay_ms(1000); // the sixth reading replaces it
            EXPECT_EQ(light_sensor_get_light_level(), 0);
            EXPECT_EQ(levels_seen, (std::vector<unsigned>{0}));
        },
        sensor_board());
    EXPECT_CORE_PASSED(r);
}

// Nothing touches the bus until "power" exists; the hub is created only then.
TEST(LightSensorService, WaitsForThePowerRecord) {
    CoreResult r = run_firmware(
        [] {
            sensor().set_lux(1000);
            start_service(false);
            tovu_delay_ms(3000);
            EXPECT_FALSE(tovu_record_exists(RECORD_LIGHT_SENSOR_EVENTS));
            EXPECT_EQ(sensor().control() & 0x03, 0) << "the sensor was set up before power";
            tovu_record_create(LIGHT_SENSOR_RECORD_POWER, &power_stand_in);
            TovuPubSub* hub =
                static_cast<TovuPubSub*>(tovu_record_open(RECORD_LIGHT_SENSOR_EVENTS));
            tovu_pubsub_subscribe(hub, on_event, nullptr);
            EXPECT_EQ(sensor().control() & 0x03, 0x03);
            tovu_delay_ms(1500);
            EXPECT_EQ(levels_seen, (std::vector<unsigned>{4}));
        },
        sensor_board());
    EXPECT_CORE_PASSED(r);
}

// A sensor that does not answer at start: an error line, the service runs on, the level stays 0,
// nothing is published, and the sensor is never read again even once it answers.
TEST(LightSensorService, SensorThatNacksAtStartLeavesTheServiceAlive) {
    CoreResult r = run_firmware(
        [] {
            sensor().set_lux(1000);
            sensor().set_nack_address(true);
            TovuThread* thread = start_service();
            tovu_delay_ms(2500);
            sensor().set_nack_address(false);
            tovu_delay_ms(2500);
            EXPECT_EQ(tovu_thread_get_state(thread), TovuThreadStateRunning);
            EXPECT_EQ(light_sensor_get_light_level(), 0);
            EXPECT_EQ(light_sensor_get_lux(), 10.0f);
            EXPECT_TRUE(levels_seen.empty());
            EXPECT_EQ(sensor().control() & 0x03, 0) << "set up after all";
            // The direct read still reaches the sensor, which has not been powered.
            uint16_t raw = 1;
            EXPECT_TRUE(light_sensor_get_raw_data(LightSensorLightWavelength600nm, &raw));
            EXPECT_EQ(raw, 0);
        },
        sensor_board());
    EXPECT_CORE_PASSED(r);
    EXPECT_EQ(count(r.output, "[LightSensor] \x1b[0mFailed to initialize light sensor"), 1U)
        << r.output;
    EXPECT_EQ(count(r.output, "Failed to read light sensor"), 0U) << r.output;
}

// Readings that fail while the service runs are logged and skipped: they neither enter the
// ring nor change the level, and the readings after them carry on from where they stopped.
TEST(LightSensorService, FailedReadsAreLoggedAndSkipped) {
    CoreResult r = run_firmware(
        [] {
            sensor().set_lux(1000);
            start_service();
            tovu_delay_ms(2500); // two readings: mean 406, level 5
            EXPECT_EQ(light_sensor_get_light_level(), 5);
            sensor().set_nack_address(true);
            tovu_delay_ms(3000);
            EXPECT_NEAR(light_sensor_get_lux(), 406, 406 * kLuxTolerance);
            EXPECT_EQ(light_sensor_get_light_level(), 5);
            sensor().set_nack_address(false);
            tovu_delay_ms(1000);
            EXPECT_NEAR(light_sensor_get_lux(), 604, 604 * kLuxTolerance);
            EXPECT_EQ(levels_seen, (std::vector<unsigned>{4, 5, 6}));
        },
        sensor_board());
    EXPECT_CORE_PASSED(r);
    EXPECT_EQ(count(r.output, "[LightSensor] \x1b[0mFailed to read light sensor"), 3U) << r.output;
}

// The direct reads of the photodiodes: counts as the sensor holds them; an unknown wavelength
// gives false.
TEST(LightSensorService, RawDataOfEachPhotodiode) {
    CoreResult r = run_firmware(
        [] {
            start_service();
            tovu_delay_ms(200); // the first conversion has ended
            sensor().set_raw(1234, 321);
            uint16_t raw = 0;
            EXPECT_TRUE(light_sensor_get_raw_data(LightSensorLightWavelength600nm, &raw));
            EXPECT_EQ(raw, 1234);
            EXPECT_TRUE(light_sensor_get_raw_data(LightSensorLightWavelength840nm, &raw));
            EXPECT_EQ(raw, 321);
            raw = 7;
            EXPECT_FALSE(light_sensor_get_raw_data(LightSensorLightWavelength(2), &raw));
            EXPECT_EQ(raw, 7);
            sensor().set_nack_address(true);
            EXPECT_FALSE(light_sensor_get_raw_data(LightSensorLightWavelength600nm, &raw));
        },
        sensor_board());
    EXPECT_CORE_PASSED(r);
}

TEST(LightSensorService, GettersWithoutTheServiceHalt) {
    static const HaltCase cases[] = {
        {"lux", [] { (void)light_sensor_get_lux(); }, "tovu_check failed"},
        {"instant lux", [] { (void)light_sensor_get_lux_instant(); }, "tovu_check failed"},
        {"level", [] { (void)light_sensor_get_light_level(); }, "tovu_check failed"},
        {"raw",
         [] {
             uint16_t raw;
             (void)light_sensor_get_raw_data(LightSensorLightWavelength600nm, &raw);
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(cases, sensor_board());
}
