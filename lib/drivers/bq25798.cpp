/*
 * Drives a battery charger through its I2C registers: identification, configuration, status,
 * measurements and limits. Each operation goes through the small read and write helpers, and none
 * of them acquires the bus, so that is left to the caller. Single bits are changed by reading a
 * register, editing it through a bit-field view and writing it back; registers whose whole content
 * is known are written without a read. Failures are reported through the bool result.
 */
#include "bq25798.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"

#include <string.h>

#define TAG "bq25798"

namespace {

constexpr uint32_t kTimeoutMs = 50;
constexpr uint8_t kRegChargeVoltage = 0x01;
constexpr uint8_t kRegChargeCurrent = 0x03;
constexpr uint8_t kRegInputCurrent = 0x06;
constexpr uint8_t kRegTermination = 0x09;
constexpr uint8_t kRegControl0 = 0x0F;
constexpr uint8_t kRegControl1 = 0x10;
constexpr uint8_t kRegControl2 = 0x11;
constexpr uint8_t kRegControl3 = 0x12;
constexpr uint8_t kRegControl5 = 0x14;
constexpr uint8_t kRegNtc0 = 0x17;
constexpr uint8_t kRegNtc1 = 0x18;
constexpr uint8_t kRegStatus0 = 0x1B;
constexpr uint8_t kRegFault0 = 0x20;
constexpr uint8_t kRegFlag0 = 0x22;
constexpr uint8_t kRegMask0 = 0x28;
constexpr uint8_t kRegAdcControl = 0x2E;
constexpr uint8_t kRegIbusAdc = 0x31;
constexpr uint8_t kRegVbatAdc = 0x3B;
constexpr uint8_t kRegPartInformation = 0x48;
constexpr uint8_t kPartNumber = 3;

// Copies the byte into a bit-field struct instead of casting pointers, which avoids aliasing
// trouble. The assertion rejects a view that is not exactly one register wide.
template <typename View>
View view_of(uint8_t value) {
    static_assert(sizeof(View) == 1);
    View v;
    memcpy(&v, &value, 1);
    return v;
}

template <typename View>
uint8_t value_of(const View& v) {
    uint8_t value;
    memcpy(&value, &v, 1);
    return value;
}

// The charger's 16-bit values arrive high byte first: 0x01, 0xF4 is 500.
uint16_t be16(const uint8_t* p) {
    return (uint16_t)((p[0] << 8) | p[1]);
}

} // namespace

bool bq25798_read_mem(TovuHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t len) {
    tovu_assert(handle != NULL);
    tovu_assert(data != NULL);
    return tovu_hal_i2c_read_mem(handle, BQ25798_ADDRESS, reg, data, len, kTimeoutMs);
}

bool bq25798_read_reg_8(TovuHalI2cBusHandle* handle, uint8_t reg, uint8_t* data) {
    tovu_assert(handle != NULL);
    tovu_assert(data != NULL);
    return tovu_hal_i2c_read_reg_8(handle, BQ25798_ADDRESS, reg, data, kTimeoutMs);
}

bool bq25798_write_reg_8(TovuHalI2cBusHandle* handle, uint8_t reg, uint8_t data) {
    tovu_assert(handle != NULL);
    return tovu_hal_i2c_write_reg_8(handle, BQ25798_ADDRESS, reg, data, kTimeoutMs);
}

bool bq25798_write_reg_16(TovuHalI2cBusHandle* handle, uint8_t reg, uint16_t data) {
    tovu_assert(handle != NULL);
    return tovu_hal_i2c_write_reg_16(handle, BQ25798_ADDRESS, reg, data, kTimeoutMs);
}

// Checks the identity and changes nothing in the charger. After a failed read the view is built
// from 0, so the log line shows part number 0 beside ret 0.
bool bq25798_init(TovuHalI2cBusHandle* handle) {
    uint8_t raw = 0;
    bool ret = bq25798_read_reg_8(handle, kRegPartInformation, &raw);
    Bq25798Reg48PartInformation part = view_of<Bq25798Reg48PartInformation>(ret ? raw : 0);
    TOVU_LOG_I(TAG, "ret: %u pn: %u rev: %u", (unsigned)ret, (unsigned)part.PN,
               (unsigned)part.DEV_REV);
    return ret && part.PN == kPartNumber;
}

