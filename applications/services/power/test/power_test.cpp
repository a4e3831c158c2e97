// The power service on the emulated core with the board's charger and the power world behind
// it: USB power is plugged and unplugged and the battery set through the models' own functions
// (those the bench calls), and the service is seen through its public functions, its hub, its
// log and the charger's registers.

#include "board_chips_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"

#include "power_i.h"

#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_i2c.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;
namespace cpu = dolv::cpu;
namespace sim = dolv::sim;

namespace {

// ---- The pure functions ----------------------------------------------------------------------

TEST(PowerCharge, PercentageFromVoltageCurrentAndCharging) {
    struct Case {
        uint32_t mv;
        int32_t ma;
        bool charging;
        uint8_t percent;
    };
    const Case cases[] = {
        {3707, -300, false, 50},  // the load table's 50 % entry at its own current
        {3707, 300, false, 50},   // the sign of the current does not matter
        {3707, -2500, false, 65}, // just above the high table's 3706 mV at 65 %
        {3707, 2500, false, 65},
        {3707, 0, false, 47},     // extrapolated below the 300 mA table
        {2600, -300, false, 0},   // at the 0 % entry
        {2000, -2500, false, 0},  // below every entry
        {4250, -300, false, 100}, // above every entry
        {4300, 2500, true, 100},  // charging tables at their top
        {3777, 300, true, 50},    // the charge table's 50 % entry
        {3777, -300, true, 57},   // charging with a negative current uses the load tables
        {3000, 1400, true, 0},    // the charge tables' 0 % entry
        {3420, 300, true, 10},    // between 10 % (3418) and 15 % (3475): 10.18
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mv << " mV " << c.ma << " mA"
                                        << (c.charging ? " charging" : ""));
        EXPECT_EQ(power_get_battery_charge(c.mv, c.ma, c.charging), c.percent);
    }
}

// The thermistor's reading as its divider gives it: 10 kOhm at 25 C, B = 3380, in parallel with
// 31.6 kOhm, below 5.23 kOhm from the reference; the reading is the divider's share in percent.
double divider_reading(double celsius) {
    double r = 10000.0 * std::exp(3380.0 * (1.0 / (celsius + 273.15) - 1.0 / 298.15));
    double lower = r * 31600.0 / (r + 31600.0);
    return 100.0 * lower / (5230.0 + lower);
}

TEST(PowerTemperature, ThermistorReadingsGiveTheirTemperature) {
    // At the reference ratio (10 kOhm, 25 C) the reading is 59.22 %.
    EXPECT_NEAR(divider_reading(25.0), 59.223, 0.001);
    EXPECT_NEAR(power_get_temperature_battery_celsius(59.223f), 25.0f, 0.01f);
    for (double celsius : {-20.0, 0.0, 10.0, 45.0, 60.0, 100.0}) {
        SCOPED_TRACE(celsius);
        EXPECT_NEAR(power_get_temperature_battery_celsius(float(divider_reading(celsius))),
                    celsius, 0.05);
    }
}

TEST(PowerTemperature, ReadingsNoThermistorGivesAreNoSensor) {
    // 0 % divides by zero, 100 % and anything above 85.8 % give a negative resistance; a
    // reading of a few percent is a short far outside the thermistor's range.
    for (float reading : {0.0f, 100.0f, -3.0f, 120.0f, 90.0f, 85.9f, 0.001f, 1.0f, NAN, INFINITY}) {
        SCOPED_TRACE(reading);
        EXPECT_EQ(power_get_temperature_battery_celsius(reading), POWER_TEMPERATURE_NO_SENSOR);
    }
    for (int i = 0; i <= 10000; ++i) {
        float t = power_get_temperature_battery_celsius(float(i) / 100.0f);
        ASSERT_TRUE(std::isfinite(t)) << i;
        ASSERT_TRUE(t == POWER_TEMPERATURE_NO_SENSOR || (t >= -40.0f && t <= 125.0f)) << i;
    }
}

// ---- The service on the board ----------------------------------------------------------------

struct Seen {
    PowerEventType type;
    uint32_t tick;
    uint8_t charge; // the stored percentage when the event came
};
std::vector<Seen> seen;
Power* service;

