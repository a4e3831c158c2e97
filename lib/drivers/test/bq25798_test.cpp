// The BQ25798 driver against the charger's model and the power world behind it.

#include "board_chips_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"

#include "bq25798.h"
#include "tovu_hal_clock.h"
#include "tovu_hal_i2c.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;
namespace sim = dolv::sim;

namespace {

FirmwareOptions charger_board() {
    return board_test::board_with_chips();
}

TovuHalI2cBusHandle* const handle = &tovu_hal_i2c_handle_1;

// The bus as the power service holds it.
void start() {
    board_test::init_early();
    tovu_hal_clock_init();
    tovu_hal_i2c_init_early();
    // The driver doesn't take the bus itself, so the scenarios that run to their end release it
    // last.
    tovu_hal_i2c_acquire(handle);
}

sim::Bq25798& charger() {
    return *sim::board_chips()->charger;
}
// The battery, USB supply, load and temperature around the charger. Changing them here shows up in
// the charger's registers, which the driver then reads.
sim::PowerWorld& world() {
    return *sim::board_chips()->power;
}

} // namespace

TEST(Bq25798, IdentifiedAndConfiguredForTheBoard) {
    CoreResult r = run_firmware(
        [] {
            start();
            EXPECT_TRUE(bq25798_init(handle));
            EXPECT_TRUE(bq25798_set_cfg(handle));
            struct Row {
                uint8_t reg, value;
            };
            // Read from the model directly, so an error in the driver's own read path can't hide a
            // wrong write. 0xB4 in register 0x14, for example, is SFET_PRESENT (0x80), EN_IBAT
            // (0x20), IBAT_REG 2 (0x10) and EN_IINDPM (0x04). The 16-bit limits go high byte first
            // in steps of 10 mA, so 0x00 and 50 mean 500 mA.
            const Row rows[] = {
                {0x10, 0x80}, // watchdog off (WD_RST reads back 0), VBUS_BACKUP kept
                {0x28, 0xFE}, // the masks as written, less their reserved bits:
                {0x29, 0xD7}, {0x2A, 0x7F}, {0x2B, 0x1F},
                {0x2E, 0x80}, // ADC on, continuous, 15-bit
                {0x11, 0x00},
                {0x12, 0x10}, // PFM_FWD_DIS
                {0x14, 0xB4}, // EN_EXTILIM off, EN_IBAT and SFET_PRESENT on, the rest kept
                {0x17, 0x72}, {0x18, 0x34},
                {0x06, 0x00}, {0x07, 50}, // input current limit 500 mA
            };
            for (const Row& row : rows) {
                EXPECT_EQ(charger().peek(row.reg), row.value) << "register " << std::hex
                                                              << unsigned(row.reg);
            }
            // PN sits in bits 3 to 5: 0x21 is 4 << 3 with revision 1.
            charger().set_part_information(0x21); // PN 4: another part
            EXPECT_FALSE(bq25798_init(handle));
            tovu_hal_i2c_release(handle);
        },
        charger_board());
    EXPECT_CORE_PASSED(r);
    // The printed ret tells whether the transfer worked, not whether the part matched. It is
    // therefore 1 for PN 4 as well, although bq25798_init returned false.
    EXPECT_NE(r.output.find("ret: 1 pn: 3 rev: 1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("ret: 1 pn: 4 rev: 1"), std::string::npos) << r.output;
}

TEST(Bq25798, LimitsAndResetReachTheirRegisters) {
    CoreResult r = run_firmware(
        [] {
            start();
            // The registers count in tens: 3300 mA is stored as 330, 5000 mA as 500 and 4200 mV as
            // 420. Each value is the highest the driver accepts.
            EXPECT_TRUE(bq25798_set_input_current_limit(handle, 3300));
            EXPECT_EQ(charger().peek16(0x06), 330);
            EXPECT_TRUE(bq25798_set_charge_current_limit(handle, 5000));
            EXPECT_EQ(charger().peek16(0x03), 500);
            EXPECT_TRUE(bq25798_set_charge_voltage_limit(handle, 4200));
            EXPECT_EQ(charger().peek16(0x01), 420);
            EXPECT_TRUE(bq25798_charge_enable(handle, false));
            // EN_CHG is bit 5, so the default 0xA2 becomes 0x82 and the other control bits must
            // survive.
            EXPECT_EQ(charger().peek(0x0F), 0xA2 & ~0x20);
            EXPECT_TRUE(bq25798_reset(handle));
            EXPECT_EQ(charger().peek16(0x03), 100) << "defaults again";
            EXPECT_EQ(charger().peek(0x0F), 0xA2);
            // REG_RST is bit 6 and clears itself, which leaves the default ITERM of 5.
            EXPECT_EQ(charger().peek(0x09), 0x05) << "REG_RST reads back 0";

            // Ship FET: bits 7..3 kept, SDRV_CTRL and SDRV_DLY written. USB power keeps the
            // board running once the FET is open.
            world().plug_usb(5000, 1500);
            // Static because the handler captures nothing and so can't reach an ordinary local
            // variable.
            static unsigned acted = 0;
            charger().set_power_switch_handler([](unsigned mode) { acted = mode; });
            // 0xF8 sets bits 3 to 7 and clears the ship FET fields. Mode 2 in bits 1 and 2 adds
            // 0x04 and SDRV_DLY adds 0x01, giving 0xFD. Any of the upper bits lost by the driver's
            // write would show.
            ASSERT_TRUE(bq25798_write_reg_8(handle, 0x11, 0xF8));
            EXPECT_TRUE(bq25798_power_switch(handle, Bq25798PowerOff));
            EXPECT_EQ(charger().peek(0x11), 0xFD);
            EXPECT_EQ(acted, 2u) << "ship mode at once (no delay)";
            tovu_hal_i2c_release(handle);
        },
        charger_board());
    EXPECT_CORE_PASSED(r);
}

TEST(Bq25798, LimitsAboveTheirMaximumHalt) {
    // Each value is one step past the last accepted one, and mode 4 follows Bq25798PowerReset (3).
    // Every case calls start() itself and releases nothing, since the halt ends it.
    static const dolv::test::HaltCase cases[] = {
        {"input 3301 mA", [] { start(); bq25798_set_input_current_limit(handle, 3301); },
         "tovu_assert failed"},
        {"charge 5001 mA", [] { start(); bq25798_set_charge_current_limit(handle, 5001); },
         "tovu_assert failed"},
        {"charge 4201 mV", [] { start(); bq25798_set_charge_voltage_limit(handle, 4201); },
         "tovu_assert failed"},
        {"power switch mode 4",
         [] { start(); bq25798_power_switch(handle, (Bq25798PowerSwitch)4); },
         "tovu_assert failed"},
        {"null output", [] { start(); bq25798_get_charger_irq_flags(handle, nullptr); },
         "tovu_assert failed"},
    };
    dolv::test::expect_halts(cases, charger_board());
}

// Known battery and USB states: the values as the registers carry them, decoded.
TEST(Bq25798, AdcValuesDecodedForKnownStates) {
    CoreResult r = run_firmware(
        [] {
            start();
            // ASSERT_TRUE returns from the lambda on failure, which skips the rest of the
            // scenario. It guards the steps that later checks depend on.
            ASSERT_TRUE(bq25798_set_cfg(handle));
            world().set_battery(2000, 0.6, 25); // 3870 mV open circuit
            world().set_system_load_ma(150);

            Bq25798AdcValues v = {};
            ASSERT_TRUE(bq25798_get_adc_values(handle, &v));
            EXPECT_EQ(v.bat_i, -150) << "discharging into the system: negative";
            EXPECT_EQ(v.usb_v, 0);
            EXPECT_EQ(v.usb_i, 0);
            // 150 mA through the battery's 0.08 ohm drops 12 mV, so about 3858 mV is expected.
            EXPECT_NEAR(v.bat_v, 3870 - 150 * 0.08, 1.5);
            // Without USB the system runs from the battery, so both voltages agree.
            EXPECT_NEAR(v.sys_v, v.bat_v, 1.0);
            EXPECT_NEAR(v.temp_bat_pct, 58.9, 0.1); // 10 k NTC at 25 degrees in its divider
            // The model's die is 5 degrees warmer than the temperature set: 25 gives 30 here, and
            // -6 gives -1 further down.
            EXPECT_FLOAT_EQ(v.temp_charger, 30.0f);

            world().plug_usb(5000, 1500);
            ASSERT_TRUE(bq25798_set_charge_current_limit(handle, 1000));
            // bq25798_set_cfg left the input at 500 mA, which is 2.5 W at 5 V. Charging with 1000
            // mA at about 3.95 V takes nearly 4 W, so without this line the input limit would hold
            // the charge current down.
            ASSERT_TRUE(bq25798_set_input_current_limit(handle, 1500));
            ASSERT_TRUE(bq25798_get_adc_values(handle, &v));
            EXPECT_EQ(v.usb_v, 5000);
            EXPECT_EQ(v.bat_i, 1000) << "fast charge at ICHG";
            // Battery and system together draw about 4.5 W, or some 0.91 A from 5 V before losses.
            // Staying under 1500 mA shows that the input limit isn't what sets the current.
            EXPECT_GT(v.usb_i, 900);
            EXPECT_LT(v.usb_i, 1500);
            EXPECT_NEAR(v.bat_v, 3870 + 1000 * 0.08, 2.0);

            // A die below zero: the register's two's complement (0xFFFE) is -1 degree.
            world().unplug_usb();
            world().set_temperature_c(-6);
            ASSERT_TRUE(bq25798_get_adc_values(handle, &v));
            // One step is half a degree, and 0xFFFE is -2 as a signed number, hence -1. Taken as
            // unsigned it would come out near 32767 degrees.
            EXPECT_EQ(charger().peek16(0x41), 0xFFFE);
            EXPECT_FLOAT_EQ(v.temp_charger, -1.0f);
            tovu_hal_i2c_release(handle);
        },
        charger_board());
    EXPECT_CORE_PASSED(r);
}

TEST(Bq25798, FlagsAreReadOnceAndCleared) {
    CoreResult r = run_firmware(
        [] {
            start();
            ASSERT_TRUE(bq25798_set_cfg(handle));
            uint32_t flags = 0;
            ASSERT_TRUE(bq25798_get_charger_irq_flags(handle, &flags)); // what power-on left
            ASSERT_TRUE(bq25798_get_charger_irq_flags(handle, &flags));
            EXPECT_EQ(flags, 0u) << "cleared by the first read";

            // The count is taken before plugging in, so the check sees just this event: several
            // flags are set at once, yet INT pulses a single time.
            unsigned pulses = charger().interrupts();
            world().plug_usb(5000, 1500);
            EXPECT_EQ(charger().interrupts(), pulses + 1) << "VBUS present is not masked";
            EXPECT_FALSE(dolv::sim::pin_level(dolv::sim::pin('C', 0))) << "INT low";
            ASSERT_TRUE(bq25798_get_charger_irq_flags(handle, &flags));
            // A mask holds back the interrupt, not the flag. Mask byte 0xFE lets through just VBUS
            // present, yet power good, bit 3 of the same register, must still read as set.
            EXPECT_TRUE(flags & Bq25798ChargerFlagVbusPresent);
            EXPECT_TRUE(flags & Bq25798ChargerFlagPowerGood);
            EXPECT_TRUE(flags & Bq25798ChargerFlagVbusStatus);
            EXPECT_TRUE(flags & Bq25798ChargerFlagChargeStatus);
            ASSERT_TRUE(bq25798_get_charger_irq_flags(handle, &flags));
            EXPECT_EQ(flags, 0u);

            // Unlike the flags just cleared, the status shows the present state and can be read
            // again and again.
            Bq25798ChargerStatus status = {};
            ASSERT_TRUE(bq25798_get_charger_status(handle, &status));
            EXPECT_TRUE(status.vbus_present);
            EXPECT_TRUE(status.power_good);
            // Both fields share the second status byte: vbus_stat 3 from bit 1 gives 0x06 and
            // chg_stat 3 from bit 5 gives 0x60.
            EXPECT_EQ(status.vbus_stat, Bq25798ChargerStatusVbusStatDcp);
            EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatFast);
            EXPECT_TRUE(status.vbat_present_stat);
            tovu_hal_i2c_release(handle);
        },
        charger_board());
    EXPECT_CORE_PASSED(r);
}

// The charger as strict as its data sheet: limits clamped to their fields' ranges, reserved
// bits and read-only registers untouched, and an input above the over-voltage threshold left
// unused, with its fault bit and flag.
TEST(Bq25798, FieldRangesReservedBitsAndOverVoltage) {
    CoreResult r = run_firmware(
        [] {
            start();
            struct Write16 {
                uint8_t reg;
                uint16_t value, reads;
            };
            // Values are in register steps of 10 mA or 10 mV, so 10 reads as 100 mA. For 0xFFFF
            // the nine bits of the field leave 511, which is then clamped to 500.
            const Write16 limits[] = {
                {0x06, 0, 10},      // IINDPM: at least 100 mA
                {0x06, 400, 330},   // at most 3.3 A
                {0x01, 0, 300},     // VREG: at least 3 V
                {0x03, 0, 5},       // ICHG: at least 50 mA
                {0x03, 0xFFFF, 500},// reserved bits dropped, then at most 5 A
            };
            for (const Write16& w : limits) {
                SCOPED_TRACE(testing::Message() << std::hex << unsigned(w.reg) << " " << w.value);
                // The plain register write goes round the driver's own checks: 400 steps are 4000
                // mA, at which bq25798_set_input_current_limit would halt before reaching the
                // charger.
                ASSERT_TRUE(bq25798_write_reg_16(handle, w.reg, w.value));
                EXPECT_EQ(charger().peek16(w.reg), w.reads);
            }
            struct Write8 {
                uint8_t reg, value, reads;
            };
            // 0xFF cut to six bits is 63, above the field's maximum of 54 (0x36). 0xBF loses its
            // two lowest bits and becomes 0xBC. The last row takes the status as it stands before
            // the writes and expects it back unchanged.
            const Write8 bytes[] = {
                {0x00, 0xFF, 0x36}, // VSYSMIN: 6 bits, at most 16 V
                {0x2E, 0xBF, 0xBC}, // ADC control (continuous): bits 1:0 reserved
                {0x14, 0xFF, 0xBF}, // bit 6 reserved
                {0x19, 0x55, 0x00}, // ICO_ILIM is read-only
                {0x1B, 0xFF, charger().peek(0x1B)}, // status is read-only
            };
            for (const Write8& w : bytes) {
                SCOPED_TRACE(testing::Message() << std::hex << unsigned(w.reg));
                ASSERT_TRUE(bq25798_write_reg_8(handle, w.reg, w.value));
                EXPECT_EQ(charger().peek(w.reg), w.reads);
            }

            // Undoes the extreme settings written above, so the over-voltage checks start from the
            // defaults.
            ASSERT_TRUE(bq25798_reset(handle));
            world().plug_usb(12000, 3000);
            Bq25798ChargerFault fault = {};
            Bq25798ChargerStatus status = {};
            ASSERT_TRUE(bq25798_get_charger_fault(handle, &fault));
            EXPECT_FALSE(fault.vac1_ovp) << "12 V is below the 26 V threshold";
            ASSERT_TRUE(bq25798_get_charger_status(handle, &status));
            EXPECT_TRUE(status.power_good);
            uint32_t flags = 0;
            ASSERT_TRUE(bq25798_get_charger_irq_flags(handle, &flags)); // clears them
            unsigned pulses = charger().interrupts();
            // Sets both VAC_OVP bits and keeps the rest of the register. The supply stays at 12 V
            // throughout; lowering the threshold from 26 V to 7 V is what turns it into a fault.
            ASSERT_TRUE(bq25798_write_reg_8(handle, 0x10, uint8_t(charger().peek(0x10) | 0x30)));
            ASSERT_TRUE(bq25798_get_charger_fault(handle, &fault));
            EXPECT_TRUE(fault.vac1_ovp) << "12 V above the 7 V threshold";
            EXPECT_FALSE(fault.vbus_ovp);
            ASSERT_TRUE(bq25798_get_charger_status(handle, &status));
            // The input is still there but no longer usable: vbus_present stays set while
            // power_good drops and charging stops.
            EXPECT_TRUE(status.vbus_present);
            EXPECT_FALSE(status.power_good);
            EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatNot);
            EXPECT_LT(charger().battery_current_ma(), 0) << "the battery supplies the system";
            // Read from the model, since the driver's flag word covers registers 0x22 to 0x25 and
            // ends before this one.
            EXPECT_NE(charger().peek(0x26) & 0x01, 0) << "VAC1_OVP_FLAG";
            EXPECT_GT(charger().interrupts(), pulses) << "the fault interrupts";

            // Puts the input threshold back to 26 V, so that 25 V trips the VBUS limit alone.
            ASSERT_TRUE(bq25798_reset(handle));
            world().plug_usb(25000, 3000);
            ASSERT_TRUE(bq25798_get_charger_fault(handle, &fault));
            EXPECT_TRUE(fault.vbus_ovp) << "25 V above VBUS's 22.5 V";
            world().plug_usb(5000, 3000);
            ASSERT_TRUE(bq25798_get_charger_fault(handle, &fault));
            // The fault bits follow the voltage and clear by themselves once it is back in range,
            // without a reset.
            EXPECT_FALSE(fault.vbus_ovp);
            EXPECT_FALSE(fault.vac1_ovp);
            tovu_hal_i2c_release(handle);
        },
        charger_board());
    EXPECT_CORE_PASSED(r);
}

