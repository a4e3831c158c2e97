/*
 * Turns lux readings into a mean over a ring and the mean into a light level. Initialisation must
 * come first, since the mapping and the ring size are read from the configuration it fills in.
 * Adding a reading then updates the ring, the mean and the level in that order.
 */
#include "light_sensor_i.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"

#include <math.h>

#define TAG "LightSensorData"

void light_sensor_data_init(LightSensorData* data) {
    tovu_check(data != NULL);
    data->config.window_size = LIGHT_SENSOR_WINDOW_SIZE;
    data->config.light_level_max = 10;
    data->config.lux_min = 10.0f;
    data->config.lux_max = 10000.0f;
    data->config.use_logarithmic_mapping = true;
    // A full ring lets the mean divide by the whole window from the first reading: 60 lux gives
    // (60 + 4 * 10) / 5 = 20.
    for (size_t i = 0; i < LIGHT_SENSOR_WINDOW_SIZE; ++i) {
        data->measurements[i] = data->config.lux_min;
    }
    data->measurement_index = 0;
    data->lux_mean = data->config.lux_min;
    data->lux_instant = data->config.lux_min;
    data->light_level = 0;
}

void light_sensor_data_update_light_level(LightSensorData* data) {
    const LightSensorDataConfig* config = &data->config;
    float lux = data->lux_mean;
    if (!(lux >= config->lux_min)) { // also a mean that is not a number
        lux = config->lux_min;
    } else if (lux > config->lux_max) {
        lux = config->lux_max;
    }
    const float level_max = float(config->light_level_max);
    float value;
    if (config->use_logarithmic_mapping) {
        // Scales the log range to 0..level_max. For 1000 lux, k is about 1.448 and the value about
        // 6.67, which rounds to level 7; level 1 begins near 14.13 lux, where the value reaches
        // 0.5.
        const float k = level_max / (logf(config->lux_max) - logf(config->lux_min));
        value = logf(lux) * k - k * logf(config->lux_min);
    } else {
        value = (lux - config->lux_min) * level_max / (config->lux_max - config->lux_min);
    }
    if (value < 0.0f) {
        value = 0.0f;
    } else if (value > level_max) {
        value = level_max;
    }
    data->light_level = uint8_t(roundf(value)); // halves away from zero
    TOVU_LOG_T(TAG, "Light mapping: lux=%.2f -> level=%d (mode=%s)", double(lux),
               int(data->light_level), config->use_logarithmic_mapping ? "logarithmic" : "linear");
}

void light_sensor_data_add_measurement(LightSensorData* data, float lux) {
    tovu_check(data != NULL);
    const size_t window = data->config.window_size;
    tovu_assert(window > 0 && window <= LIGHT_SENSOR_WINDOW_SIZE);
    data->lux_instant = lux;
    data->measurements[data->measurement_index] = lux;
    data->measurement_index = (data->measurement_index + 1) % window;
    // Summed afresh each time, so rounding errors do not build up and a reading stops counting
    // once it is overwritten.
    float sum = 0.0f;
    for (size_t i = 0; i < window; ++i) {
        sum += data->measurements[i];
    }
    data->lux_mean = sum / float(window);
    light_sensor_data_update_light_level(data);
    TOVU_LOG_T(TAG, "new Lux: %.2f. New sum: %.2f. New mean: %.2f. level: %d", double(lux),
               double(sum), double(data->lux_mean), int(data->light_level));
}