void on_power(const void* message, void*) {
    const PowerEvent* e = static_cast<const PowerEvent*>(message);
    seen.push_back({e->type, tovu_get_tick(), service->info.charge});
}

size_t count(PowerEventType type, size_t from = 0) {
    size_t n = 0;
    for (size_t i = from; i < seen.size(); ++i) {
        n += seen[i].type == type;
    }
    return n;
}

FirmwareOptions charger_board(const std::string& state_dir = {}) {
    FirmwareOptions o = board_test::board_with_chips(state_dir);
    o.core.timeout_seconds = 240;
    return o;
}

sim::Bq25798& charger() {
    return *sim::board_chips()->charger;
}
sim::PowerWorld& world() {
    return *sim::board_chips()->power;
}

// Starts the service as the services table would and subscribes the recorder.
Power* start_power() {
    board_test::init_early();
    tovu_log_set_level(TovuLogLevelDebug); // after the persistent record's level
    tovu_hal_clock_init();
    tovu_hal_i2c_init_early();
    TovuThread* thread = tovu_thread_alloc_service("PowerSrv", 2048, power_srv_app, nullptr);
    tovu_thread_set_appid(thread, "power_srv");
    tovu_thread_start(thread);
    service = static_cast<Power*>(tovu_record_open(RECORD_POWER));
    tovu_pubsub_subscribe(power_get_pubsub(service), on_power, nullptr);
    return service;
}

template <class F>
bool within_ms(uint32_t ms, F done) {
    uint32_t start = tovu_get_tick();
    while (!done()) {
        if (tovu_get_tick() - start >= ms) {
            return false;
        }
        tovu_delay_ms(10);
    }
    return true;
}

PowerInfo info() {
    PowerInfo i = {};
    power_get_info(service, &i);
    return i;
}