TEST(Bq25798, ANackingChargerFailsEveryOperation) {
    CoreResult r = run_firmware(
        [] {
            start();
            // The bus still works; just the charger's address goes unanswered, so each operation
            // has to fail on its own transfer.
            charger().set_nack_address(true);
            EXPECT_FALSE(bq25798_init(handle));
            EXPECT_FALSE(bq25798_reset(handle));
            EXPECT_FALSE(bq25798_set_cfg(handle));
            EXPECT_FALSE(bq25798_adc_enable(handle, true));
            Bq25798ChargerStatus status = {};
            EXPECT_FALSE(bq25798_get_charger_status(handle, &status));
            Bq25798ChargerFault fault = {};
            EXPECT_FALSE(bq25798_get_charger_fault(handle, &fault));
            // Starts as a non-zero pattern, so the 0 checked below must have been written by the
            // failed call.
            uint32_t flags = 0xDEADBEEF;
            EXPECT_FALSE(bq25798_get_charger_irq_flags(handle, &flags));
            EXPECT_EQ(flags, 0u) << "no stale word handed out";
            Bq25798AdcValues adc = {};
            EXPECT_FALSE(bq25798_get_adc_values(handle, &adc));
            EXPECT_FALSE(bq25798_set_input_current_limit(handle, 500));
            EXPECT_FALSE(bq25798_set_charge_current_limit(handle, 1000));
            EXPECT_FALSE(bq25798_set_charge_voltage_limit(handle, 4200));
            EXPECT_FALSE(bq25798_charge_enable(handle, true));
            EXPECT_FALSE(bq25798_power_switch(handle, Bq25798PowerReset));
            tovu_hal_i2c_release(handle);
        },
        charger_board());
    EXPECT_CORE_PASSED(r);
    // With nothing read, the printed part number and revision must be zeros and not leftover
    // bytes.
    EXPECT_NE(r.output.find("ret: 0 pn: 0 rev: 0"), std::string::npos) << r.output;
}

