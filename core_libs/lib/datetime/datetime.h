/**
 * @file datetime.h
 * Calendar time of the system as the real-time clock keeps it (local time, no zone), conversions
 * to and from seconds since 1970-01-01 00:00:00, and the calendar's rules (Gregorian; the valid
 * range is the years 2000 to 2099).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t hour;    /**< 0-23 */
    uint8_t minute;  /**< 0-59 */
    uint8_t second;  /**< 0-59 */
    uint8_t day;     /**< 1-31 */
    uint8_t month;   /**< 1-12 */
    uint16_t year;   /**< full year */
    uint8_t weekday; /**< 1-7, 1 = Monday, 7 = Sunday */
} DateTime;

/** Days of each month: row 0 a normal year, row 1 a leap year. */
extern const uint8_t datetime_days_per_month[2][12];

/** Days of a normal year and of a leap year. */
extern const uint16_t datetime_days_per_year[2];

/** True when every field is in range and the year is 2000 to 2099 (the day is not checked
 *  against the month's length). */
bool datetime_validate_datetime(const DateTime* datetime);

/** Divisible by 4 and not by 100, or divisible by 400. */
bool datetime_is_leap_year(uint16_t year);

/** 365 or 366. */
uint16_t datetime_get_days_per_year(uint16_t year);

/** Days of `month` (1-12); 0 for a month outside 1-12. */
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);

/** What `datetime_datetime_to_timestamp` gives for a date without a timestamp (2106-02-07
 *  06:28:15, beyond every date it converts). */
#define DATETIME_INVALID_TIMESTAMP 0xFFFFFFFFU

/** Seconds since 1970-01-01 00:00:00 (the weekday is ignored; a day beyond the month's end
 *  counts into the next month, an hour, minute or second beyond its range into the next unit).
 *  A month outside 1-12, a day outside 1-31 or a year outside 1970-2105 gives
 *  `DATETIME_INVALID_TIMESTAMP`; null halts. */
uint32_t datetime_datetime_to_timestamp(const DateTime* datetime);

/** The date and time of a timestamp, with its weekday. Null halts. */
void datetime_timestamp_to_datetime(uint32_t timestamp, DateTime* datetime);

#ifdef __cplusplus
}
#endif