bool bq25798_reset(TovuHalI2cBusHandle* handle) {
    // Starts from zero without a read, so the other fields of this register are written as 0 along
    // with the reset bit.
    Bq25798Reg09TerminationControl reg = {};
    reg.REG_RST = 1;
    return bq25798_write_reg_8(handle, kRegTermination, value_of(reg));
}

bool bq25798_set_cfg(TovuHalI2cBusHandle* handle) {
    // Every step runs even when an earlier one failed; the result says whether all of them
    // reached the charger. A read-modify-write whose read failed writes nothing.
    bool ok = true;
    uint8_t raw = 0;

    if (bq25798_read_reg_8(handle, kRegControl1, &raw)) {
        Bq25798Reg10ChargerControl1 c1 = view_of<Bq25798Reg10ChargerControl1>(raw);
        c1.WD_RST = 1;
        c1.WATCHDOG = 0;
        // The write stands left of && on purpose: with ok first, an earlier failure would skip it.
        // The same holds for the steps below.
        ok = bq25798_write_reg_8(handle, kRegControl1, value_of(c1)) && ok;
    } else {
        ok = false;
    }

    // The four mask registers follow each other from 0x28 to 0x2B. A set bit silences its source,
    // so 0xFE leaves just bit 0 of the first one active.
    ok = bq25798_write_reg_8(handle, kRegMask0, 0xFE) && ok; // only VBUS-present changes
    ok = bq25798_write_reg_8(handle, kRegMask0 + 1, 0xFF) && ok;
    ok = bq25798_write_reg_8(handle, kRegMask0 + 2, 0xFF) && ok;
    ok = bq25798_write_reg_8(handle, kRegMask0 + 3, 0xFF) && ok;
    ok = bq25798_write_reg_8(handle, kRegAdcControl, 0x80) && ok;
    // Clears the whole register, including the SDRV_CTRL field, so a mode chosen earlier with
    // bq25798_power_switch is lost when the configuration runs again.
    ok = bq25798_write_reg_8(handle, kRegControl2, 0x00) && ok;

    if (bq25798_read_reg_8(handle, kRegControl3, &raw)) {
        Bq25798Reg12ChargerControl3 c3 = view_of<Bq25798Reg12ChargerControl3>(raw);
        c3.PFM_FWD_DIS = 1;
        ok = bq25798_write_reg_8(handle, kRegControl3, value_of(c3)) && ok;
    } else {
        ok = false;
    }

    if (bq25798_read_reg_8(handle, kRegControl5, &raw)) {
        Bq25798Reg14ChargerControl5 c5 = view_of<Bq25798Reg14ChargerControl5>(raw);
        c5.EN_EXTILIM = 0;
        c5.EN_IBAT = 1;
        c5.SFET_PRESENT = 1;
        ok = bq25798_write_reg_8(handle, kRegControl5, value_of(c5)) && ok;
    } else {
        ok = false;
    }

    // Both NTC registers are built from zero and replaced whole; a field not named here becomes 0
    // whatever the charger held before.
    Bq25798Reg17NtcControl0 ntc0 = {};
    ntc0.JEITA_VSET = 3;
    ntc0.JEITA_ISETH = 2;
    ntc0.JEITA_ISETC = 1;
    ok = bq25798_write_reg_8(handle, kRegNtc0, value_of(ntc0)) && ok;
    Bq25798Reg18NtcControl1 ntc1 = {};
    ntc1.TS_COOL = 0;
    ntc1.TS_WARM = 3;
    ntc1.BHOT = 1;
    ntc1.BCOLD = 0;
    ntc1.TS_IGNORE = 0;
    ok = bq25798_write_reg_8(handle, kRegNtc1, value_of(ntc1)) && ok;

    // Leaves the input limit at 500 mA; a caller that wants another value must set it after this
    // function.
    ok = bq25798_set_input_current_limit(handle, 500) && ok;
    return ok;
}

// Replaces the whole ADC control register, so any other setting in it goes to 0 with each call.
bool bq25798_adc_enable(TovuHalI2cBusHandle* handle, bool enabled) {
    Bq25798Reg2EADCControl adc = {};
    adc.ADC_EN = enabled ? 1 : 0;
    return bq25798_write_reg_8(handle, kRegAdcControl, value_of(adc));
}

bool bq25798_get_charger_status(TovuHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    tovu_assert(status != NULL);
    // One read fills the array from consecutive registers starting at 0x1B, so its bytes must stay
    // in register order.
    return bq25798_read_mem(handle, kRegStatus0, status->data, sizeof(status->data));
}