// Virtual time charges the battery: fast charge, taper, then termination.
TEST(Bq25798, ChargesThroughItsStatesOnVirtualTime) {
    // Hours of the battery's virtual time: more host time than a short scenario needs, as the
    // sanitizer build on a loaded machine takes tens of seconds for it.
    FirmwareOptions hours_of_charging = charger_board();
    hours_of_charging.core.timeout_seconds = 110; // within the test runner's 120 s
    CoreResult r = run_firmware(
        [] {
            start();
            ASSERT_TRUE(bq25798_set_cfg(handle));
            world().set_battery(1000, 0.3, 25);
            world().set_system_load_ma(100);
            // Raised from the 500 mA of bq25798_set_cfg, so that the input can carry the 1000 mA
            // charge and the system load together.
            ASSERT_TRUE(bq25798_set_input_current_limit(handle, 2000));
            ASSERT_TRUE(bq25798_set_charge_current_limit(handle, 1000));
            world().plug_usb(5000, 2000);
            // One bit for each charge state met: fast charge (3) sets 0x08 and taper (4) sets
            // 0x10. Short states between two polls can be missed, so just these two are required.
            unsigned seen = 0;
            Bq25798ChargerStatus status = {};
            // Ends at termination (7) or after 300 polls, five virtual hours, so a charge that
            // never finishes fails the check below and doesn't loop forever.
            for (int minute = 0; minute < 300 && status.chg_stat != 7; ++minute) {
                // The bus is free during the minute's wait and taken again before the read, which
                // needs it held.
                tovu_hal_i2c_release(handle);
                tovu_delay_ms(60'000);
                tovu_hal_i2c_acquire(handle);
                ASSERT_TRUE(bq25798_get_charger_status(handle, &status));
                seen |= 1u << status.chg_stat;
            }
            // Also tells the two ways out of the loop apart: running out of minutes leaves another
            // state here.
            EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatTermination);
            EXPECT_TRUE(seen & (1u << Bq25798ChargerStatusChargeStatFast));
            EXPECT_TRUE(seen & (1u << Bq25798ChargerStatusChargeStatTaper));
            EXPECT_GT(world().state_of_charge(), 0.95);
            tovu_hal_i2c_release(handle);
        },
        hours_of_charging);
    EXPECT_CORE_PASSED(r);
}
