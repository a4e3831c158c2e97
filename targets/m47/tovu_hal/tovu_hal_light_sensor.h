/**
 * @file tovu_hal_light_sensor.h
 * The ambient light sensor (BH1730) through the hardware layer's naming. The operations take
 * and release the I2C handle themselves: the caller must not hold it.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tovu_hal_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    TovuHalLightSensorLightWavelength600nm = 0, /**< visible and infrared (DATA0) */
    TovuHalLightSensorLightWavelength840nm = 1, /**< infrared (DATA1) */
} TovuHalLightSensorLightWavelength;

bool tovu_hal_light_sensor_init(TovuHalI2cBusHandle* handle);
/** Raw counts of one channel; another wavelength value gives false without bus traffic. */
bool tovu_hal_light_sensor_read_raw(TovuHalI2cBusHandle* handle,
                                    TovuHalLightSensorLightWavelength wavelength, uint16_t* value);
bool tovu_hal_light_sensor_read_lux(TovuHalI2cBusHandle* handle, float* lux);

#ifdef __cplusplus
}
#endif