bool bq25798_get_charger_fault(TovuHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    tovu_assert(fault != NULL);
    return bq25798_read_mem(handle, kRegFault0, fault->data, sizeof(fault->data));
}

bool bq25798_get_charger_irq_flags(TovuHalI2cBusHandle* handle, uint32_t* flags) {
    tovu_assert(flags != NULL);
    // Register 0x22 becomes the lowest byte and 0x25 the highest: bit 0 of register 0x23 is bit 8
    // of the word.
    uint8_t data[4] = {0, 0, 0, 0};
    if (!bq25798_read_mem(handle, kRegFlag0, data, sizeof(data))) {
        *flags = 0; // nothing was read: no flag word to hand out
        return false;
    }
    *flags = (uint32_t)data[0] | ((uint32_t)data[1] << 8) | ((uint32_t)data[2] << 16) |
             ((uint32_t)data[3] << 24);
    return true;
}

// Uses two block reads, 0x31 to 0x36 and 0x3B to 0x42, passing over the registers between them. If
// the second fails, the first three fields are already new and the rest are not, so the values
// count only when the result is true.
bool bq25798_get_adc_values(TovuHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    tovu_assert(values != NULL);
    uint8_t a[6];
    if (!bq25798_read_mem(handle, kRegIbusAdc, a, sizeof(a))) {
        return false;
    }
    values->usb_i = be16(&a[0]);
    // The battery current is signed: 0xFFFF is -1, not 65535.
    values->bat_i = (int16_t)be16(&a[2]);
    values->usb_v = be16(&a[4]);
    uint8_t b[8];
    if (!bq25798_read_mem(handle, kRegVbatAdc, b, sizeof(b))) {
        return false;
    }
    values->bat_v = be16(&b[0]);
    values->sys_v = be16(&b[2]);
    // A raw 512 gives about 50 percent. The charger temperature below is signed in half degrees,
    // so 0xFFF6 (-10) is -5.0.
    values->temp_bat_pct = (float)be16(&b[4]) * 0.0976563f;
    values->temp_charger = (float)(int16_t)be16(&b[6]) * 0.5f;
    return true;
}

// The register counts in steps of 10 mA and the division rounds down: 500 and 509 both give 50.
bool bq25798_set_input_current_limit(TovuHalI2cBusHandle* handle, uint32_t value_ma) {
    tovu_assert(value_ma <= 3300);
    return bq25798_write_reg_16(handle, kRegInputCurrent, (uint16_t)(value_ma / 10));
}

bool bq25798_set_charge_current_limit(TovuHalI2cBusHandle* handle, uint32_t value_ma) {
    tovu_assert(value_ma <= 5000);
    // The largest accepted value gives 500, which fits the nine bits of the mask, so nothing is
    // cut within the asserted range.
    return bq25798_write_reg_16(handle, kRegChargeCurrent, (uint16_t)((value_ma / 10) & 0x1FF));
}

bool bq25798_set_charge_voltage_limit(TovuHalI2cBusHandle* handle, uint32_t value_mv) {
    tovu_assert(value_mv <= 4200);
    // Steps of 10 mV: 4200 becomes 420, well inside the eleven bits kept.
    return bq25798_write_reg_16(handle, kRegChargeVoltage, (uint16_t)((value_mv / 10) & 0x7FF));
}

bool bq25798_charge_enable(TovuHalI2cBusHandle* handle, bool enabled) {
    uint8_t raw = 0;
    if (!bq25798_read_reg_8(handle, kRegControl0, &raw)) {
        return false; // writing back an unread register would change the charger blindly
    }
    Bq25798Reg0FChargerControl0 c0 = view_of<Bq25798Reg0FChargerControl0>(raw);
    c0.EN_CHG = enabled ? 1 : 0;
    return bq25798_write_reg_8(handle, kRegControl0, value_of(c0));
}

bool bq25798_power_switch(TovuHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    // The cast turns a negative value into a large one, so this single comparison rejects both
    // ends.
    tovu_assert((unsigned)mode <= 3);
    uint8_t raw = 0;
    if (!bq25798_read_reg_8(handle, kRegControl2, &raw)) {
        return false;
    }
    Bq25798Reg11ChargerControl2 c2 = view_of<Bq25798Reg11ChargerControl2>(raw);
    // Set together with the mode in one write; the remaining bits keep what was just read.
    c2.SDRV_DLY = 1;
    c2.SDRV_CTRL = (uint8_t)mode;
    return bq25798_write_reg_8(handle, kRegControl2, value_of(c2));
}
