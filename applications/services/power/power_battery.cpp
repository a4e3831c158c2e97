// The battery's charge percentage from its voltage and current, and the battery thermistor's
// temperature: pure functions, callable from any thread.

#include "power.h"

#include <math.h>
#include <stddef.h>

namespace {

constexpr size_t kPoints = 21; // 0 %, 5 %, ..., 100 %

// Battery voltages (mV) at each step of charge, under load (discharging) and while charging,
// at 300 mA ("low") and at 2500 mA ("high").
constexpr uint16_t vbat_load_low[kPoints] = {2600, 2973, 3117, 3213, 3309, 3394, 3462,
                                             3528, 3575, 3644, 3707, 3757, 3799, 3835,
                                             3872, 3929, 3989, 4036, 4061, 4086, 4200};
constexpr uint16_t vbat_load_high[kPoints] = {2600, 2852, 3003, 3104, 3199, 3282, 3347,
                                              3405, 3459, 3511, 3563, 3614, 3662, 3706,
                                              3749, 3798, 3853, 3899, 3933, 3969, 4200};
constexpr uint16_t vbat_charge_low[kPoints] = {3000, 3335, 3418, 3475, 3513, 3560, 3609,
                                               3657, 3697, 3736, 3777, 3820, 3868, 3911,
                                               3947, 3990, 4043, 4086, 4110, 4146, 4240};
constexpr uint16_t vbat_charge_high[kPoints] = {3000, 3465, 3533, 3578, 3621, 3666, 3714,
                                                3759, 3799, 3845, 3892, 3937, 3980, 4020,
                                                4063, 4116, 4175, 4200, 4300, 4300, 4300};

constexpr float kLowCurrentMa = 300.0f;
constexpr float kHighCurrentMa = 2500.0f;

// The percentage one table gives, interpolated between its steps.
float table_charge(const uint16_t (&table)[kPoints], uint32_t v) {
    if (v <= table[0]) {
        return 0.0f;
    }
    for (size_t i = 0; i + 1 < kPoints; ++i) {
        if (v < table[i + 1]) {
            return 5.0f * float(i) +
                   5.0f * float(v - table[i]) / float(table[i + 1] - table[i]);
        }
    }
    return 100.0f;
}

// Thermistor and its divider: 10 kOhm at 25 C with B = 3380, behind 5230 and 31600 ohms.
constexpr float kThermistorR25 = 10000.0f;
constexpr float kThermistorB = 3380.0f;
constexpr float kDividerTop = 5230.0f;
constexpr float kDividerParallel = 31600.0f;
constexpr float kKelvin25 = 298.15f;
constexpr float kKelvinZero = 273.15f;
// The thermistor's rated range: a result outside it is an open or shorted sensor.
constexpr float kThermistorMinC = -40.0f;
constexpr float kThermistorMaxC = 125.0f;

} // namespace

uint8_t power_get_battery_charge(uint32_t voltage_mv, int32_t current_ma, bool is_charging) {
    const bool charge_tables = is_charging && current_ma > 0;
    const float p_low =
        table_charge(charge_tables ? vbat_charge_low : vbat_load_low, voltage_mv);
    const float p_high =
        table_charge(charge_tables ? vbat_charge_high : vbat_load_high, voltage_mv);
    const float magnitude = current_ma < 0 ? -float(current_ma) : float(current_ma);
    float p = p_low + (p_high - p_low) * (magnitude - kLowCurrentMa) /
                          (kHighCurrentMa - kLowCurrentMa);
    if (p > 100.0f) {
        p = 100.0f;
    }
    if (!(p > 0.0f)) {
        return 0;
    }
    return uint8_t(p);
}

float power_get_temperature_battery_celsius(float temperature_battery) {
    // At 0 % and 100 % (and beyond) the divider's equation has no thermistor solution: a
    // division by zero or a negative resistance.
    if (!(temperature_battery > 0.0f && temperature_battery < 100.0f)) {
        return POWER_TEMPERATURE_NO_SENSOR;
    }
    const float q = 1.0f - temperature_battery / 100.0f;
    const float conductance = q / ((1.0f - q) * kDividerTop) - 1.0f / kDividerParallel;
    if (!(conductance > 0.0f) || !isfinite(conductance)) {
        return POWER_TEMPERATURE_NO_SENSOR;
    }
    const float r = 1.0f / conductance;
    const float celsius =
        1.0f / (logf(r / kThermistorR25) / kThermistorB + 1.0f / kKelvin25) - kKelvinZero;
    if (!isfinite(celsius) || celsius < kThermistorMinC || celsius > kThermistorMaxC) {
        return POWER_TEMPERATURE_NO_SENSOR;
    }
    return celsius;
}

const char* power_get_battery_state_name(PowerBatteryState state) {
    switch (state) {
        case PowerBatteryStateNormal:
            return "Normal";
        case PowerBatteryStateLow:
            return "Low";
        case PowerBatteryStateCritical:
            return "Critical";
        default:
            return "Unknown";
    }
}

const char* power_info_charge_state_name(const PowerInfo* info) {
    return info->is_full_charged ? "charged" : info->is_charging ? "charging" : "discharging";
}
