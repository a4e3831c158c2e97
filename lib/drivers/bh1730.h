/**
 * @file bh1730.h
 * The BH1730 ambient light sensor on I2C bus 1 (8-bit address 0x52). Every function takes and
 * releases the bus itself: the caller must not hold the handle.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tovu_hal_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BH1730_ADDRESS 0x52
#define BH1730_COMMAND 0x80
#define BH1730_REG_CONTROL 0x00
#define BH1730_REG_TIMING 0x01
#define BH1730_REG_GAIN 0x07
#define BH1730_REG_DATA0 0x14
#define BH1730_REG_DATA1 0x16

/** Power and ADC on, integration of 38 cycles, gain x1; true when all three writes succeeded. */
bool bh1730_init(TovuHalI2cBusHandle* handle);
/** Two bytes from the data register `reg` (low byte first) into `value`. */
bool bh1730_read_raw_data(TovuHalI2cBusHandle* handle, uint16_t* value, uint8_t reg);
bool bh1730_read_raw_data0(TovuHalI2cBusHandle* handle, uint16_t* value);
bool bh1730_read_raw_data1(TovuHalI2cBusHandle* handle, uint16_t* value);
/** Both channels and the lux value they give. */
bool bh1730_read_lux(TovuHalI2cBusHandle* handle, float* lux);

#ifdef __cplusplus
}
#endif
