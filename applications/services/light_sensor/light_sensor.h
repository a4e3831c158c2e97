/**
 * @file light_sensor.h
 * The light sensor service: the BH1730 is read once a second, the last five readings are
 * averaged, and the mean maps logarithmically onto a light level from 0 (10 lux and darker) to
 * 10 (10000 lux and brighter). Every change of the level is published on the hub of the record
 * "light_sensor_events".
 *
 * The service "LightSensorSrv" waits for the record "power" before it touches the sensor: the
 * sensor shares its I2C bus with the charger, which the power service configures first.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LIGHT_SENSOR_EVENTS "light_sensor_events"

typedef enum __attribute__((packed)) {
    LightSensorEventTypeLightLevelChanged = 0,
} LightSensorEventType;

/** One message of the hub. */
typedef struct {
    LightSensorEventType type;
    uint8_t light_level; /**< 0 to 10 */
} LightSensorEvent;

/** The sensor's two photodiodes. */
typedef enum __attribute__((packed)) {
    LightSensorLightWavelength600nm = 0, /**< visible and infrared */
    LightSensorLightWavelength840nm = 1, /**< infrared */
} LightSensorLightWavelength;

/** The mean of the last five readings, in lux. The service must be running. */
float light_sensor_get_lux(void);

/** The last reading, in lux. The service must be running. */
float light_sensor_get_lux_instant(void);

/** The current light level, 0 to 10. The service must be running. */
uint8_t light_sensor_get_light_level(void);

/** Reads one photodiode's raw count from the sensor now; false when the read failed or the
 *  wavelength is unknown. The service must be running. */
bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* raw);

#ifdef __cplusplus
}

/** Entry of the service thread "LightSensorSrv" (a services-table row, C++ linkage). */
int32_t light_sensor_srv(void* context);
#endif
