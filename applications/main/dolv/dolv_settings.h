/**
 * @file dolv_settings.h
 * The interval timer's settings file, "/data/settings.json" of the application that calls it:
 * {"version": 0, "timer": {"mode", "time", "work_time", "rest_time", "cycle_count",
 * "enable_autostart", "enable_demo_mode"}}, keys looked up ignoring case.
 *
 * A document is taken only when every value is one the timer's set-up can show: times in
 * minutes on steps of 5 (5 to 1440 for the single interval, 5 to 480 for work and rest) and 2 to
 * 35 cycles; a file above DOLV_SETTINGS_FILE_SIZE_MAX bytes is not read. Anything else fails
 * the load, and the caller writes the defaults.
 */
#pragma once

#include "dolv_timer.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DOLV_SETTINGS_PATH "/data/settings.json"
#define DOLV_SETTINGS_VERSION 0
#define DOLV_SETTINGS_FILE_SIZE_MAX (4U * 1024U)

typedef struct {
    DolvTimerConfig timer_config;
} DolvSettings;

/** Reads the file into settings; false when it is missing, unreadable, too large or invalid
 * (the first fields may then have been changed: the caller overwrites them). */
bool dolv_settings_load(DolvSettings* settings);

/** Writes the settings (the file is replaced); true when the whole text was written. */
bool dolv_settings_save(const DolvSettings* settings);

#ifdef __cplusplus
}
#endif
