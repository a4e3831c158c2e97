/*
 * Runs a service thread that samples the light sensor from a periodic event loop timer and
 * publishes an event when the derived level changes. Each good reading goes through the averaging
 * code, and its level is then compared with the last one published. The getters reach the same
 * object through a global pointer, which is set only once the object is built and the sensor has
 * been tried. Raw reads bypass the averaging and go straight to the bus.
 */
#include "light_sensor_i.h"

#include "tovu_hal_i2c.h"
#include "tovu_hal_light_sensor.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <stdlib.h>

#define TAG "LightSensor"

static_assert(sizeof(LightSensorEvent) == 2, "an event is 2 bytes");

// The running service, for the getters (other threads read it without a lock).
static LightSensor* light_sensor_instance = NULL;

static TovuHalI2cBusHandle* const light_sensor_bus = &tovu_hal_i2c_handle_1;

static LightSensor* light_sensor_get(void) {
    // One read into a local, so the pointer checked is the pointer returned.
    LightSensor* instance = light_sensor_instance;
    tovu_check(instance != NULL);
    return instance;
}

float light_sensor_get_lux(void) {
    return light_sensor_get()->data.lux_mean;
}

float light_sensor_get_lux_instant(void) {
    return light_sensor_get()->data.lux_instant;
}

uint8_t light_sensor_get_light_level(void) {
    return light_sensor_get()->light_level;
}

bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* raw) {
    (void)light_sensor_get();
    tovu_check(raw != NULL);
    switch (wavelength) {
        case LightSensorLightWavelength600nm:
            return tovu_hal_light_sensor_read_raw(light_sensor_bus,
                                                  TovuHalLightSensorLightWavelength600nm, raw);
        case LightSensorLightWavelength840nm:
            return tovu_hal_light_sensor_read_raw(light_sensor_bus,
                                                  TovuHalLightSensorLightWavelength840nm, raw);
    }
    // An unknown wavelength ends here with *raw untouched.
    return false;
}

static void light_sensor_timer_callback(void* context) {
    LightSensor* light_sensor = static_cast<LightSensor*>(context);
    if (!light_sensor->sensor_alive) {
        return;
    }
    float lux = 0.0f;
    // A failed read leaves the mean, the level and the ring as they were, so the next good reading
    // carries on from there.
    if (!tovu_hal_light_sensor_read_lux(light_sensor_bus, &lux)) {
        TOVU_LOG_E(TAG, "Failed to read light sensor");
        return;
    }
    TOVU_LOG_T(TAG, "Light sensor: %.2f lux", double(lux));
    light_sensor_data_add_measurement(&light_sensor->data, lux);
    light_sensor->light_level = light_sensor->data.light_level;
    // The comparison is with the last published level, which starts at 10. A dark start at level 0
    // therefore publishes at the first reading, while a start at level 10 stays silent until the
    // level drops.
    if (light_sensor->light_level != light_sensor->light_level_previous) {
        TOVU_LOG_D(TAG, "Light level changed: %u -> %u",
                   unsigned(light_sensor->light_level_previous),
                   unsigned(light_sensor->light_level));
        LightSensorEvent event = {LightSensorEventTypeLightLevelChanged, light_sensor->light_level};
        tovu_pubsub_publish(light_sensor->pubsub, &event);
        light_sensor->light_level_previous = light_sensor->light_level;
    }
}

static LightSensor* light_sensor_alloc(void) {
    LightSensor* light_sensor = static_cast<LightSensor*>(calloc(1, sizeof(LightSensor)));
    tovu_check(light_sensor != NULL);
    light_sensor->event_loop = tovu_event_loop_alloc();
    light_sensor->pubsub = tovu_pubsub_alloc();
    tovu_record_create(RECORD_LIGHT_SENSOR_EVENTS, light_sensor->pubsub);
    light_sensor_data_init(&light_sensor->data);
    // Taken from the configuration, so light_sensor_data_init must have run before this.
    light_sensor->light_level_previous = light_sensor->data.config.light_level_max;
    light_sensor->light_level = 0;
    light_sensor->sensor_alive = false;
    light_sensor->timer =
        tovu_event_loop_timer_alloc(light_sensor->event_loop, light_sensor_timer_callback,
                                    TovuEventLoopTimerTypePeriodic, light_sensor);
    tovu_event_loop_timer_start(light_sensor->timer, LIGHT_SENSOR_READ_INTERVAL_MS);
    return light_sensor;
}

int32_t light_sensor_srv(void* context) {
    (void)context;
    // The charger on the same bus is configured by the power service first.
    (void)tovu_record_open(LIGHT_SENSOR_RECORD_POWER);
    LightSensor* light_sensor = light_sensor_alloc();
    light_sensor->sensor_alive = tovu_hal_light_sensor_init(light_sensor_bus);
    // A failed start is not fatal: the loop still runs, the timer callback returns early, and the
    // getters keep giving 10 lux and level 0.
    if (!light_sensor->sensor_alive) {
        TOVU_LOG_E(TAG, "Failed to initialize light sensor");
    }
    light_sensor_instance = light_sensor;
    tovu_event_loop_run(light_sensor->event_loop);
    tovu_crash("LightSensorSrv loop returned");
    return 0;
}
