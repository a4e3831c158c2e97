/*
 * Sets up a light sensor over I2C and turns its two channel counts into lux. bh1730_init has to
 * succeed first, because the conversion assumes the gain and integration time it writes. Each
 * transfer is bracketed by acquiring and releasing the bus, on failure too.
 */
#include "bh1730.h"

#include "tovu/core/check.h"

namespace {

constexpr uint32_t kTimeoutMs = 50;
constexpr uint8_t kControlPowerAdc = 0x03;
// The cycle count is 256 - 0xDA = 38; a change here needs a matching kIntegrationMs.
constexpr uint8_t kTiming38Cycles = 0xDA;
constexpr uint8_t kGainX1 = 0x00;
// The integration time of TIMING 0xDA in milliseconds: 2.8 us x 964 x 38.
constexpr float kIntegrationMs = 102.5696f;

} // namespace

bool bh1730_init(TovuHalI2cBusHandle* handle) {
    tovu_hal_i2c_acquire(handle);
    // The chain stops at the first failed write, so false can mean a partly configured sensor.
    bool ok = tovu_hal_i2c_write_reg_8(handle, BH1730_ADDRESS, BH1730_COMMAND | BH1730_REG_CONTROL,
                                       kControlPowerAdc, kTimeoutMs) &&
              tovu_hal_i2c_write_reg_8(handle, BH1730_ADDRESS, BH1730_COMMAND | BH1730_REG_TIMING,
                                       kTiming38Cycles, kTimeoutMs) &&
              tovu_hal_i2c_write_reg_8(handle, BH1730_ADDRESS, BH1730_COMMAND | BH1730_REG_GAIN,
                                       kGainX1, kTimeoutMs);
    tovu_hal_i2c_release(handle);
    return ok;
}

bool bh1730_read_raw_data(TovuHalI2cBusHandle* handle, uint16_t* value, uint8_t reg) {
    tovu_check(handle != NULL);
    tovu_check(value != NULL);
    uint8_t data[2];
    tovu_hal_i2c_acquire(handle);
    bool ok = tovu_hal_i2c_read_mem(handle, BH1730_ADDRESS, BH1730_COMMAND | reg, data,
                                    sizeof(data), kTimeoutMs);
    tovu_hal_i2c_release(handle);
    // Low byte first: 0x34, 0x12 gives 0x1234. On failure the caller's value stays as it was.
    if (ok) {
        *value = (uint16_t)(data[0] + 256U * data[1]);
    }
    return ok;
}

bool bh1730_read_raw_data0(TovuHalI2cBusHandle* handle, uint16_t* value) {
    return bh1730_read_raw_data(handle, value, BH1730_REG_DATA0);
}

bool bh1730_read_raw_data1(TovuHalI2cBusHandle* handle, uint16_t* value) {
    return bh1730_read_raw_data(handle, value, BH1730_REG_DATA1);
}

// The lux value of raw counts at gain 1 and the integration time that bh1730_init sets.
static float bh1730_lux_from_raw(uint16_t data0, uint16_t data1) {
    // Guards the division below.
    if (data0 == 0) {
        return 0.0f;
    }
    float d0 = data0;
    float d1 = data1;
    float ratio = d1 / d0;
    float lux;
    // The channel ratio selects the coefficients. Counts of 1000 and 200 give 0.2, so 1290 - 546.6
    // = 743.4, which the last line scales to about 743.6. From 2.13 upwards the result is 0.
    if (ratio < 0.26f) {
        lux = 1.29f * d0 - 2.733f * d1;
    } else if (ratio < 0.55f) {
        lux = 0.795f * d0 - 0.859f * d1;
    } else if (ratio < 1.09f) {
        lux = 0.51f * d0 - 0.345f * d1;
    } else if (ratio < 2.13f) {
        lux = 0.276f * d0 - 0.13f * d1;
    } else {
        return 0.0f;
    }
    return lux * 102.6f / kIntegrationMs;
}

bool bh1730_read_lux(TovuHalI2cBusHandle* handle, float* lux) {
    tovu_check(handle != NULL);
    tovu_check(lux != NULL);
    uint8_t data[4];
    tovu_hal_i2c_acquire(handle);
    // One transfer of four bytes runs from DATA0 (0x14) on into DATA1 (0x16), so both counts come
    // from the same read.
    bool ok = tovu_hal_i2c_read_mem(handle, BH1730_ADDRESS, BH1730_COMMAND | BH1730_REG_DATA0,
                                    data, sizeof(data), kTimeoutMs);
    tovu_hal_i2c_release(handle);
    if (!ok) {
        return false;
    }
    *lux = bh1730_lux_from_raw((uint16_t)(data[0] + 256U * data[1]),
                               (uint16_t)(data[2] + 256U * data[3]));
    return true;
}
