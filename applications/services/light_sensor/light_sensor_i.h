/**
 * @file light_sensor_i.h
 * The light sensor service's object and its averaging state.
 */
#pragma once

#include "light_sensor.h"

#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/pubsub.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LIGHT_SENSOR_READ_INTERVAL_MS 1000U
#define LIGHT_SENSOR_WINDOW_SIZE 5U

/** Record the service waits for before it shares the bus with the charger. */
#define LIGHT_SENSOR_RECORD_POWER "power"

typedef struct {
    size_t window_size;           /**< 5 */
    uint8_t light_level_max;      /**< 10 */
    float lux_min;                /**< 10.0 */
    float lux_max;                /**< 10000.0 */
    bool use_logarithmic_mapping; /**< true */
} LightSensorDataConfig;

typedef struct {
    LightSensorDataConfig config;
    float measurements[LIGHT_SENSOR_WINDOW_SIZE]; /**< ring, all at lux_min at the start */
    size_t measurement_index;
    float lux_mean;
    float lux_instant;
    uint8_t light_level;
} LightSensorData;

typedef struct {
    TovuEventLoop* event_loop;
    TovuEventLoopTimer* timer; /**< periodic, LIGHT_SENSOR_READ_INTERVAL_MS */
    TovuPubSub* pubsub;        /**< LightSensorEvent; also the record "light_sensor_events" */
    LightSensorData data;
    uint8_t light_level_previous; /**< the level last published; 10 at the start */
    uint8_t light_level;
    bool sensor_alive; /**< the sensor initialised; it is never read otherwise */
} LightSensor;

/** The ring full of lux_min, the mean and the last reading at lux_min, level 0. */
void light_sensor_data_init(LightSensorData* data);

/** Takes one reading into the ring and recomputes the mean and the level. */
void light_sensor_data_add_measurement(LightSensorData* data, float lux);

/** The level of the current mean. */
void light_sensor_data_update_light_level(LightSensorData* data);

#ifdef __cplusplus
}
#endif
