/*
 * Converts between calendar fields and seconds since 1970 by counting whole years, then months,
 * then days, in both directions. The leap-year rule picks the row of the day tables that both
 * conversions use, so they agree with each other. The functions keep no state and write only to
 * the caller's DateTime. Validation accepts a narrower span of years than the conversions, so a
 * converted date can still fail it.
 */
#include "datetime/datetime.h"

#include "tovu/core/check.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400U;
constexpr uint16_t kEpochYear = 1970U;
// Even 2105-12-31 with hour, minute and second all at 255 gives 4292594355, below 2^32, so the sum
// cannot wrap or reach the invalid value.
constexpr uint16_t kLastYear = 2105U; // the last whole year in 32-bit seconds
constexpr uint8_t kEpochWeekday = 4U; // 1970-01-01 was a Thursday

} // namespace

const uint8_t datetime_days_per_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

const uint16_t datetime_days_per_year[2] = {365, 366};

bool datetime_validate_datetime(const DateTime* datetime) {
    tovu_check(datetime != nullptr);
    return datetime->hour < 24U && datetime->minute < 60U && datetime->second < 60U &&
           datetime->year >= 2000U && datetime->year <= 2099U && datetime->month >= 1U &&
           datetime->month <= 12U && datetime->day >= 1U && datetime->day <= 31U &&
           datetime->weekday >= 1U && datetime->weekday <= 7U;
}

bool datetime_is_leap_year(uint16_t year) {
    return (year % 4U == 0U && year % 100U != 0U) || year % 400U == 0U;
}

uint16_t datetime_get_days_per_year(uint16_t year) {
    return datetime_days_per_year[datetime_is_leap_year(year) ? 1 : 0];
}

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    // Without this check month 0 would index far outside the table.
    if (month < 1U || month > 12U) {
        return 0U;
    }
    return datetime_days_per_month[leap_year ? 1 : 0][month - 1U];
}

uint32_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    tovu_check(datetime != nullptr);
    // A date read from outside (a clock, a file, a peer) may be anything: one that has no
    // timestamp gives the invalid value, which no date of the range can produce.
    if (datetime->month < 1U || datetime->month > 12U || datetime->day < 1U ||
        datetime->day > 31U || datetime->year < kEpochYear || datetime->year > kLastYear) {
        return DATETIME_INVALID_TIMESTAMP;
    }

    uint32_t leap_years = 0;
    uint32_t normal_years = 0;
    for (uint16_t y = kEpochYear; y < datetime->year; ++y) {
        if (datetime_is_leap_year(y)) {
            ++leap_years;
        } else {
            ++normal_years;
        }
    }
    uint32_t days =
        leap_years * datetime_days_per_year[1] + normal_years * datetime_days_per_year[0];
    bool leap = datetime_is_leap_year(datetime->year);
    for (uint8_t m = 1U; m < datetime->month; ++m) {
        days += datetime_get_days_per_month(leap, m);
    }
    // Day 1 adds nothing. For 2000-03-01 the years give 10957 days and the months 31 + 29, so
    // 11017 days or 951868800 seconds.
    days += datetime->day - 1U;
    return days * kSecondsPerDay + datetime->hour * 3600U + datetime->minute * 60U +
           datetime->second;
}

void datetime_timestamp_to_datetime(uint32_t timestamp, DateTime* datetime) {
    tovu_check(datetime != nullptr);
    uint32_t days = timestamp / kSecondsPerDay;
    uint32_t seconds = timestamp % kSecondsPerDay;
    // Taken before the loops below use up days. Day 0 gives 3 % 7 + 1 = 4, Thursday; day 4 gives 7
    // % 7 + 1 = 1, Monday.
    datetime->weekday = (uint8_t)((days + kEpochWeekday - 1U) % 7U + 1U);

    uint16_t year = kEpochYear;
    // What remains is the zero-based day of the year: 365 days from 1970 become day 0 of 1971.
    while (days >= datetime_get_days_per_year(year)) {
        days -= datetime_get_days_per_year(year);
        ++year;
    }
    bool leap = datetime_is_leap_year(year);
    uint8_t month = 1U;
    // In a leap year day 60 loses 31 and 29 and ends as March 1.
    while (month < 12U && days >= datetime_get_days_per_month(leap, month)) {
        days -= datetime_get_days_per_month(leap, month);
        ++month;
    }
    datetime->year = year;
    datetime->month = month;
    datetime->day = (uint8_t)(days + 1U);
    datetime->hour = (uint8_t)(seconds / 3600U);
    datetime->minute = (uint8_t)(seconds % 3600U / 60U);
    datetime->second = (uint8_t)(seconds % 60U);
}
