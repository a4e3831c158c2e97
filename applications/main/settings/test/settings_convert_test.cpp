// The percentages the settings pages show for the services' values, and back: the volume up to
// the next multiple of 5 and cut into 0 to 100 whatever is stored; the brightness's steps of 5
// from 5 to 100 over each display's own range; the contract checks.
#include "settings_convert.h"

#include "firmware_test.h"

#include <gtest/gtest.h>

#include <math.h>

using dolv::test::expect_halts;
using dolv::test::HaltCase;

TEST(SettingsConvert, VolumeShown) {
    struct Case {
        float volume;
        uint8_t shown;
    };
    const Case cases[] = {
        {0.0f, 0},   {0.02f, 5},  {0.33f, 35}, {0.35f, 35}, {0.95f, 95},
        {0.959f, 95}, {0.96f, 100}, {1.0f, 100}, // truncated, then up to the next multiple of 5
        {-0.5f, 0},  {-1e30f, 0},  {1.5f, 100}, {1e30f, 100}, {NAN, 0}, {-INFINITY, 0},
        {INFINITY, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        EXPECT_EQ(settings_volume_to_model(c.volume), c.shown);
    }
    // every percentage the page sets reads back as itself
    for (unsigned percent = 0; percent <= 100; percent += 5) {
        EXPECT_EQ(settings_volume_to_model(float(percent) / 100.0f), percent);
    }
}

TEST(SettingsConvert, BrightnessBothWays) {
    struct Case {
        uint8_t value, min, max, shown;
    };
    const Case to_model[] = {
        {0, 0, 100, 5},    {1, 0, 100, 5},   {6, 0, 100, 10},  {50, 0, 100, 55}, {99, 0, 100, 100},
        {100, 0, 100, 100}, {200, 0, 100, 100}, // cut to the range first
        {0, 25, 100, 5},   {25, 25, 100, 5}, {100, 25, 100, 100},
    };
    for (const Case& c : to_model) {
        SCOPED_TRACE(testing::Message() << int(c.value) << " in " << int(c.min) << ".." << int(c.max));
        EXPECT_EQ(settings_brightness_to_model(c.value, c.min, c.max), c.shown);
    }
    // 5 % is each display's minimum, 100 % its maximum
    EXPECT_EQ(settings_brightness_from_model(5, 0, 100), 0);
    EXPECT_EQ(settings_brightness_from_model(5, 25, 100), 25);
    EXPECT_EQ(settings_brightness_from_model(100, 0, 100), 100);
    EXPECT_EQ(settings_brightness_from_model(100, 25, 100), 100);
    EXPECT_EQ(settings_brightness_from_model(50, 25, 100), 25 + 75 * 45 / 95);
    // what a step sets on the back display shows as that step again
    for (uint8_t shown = 5; shown <= 100; shown += 5) {
        EXPECT_EQ(settings_brightness_to_model(settings_brightness_from_model(shown, 0, 100), 0, 100),
                  shown);
    }
}

TEST(SettingsConvert, ContractViolationsHalt) {
    static const HaltCase cases[] = {
        {"shown below 5", [] { settings_brightness_from_model(4, 0, 100); }, "tovu_check failed"},
        {"shown above 100", [] { settings_brightness_from_model(101, 0, 100); }, "tovu_check failed"},
        {"empty range", [] { settings_brightness_to_model(5, 50, 50); }, "tovu_check failed"},
    };
    expect_halts(cases);
}