size_t count_of_text(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace

// The start: the charger identified, reset and set up; limits in its registers; the first
// reading taken as it is, later ones moved by a tenth of the difference.
TEST(PowerService, StartsSetsUpTheChargerAndFiltersTheBatteryVoltage) {
    CoreResult r = run_firmware(
        [] {
            world().set_battery(2000, 0.5, 25);
            Power* power = start_power();
            EXPECT_TRUE(power_is_battery_ready(power));
            EXPECT_FALSE(power_is_usb_connected(power));
            EXPECT_FALSE(info().is_valid); // no poll yet
            EXPECT_EQ(charger().peek16(0x03) & 0x1FF, 150);  // ICHG 1500 mA
            EXPECT_EQ(charger().peek16(0x01) & 0x7FF, 420);  // VREG 4200 mV
            EXPECT_EQ(charger().peek16(0x06) & 0x1FF, 50);   // IINDPM 500 mA
            EXPECT_EQ(charger().peek(0x28), 0xFE);           // only VBUS interrupts

            tovu_delay_ms(1100);
            PowerInfo first = info();
            EXPECT_TRUE(first.is_valid);
            double vbat = world().terminal_mv(-world().system_load_ma());
            EXPECT_NEAR(first.voltage_battery, vbat, 2.0); // taken as it is
            EXPECT_EQ(first.voltage_battery, std::floor(first.voltage_battery));
            EXPECT_LT(first.current_battery, 0);
            EXPECT_FALSE(first.is_charging);
            EXPECT_EQ(first.charge, power_get_battery_charge(uint32_t(first.voltage_battery),
                                                             first.current_battery, false));
            EXPECT_EQ(first.charge_ilim_usb, 500u);
            EXPECT_EQ(first.charge_ilim_battery, 1500u);
            EXPECT_TRUE(first.charge_enabled);
            EXPECT_NEAR(power_get_temperature_battery_celsius(first.temperature_battery), 25, 3);
            EXPECT_GT(first.temperature_charger, 20);
            EXPECT_EQ(first.debug.charger_status.vbat_present_stat, 1);

            world().set_state_of_charge(0.7); // the cell's voltage jumps by about 120 mV
            double step = world().terminal_mv(-world().system_load_ma());
            tovu_delay_ms(1000);
            PowerInfo second = info();
            EXPECT_NEAR(second.voltage_battery, 0.9 * first.voltage_battery + 0.1 * step, 1.0);
        },
        charger_board());
    EXPECT_CORE_PASSED(r);
    EXPECT_NE(r.output.find("Charger is ready"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Battery is present"), std::string::npos);
    EXPECT_NE(r.output.find("Running event loop"), std::string::npos);
}

// USB power plugged: the interrupt reports it at once and sets the input limit; charging
// starts, USB PD is due, the percentage rises to full on virtual time; unplugged, the battery
// discharges again.
TEST(PowerService, PlugChargeToFullAndUnplug) {
    CoreResult r = run_firmware(
        [] {
            world().set_battery(100, 0.85, 25); // a small cell, so that full comes soon
            Power* power = start_power();
            tovu_delay_ms(1500);
            uint8_t before = info().charge;
            size_t from = seen.size();

            world().plug_usb(5000, 3000);
            ASSERT_TRUE(within_ms(50, [&] { return count(PowerEventUsbConnectionStateUpdate, from); }));
            EXPECT_TRUE(power_is_usb_connected(power));
            EXPECT_EQ(charger().peek16(0x06) & 0x1FF, 50);
            ASSERT_TRUE(within_ms(1500, [&] { return count(PowerEventChargingStateUpdate, from); }));
            EXPECT_TRUE(info().is_charging);
            EXPECT_GT(info().current_battery, 200);
            EXPECT_GT(info().voltage_usb, 4900);

            ASSERT_TRUE(within_ms(3 * 3600 * 1000, [] { return info().is_full_charged; }));
            PowerInfo full = info();
            EXPECT_FALSE(full.is_charging);
            EXPECT_GE(full.charge, 97);
            EXPECT_GT(full.charge, before);
            EXPECT_EQ(count(PowerEventChargingStateUpdate, from), 2u); // on, then off at the end
            EXPECT_GE(count(PowerEventChargeAmountUpdate, from), size_t(full.charge - before));
            // Every percentage announced while charging was higher than the one before.
            uint8_t last = before;
            for (size_t i = from; i < seen.size(); ++i) {
                if (seen[i].type == PowerEventChargeAmountUpdate) {
                    EXPECT_NE(seen[i].charge, last) << i;
                    last = seen[i].charge;
                }
            }

            from = seen.size();
            world().unplug_usb();
            ASSERT_TRUE(within_ms(50, [&] { return count(PowerEventUsbConnectionStateUpdate, from); }));
            EXPECT_FALSE(power_is_usb_connected(power));
            tovu_delay_ms(1100);
            EXPECT_LT(info().current_battery, 0);
            EXPECT_FALSE(info().is_full_charged);
        },
        charger_board());
    EXPECT_CORE_PASSED(r);
    EXPECT_NE(r.output.find("Initializing USB PD"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\tVbus present"), std::string::npos);
}

// A change of VBUS that the interrupt does not report (its flag masked) is announced by the
// next poll: the connection event is never lost.
TEST(PowerService, APollAnnouncesAUsbChangeTheInterruptMissed) {
    CoreResult r = run_firmware(
        [] {
            Power* power = start_power();
            tovu_hal_i2c_acquire(&tovu_hal_i2c_handle_1);
            ASSERT_TRUE(bq25798_write_reg_8(&tovu_hal_i2c_handle_1, 0x28, 0xFF));
            tovu_hal_i2c_release(&tovu_hal_i2c_handle_1);
            unsigned pulses = charger().interrupts();
            world().plug_usb(5000, 1500);
            ASSERT_TRUE(within_ms(1100, [] { return count(PowerEventUsbConnectionStateUpdate); }));
            EXPECT_EQ(charger().interrupts(), pulses);
            EXPECT_TRUE(power_is_usb_connected(power));
            tovu_delay_ms(2000);
            EXPECT_EQ(count(PowerEventUsbConnectionStateUpdate), 1u);
        },
        charger_board());
    EXPECT_CORE_PASSED(r);
}

// The percentage event fires only when the stored (filtered) percentage changes: after a step
// of the cell's voltage the filter moves the percentage a little at each poll, and each event
// carries a new value.
TEST(PowerService, ChargeEventsOnlyForANewFilteredPercentage) {
    CoreResult r = run_firmware(
        [] {
            world().set_battery(2000, 0.3, 25);
            start_power();
            tovu_delay_ms(1500);
            size_t from = seen.size();
            uint8_t last = info().charge;
            world().set_state_of_charge(0.6);
            tovu_delay_ms(40000);
            size_t events = 0;
            for (size_t i = from; i < seen.size(); ++i) {
                if (seen[i].type == PowerEventChargeAmountUpdate) {
                    ++events;
                    EXPECT_GT(seen[i].charge, last) << i;
                    last = seen[i].charge;
                }
            }
            EXPECT_GT(events, 3u);
            EXPECT_LT(events, 40u); // not one at every poll
            EXPECT_EQ(last, info().charge);
        },
        charger_board());
    EXPECT_CORE_PASSED(r);
}

// The battery drains: Normal, then Low, then Critical, each with its Stop and Start events.
TEST(PowerService, ADrainingBatteryTurnsLowThenCritical) {
    CoreResult r = run_firmware(
        [] {
            world().set_battery(2000, 0.03, 25); // about 3270 mV
            world().set_system_load_ma(150);
            start_power();
            ASSERT_TRUE(within_ms(5000, [] { return count(PowerEventBatteryLowStart); }));
            EXPECT_EQ(service->battery_state, PowerBatteryStateLow);
            world().set_state_of_charge(0.005);
            ASSERT_TRUE(within_ms(60000, [] { return count(PowerEventBatteryCriticalStart); }));
            std::vector<PowerEventType> states;
            for (const Seen& s : seen) {
                if (s.type <= PowerEventBatteryCriticalStop) {
                    states.push_back(s.type);
                }
            }
            EXPECT_EQ(states, (std::vector<PowerEventType>{
                                  PowerEventBatteryNormalStop, PowerEventBatteryLowStart,
                                  PowerEventBatteryLowStop, PowerEventBatteryCriticalStart}));
        },
        charger_board());
    EXPECT_CORE_PASSED(r);
    EXPECT_NE(r.output.find("Battery state transition: Normal -> Low"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Battery state transition: Low -> Critical"), std::string::npos);
}

// The state machine's thresholds, one step from a given state each.
TEST(PowerBatteryState, Thresholds) {
    struct Case {
        PowerBatteryState from;
        uint32_t mv;
        bool charging;
        PowerBatteryState to;
    };
    static const Case cases[] = {
        {PowerBatteryStateNormal, 3300, false, PowerBatteryStateNormal},
        {PowerBatteryStateNormal, 3299, false, PowerBatteryStateLow},
        {PowerBatteryStateNormal, 3100, false, PowerBatteryStateLow},
        {PowerBatteryStateNormal, 3099, false, PowerBatteryStateCritical},
        {PowerBatteryStateNormal, 2500, true, PowerBatteryStateNormal},
        {PowerBatteryStateLow, 3500, false, PowerBatteryStateLow},
        {PowerBatteryStateLow, 3501, false, PowerBatteryStateNormal},
        {PowerBatteryStateLow, 3100, false, PowerBatteryStateLow},
        {PowerBatteryStateLow, 3099, false, PowerBatteryStateCritical},
        {PowerBatteryStateLow, 3200, true, PowerBatteryStateNormal},
        {PowerBatteryStateCritical, 3300, false, PowerBatteryStateCritical},
        {PowerBatteryStateCritical, 3301, false, PowerBatteryStateLow},
        {PowerBatteryStateCritical, 3500, false, PowerBatteryStateLow},
        {PowerBatteryStateCritical, 3501, false, PowerBatteryStateNormal},
        {PowerBatteryStateCritical, 3000, true, PowerBatteryStateNormal},
    };
    CoreResult r = run_firmware([] {
        Power power = {};
        service = &power;
        power.event_pubsub = tovu_pubsub_alloc();
        tovu_pubsub_subscribe(power.event_pubsub, on_power, nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << power_get_battery_state_name(c.from) << " at "
                                            << c.mv << (c.charging ? " charging" : ""));
            power.battery_state = c.from;
            seen.clear();
            power_battery_state_update(&power, c.mv, c.charging);
            EXPECT_EQ(power.battery_state, c.to);
            std::vector<PowerEventType> want;
            if (c.to != c.from) {
                want = {PowerEventType(2 * c.from + 1), PowerEventType(2 * c.to)};
            }
            std::vector<PowerEventType> got;
            for (const Seen& s : seen) {
                got.push_back(s.type);
            }
            EXPECT_EQ(got, want);
        }
    });
    EXPECT_CORE_PASSED(r);
}

// A charger that does not answer: absent from the start, the service runs on with its
// information unknown; gone for a while, a poll logs it once, keeps the last values and picks
// up again when it answers.
TEST(PowerService, ANackingChargerLeavesTheServiceAlive) {
    CoreResult absent = run_firmware(
        [] {
            charger().set_nack_address(true);
            Power* power = start_power();
            tovu_delay_ms(3500);
            EXPECT_FALSE(info().is_valid);
            EXPECT_FALSE(power_is_battery_ready(power));
            EXPECT_FALSE(power_is_usb_connected(power));
            power_charge_enable(power, false);
            EXPECT_FALSE(info().charge_enabled);
        },
        charger_board());
    EXPECT_CORE_PASSED(absent);
    EXPECT_NE(absent.output.find("Charger is absent"), std::string::npos) << absent.output;

    CoreResult gone = run_firmware(
        [] {
            start_power();
            tovu_delay_ms(1500);
            PowerInfo before = info();
            charger().set_nack_address(true);
            world().set_state_of_charge(0.9);
            tovu_delay_ms(3000);
            PowerInfo during = info();
            EXPECT_TRUE(during.is_valid);
            EXPECT_EQ(during.voltage_battery, before.voltage_battery);
            EXPECT_EQ(during.charge, before.charge);
            charger().set_nack_address(false);
            tovu_delay_ms(1000);
            EXPECT_GT(info().voltage_battery, before.voltage_battery);
        },
        charger_board());
    EXPECT_CORE_PASSED(gone);
    size_t failed = gone.output.find("Charger read failed");
    EXPECT_NE(failed, std::string::npos) << gone.output;
    EXPECT_EQ(gone.output.find("Charger read failed", failed + 1), std::string::npos);
    EXPECT_NE(gone.output.find("Charger answers again"), std::string::npos);
}

// A charger that missed the start (one NACK at boot), or took only part of its configuration,
// is tried again: battery monitoring and USB PD then start as they would have.
TEST(PowerService, AChargerMissedAtTheStartIsTriedAgain) {
    CoreResult late = run_firmware(
        [] {
            world().plug_usb(5000, 1500);
            charger().set_nack_address(true);
            Power* power = start_power();
            tovu_delay_ms(500);
            charger().set_nack_address(false);
            ASSERT_TRUE(within_ms(5000, [] { return info().is_valid; }));
            EXPECT_TRUE(power_is_battery_ready(power));
            EXPECT_TRUE(power_is_usb_connected(power));
            EXPECT_EQ(charger().peek(0x28), 0xFE) << "configured";
            EXPECT_EQ(charger().peek(0x10) & 7, 0) << "its watchdog off";
            ASSERT_TRUE(within_ms(3000, [&] { return power->state.pd_initialized; }));
        },
        charger_board());
    EXPECT_CORE_PASSED(late);
    EXPECT_NE(late.output.find("Charger is absent"), std::string::npos) << late.output;
    EXPECT_NE(late.output.find("Charger is ready"), std::string::npos) << late.output;

    CoreResult refused = run_firmware(
        [] {
            charger().set_refused_register(0x28); // the interrupt masks are not taken
            start_power();
            tovu_delay_ms(1500);
            EXPECT_FALSE(info().is_valid) << "a refused configuration is no charger";
            EXPECT_EQ(charger().peek(0x10) & 7, 0) << "the watchdog was still turned off";
            charger().set_refused_register(-1);
            ASSERT_TRUE(within_ms(5000, [] { return info().is_valid; }));
            EXPECT_EQ(charger().peek(0x28), 0xFE);
        },
        charger_board());
    EXPECT_CORE_PASSED(refused);
    EXPECT_NE(refused.output.find("Charger configuration failed"), std::string::npos)
        << refused.output;

    CoreResult never = run_firmware(
        [] {
            charger().set_nack_address(true);
            start_power();
            tovu_delay_ms(150000); // 1 + 2 + ... + 32 s of waits, then no more tries
        },
        charger_board());
    EXPECT_CORE_PASSED(never);
    EXPECT_EQ(count_of_text(never.output, "Initializing charger"), 1u + POWER_CHARGER_RETRIES);
    EXPECT_NE(never.output.find("Charger is absent, not tried again"), std::string::npos);
}

// The charge and input limits reach the charger's registers; a USB PD contract sets the input
// limit.
TEST(PowerService, LimitsReachTheCharger) {
    CoreResult r = run_firmware(
        [] {
            world().plug_usb(5000, 3000);
            Power* power = start_power();
            power_set_charge_current(power, 1000);
            EXPECT_EQ(charger().peek16(0x03) & 0x1FF, 100);
            power_charge_enable(power, false);
            EXPECT_EQ(charger().peek(0x0F) & 0x20, 0);
            tovu_delay_ms(1100);
            PowerInfo i = info();
            EXPECT_FALSE(i.is_charging);
            EXPECT_FALSE(i.charge_enabled);
            EXPECT_EQ(i.charge_ilim_battery, 1000u);
            power_charge_enable(power, true);
            EXPECT_NE(charger().peek(0x0F) & 0x20, 0);

            power_on_usb_pd_update(power, 9000, 2000);
            PowerPdInfo pd = {};
            power_get_pd_info(power, &pd);
            EXPECT_EQ(pd.voltage_set, 9000u);
            EXPECT_EQ(pd.current_max, 2000u);
            EXPECT_EQ(charger().peek16(0x06) & 0x1FF, 200);
            tovu_delay_ms(1000);
            EXPECT_EQ(info().charge_ilim_usb, 2000u);
        },
        charger_board());
    EXPECT_CORE_PASSED(r);
    EXPECT_NE(r.output.find("USB PD Mode: 9.000V 2.000A"), std::string::npos) << r.output;

    static const dolv::test::HaltCase halts[] = {
        {"charge current above 1500 mA",
         [] {
             power_set_charge_current(start_power(), 1501);
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(halts, charger_board());
}

// Power-off with USB power present is refused and changes nothing; without it the charger opens
// the ship FET and the board goes dark.
TEST(PowerService, PowerOffThroughTheShipFet) {
    CoreResult refused = run_firmware(
        [] {
            world().plug_usb(5000, 1500);
            Power* power = start_power();
            EXPECT_FALSE(power_off(power));
            tovu_delay_ms(500);
            EXPECT_EQ(charger().peek(0x11) & 0x06, 0);
            EXPECT_FALSE(charger().ship_fet_open());
        },
        charger_board());
    EXPECT_CORE_PASSED(refused);

    CoreResult off = run_firmware(
        [] {
            Power* power = start_power();
            charger().set_power_switch_handler(
                [](unsigned mode) { std::printf("charger power switch %u\n", mode); });
            EXPECT_TRUE(power_off(power));
            tovu_delay_ms(1000);
            ADD_FAILURE() << "still running after power-off";
        },
        charger_board());
    EXPECT_EQ(off.exit_code, cpu::kExitPoweredOff) << off.output;
    EXPECT_NE(off.output.find("charger power switch 2"), std::string::npos) << off.output;

    // Ship mode entered on USB power: the board runs on the input until it is unplugged.
    CoreResult later = run_firmware(
        [] {
            world().plug_usb(5000, 1500);
            start_power();
            tovu_hal_i2c_acquire(&tovu_hal_i2c_handle_1);
            bq25798_power_switch(&tovu_hal_i2c_handle_1, Bq25798PowerOff);
            tovu_hal_i2c_release(&tovu_hal_i2c_handle_1);
            tovu_delay_ms(2000);
            EXPECT_TRUE(charger().ship_fet_open());
            std::printf("running on USB power\n");
            world().unplug_usb();
            tovu_delay_ms(1000);
            ADD_FAILURE() << "still running without a supply";
        },
        charger_board());
    EXPECT_EQ(later.exit_code, cpu::kExitPoweredOff) << later.output;
    EXPECT_NE(later.output.find("running on USB power"), std::string::npos) << later.output;
}

// A flat battery with no USB power: its protection cuts it off below the cut-off voltage, and the
// board loses its supply, as on the device.
TEST(PowerService, AFlatBatteryEndsTheSupply) {
    CoreResult r = run_firmware(
        [] {
            world().set_state_of_charge(0.0015);
            start_power();
            std::printf("running on the battery\n");
            tovu_delay_ms(600000);
            ADD_FAILURE() << "still running on a flat battery at "
                          << world().terminal_mv(charger().battery_current_ma()) << " mV";
        },
        charger_board());
    EXPECT_EQ(r.exit_code, cpu::kExitPoweredOff) << r.output;
    EXPECT_NE(r.output.find("running on the battery"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Battery state transition: Normal -> Critical"), std::string::npos);
}

// The reboot modes: the charger's power reset cuts and restores the supply, the others reset
// this chip, jump to its boot loader, or reset only the co-processor and return.
TEST(PowerService, RebootModes) {
    struct Case {
        PowerRebootMode mode;
        int exit_code; // -1: returns
    };
    static const Case cases[] = {
        {PowerRebootHardware, cpu::kExitPowerCycle}, {PowerRebootNormal, cpu::kExitReset},
        {PowerRebootNormalU5, cpu::kExitReset},      {PowerRebootDfuU5, cpu::kExitJump},
        {PowerRebootNormal917, -1},                  {PowerRebootDfu917, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        static PowerRebootMode mode;
        mode = c.mode;
        CoreResult r = run_firmware(
            [] {
                Power* power = start_power();
                charger().set_power_switch_handler(
                    [](unsigned m) { std::printf("charger power switch %u\n", m); });
                uint32_t start = tovu_get_tick();
                power_reboot(power, mode);
                std::printf("returned after %lu ms\n", (unsigned long)(tovu_get_tick() - start));
            },
            charger_board());
        if (c.exit_code < 0) {
            EXPECT_CORE_PASSED(r);
            EXPECT_NE(r.output.find("returned after"), std::string::npos);
            unsigned ms = 0;
            sscanf(r.output.c_str() + r.output.find("returned after"), "returned after %u", &ms);
            EXPECT_GE(ms, c.mode == PowerRebootDfu917 ? 170u : 20u);
        } else {
            EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        }
        EXPECT_EQ(r.output.find("charger power switch 3") != std::string::npos,
                  c.mode == PowerRebootHardware)
            << r.output;
    }

    // A charger that does not carry out the power reset leaves the chip running.
    static const dolv::test::HaltCase halts[] = {
        {"hardware reboot without the charger",
         [] {
             Power* power = start_power();
             charger().set_nack_address(true);
             power_reboot(power, PowerRebootHardware);
         },
         "Should never happen"},
    };
    dolv::test::expect_halts(halts, charger_board());
}

// A hardware reboot as the board sees it: the supply cut and restored, the firmware started
// again on the same board, with the battery and the USB plug as they were.
TEST(PowerService, AHardwareRebootRestartsOnTheSameBattery) {
    std::string dir = board_test::fresh_state_dir();
    CoreResult first = run_firmware(
        [] {
            world().set_battery(1500, 0.42, 31);
            world().plug_usb(5000, 1500);
            power_reboot(start_power(), PowerRebootHardware);
        },
        charger_board(dir));
    EXPECT_EQ(first.exit_code, cpu::kExitPowerCycle) << first.output;

    CoreResult second = run_firmware(
        [] {
            EXPECT_NEAR(world().state_of_charge(), 0.42, 0.001);
            EXPECT_EQ(world().capacity_mah(), 1500);
            EXPECT_NEAR(world().temperature_c(), 31, 0.01);
            Power* power = start_power();
            EXPECT_TRUE(power_is_usb_connected(power));
        },
        charger_board(dir));
    EXPECT_CORE_PASSED(second);

    // A damaged world file stops the board with its name.
    std::FILE* f = std::fopen((dir + "/power_world").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("dolv-power-world 1\nbattery 1 0 5 300000\n", f);
    std::fclose(f);
    CoreResult damaged = run_firmware([] { std::printf("started\n"); }, charger_board(dir));
    EXPECT_EQ(damaged.exit_code, 1) << damaged.output;
    EXPECT_NE(damaged.output.find("power_world"), std::string::npos) << damaged.output;
    EXPECT_EQ(damaged.output.find("started"), std::string::npos) << damaged.output;
}
