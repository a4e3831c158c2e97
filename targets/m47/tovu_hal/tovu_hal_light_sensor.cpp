/*
 * Forwards each light sensor call to the BH1730 driver with the caller's handle and returns the
 * driver's result, the wavelength choosing which raw channel is read.
 */
#include "tovu_hal_light_sensor.h"

#include "bh1730.h"

bool tovu_hal_light_sensor_init(TovuHalI2cBusHandle* handle) {
    return bh1730_init(handle);
}

bool tovu_hal_light_sensor_read_raw(TovuHalI2cBusHandle* handle,
                                    TovuHalLightSensorLightWavelength wavelength, uint16_t* value) {
    switch (wavelength) {
        case TovuHalLightSensorLightWavelength600nm:
            return bh1730_read_raw_data0(handle, value);
        case TovuHalLightSensorLightWavelength840nm:
            return bh1730_read_raw_data1(handle, value);
    }
    // Only a value outside the enumeration gets here; *value stays unwritten.
    return false;
}

bool tovu_hal_light_sensor_read_lux(TovuHalI2cBusHandle* handle, float* lux) {
    return bh1730_read_lux(handle, lux);
}
