// Date and time: conversions, calendar rules, validation, and the contracts.

#include "datetime/datetime.h"

#include "firmware_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string text(const DateTime& d) {
    char s[40];
    std::snprintf(s, sizeof s, "%04u-%02u-%02u %02u:%02u:%02u %u", d.year, d.month, d.day, d.hour,
                  d.minute, d.second, d.weekday);
    return s;
}

// The struct starts zeroed, so a field the conversion failed to fill would show as 0 in the
// comparison instead of as leftover stack data.
DateTime from(uint32_t timestamp) {
    DateTime d{};
    datetime_timestamp_to_datetime(timestamp, &d);
    return d;
}

} // namespace

TEST(DateTime, TimestampsAndDatesConvertBothWays) {
    struct Case {
        uint32_t timestamp;
        const char* date; // with the weekday, 1 = Monday
    };
    // Each row pairs a moment with its full text form. The two rows for 29 February 2000 lie 43199
    // seconds apart, 11:59:59 from noon to the last second of the leap day, so a slip in the leap
    // day or in the time of day shows up separately.
    const Case cases[] = {
        {0, "1970-01-01 00:00:00 4"},
        {946684800, "2000-01-01 00:00:00 6"},
        {951825600, "2000-02-29 12:00:00 2"},
        {951868799, "2000-02-29 23:59:59 2"},
        {1709164800, "2024-02-29 00:00:00 4"},
        {1735689600, "2025-01-01 00:00:00 3"},
        {4102444799, "2099-12-31 23:59:59 4"},
        {4294967295, "2106-02-07 06:28:15 7"}, // the last second of 32-bit time
    };
    for (const Case& c : cases) {
        DateTime d = from(c.timestamp);
        EXPECT_EQ(text(d), c.date) << c.timestamp;
        // The way back is checked through 2105, because dates of 2106 have no timestamp even
        // though the last row can be read from one.
        if (d.year <= 2105) {
            EXPECT_EQ(datetime_datetime_to_timestamp(&d), c.timestamp) << c.date;
        }
    }
}

TEST(DateTime, EveryDayOfTheValidRangeRoundTripsInOrder) {
    DateTime prev = from(946684800 - 86400); // 1999-12-31
    // 1 January 2000 to 31 December 2099 is 36525 days, so the loop takes 36524 steps and drifts
    // by 73048 seconds, ending at 20:17:28. The drift stays under one day, so each step lands on
    // exactly the next calendar date, as the checks on day and month below require. The last
    // increment still fits in 32 bits, so t does not wrap and the loop ends.
    for (uint32_t t = 946684800; t <= 4102444799; t += 86400 + 2) {
        // Two seconds later each day: the time of day drifts through most of a day over the
        // century.
        DateTime d = from(t);
        ASSERT_TRUE(datetime_validate_datetime(&d)) << text(d);
        ASSERT_EQ(datetime_datetime_to_timestamp(&d), t) << text(d);
        // Weekdays run from 1 to 7: 3 % 7 + 1 gives 4, and Sunday, 7 % 7 + 1, wraps to Monday, 1.
        ASSERT_EQ(d.weekday, prev.weekday % 7 + 1) << text(d);
        // The leap rule is taken from the previous date's year, since it is that date's month that
        // may just have ended. After 31 December the month check gives 12 % 12 + 1 = 1.
        bool leap = datetime_is_leap_year(prev.year);
        if (prev.day == datetime_get_days_per_month(leap, prev.month)) {
            ASSERT_EQ(d.day, 1) << text(prev) << " -> " << text(d);
            ASSERT_EQ(d.month, prev.month % 12 + 1) << text(d);
        } else {
            ASSERT_EQ(d.day, prev.day + 1) << text(prev) << " -> " << text(d);
        }
        prev = d;
    }
    // Shows that the walk really reached the end of the century and did not stop early.
    EXPECT_EQ(prev.year, 2099);
}

TEST(DateTime, LeapYearsAndMonthLengths) {
    struct Case {
        uint16_t year;
        bool leap;
    };
    // Century years are leap only when divisible by 400, which is why 2000 and 2400 are, while
    // 1900 and 2100 are not.
    for (Case c : {Case{1900, false}, Case{2000, true}, Case{2023, false}, Case{2024, true},
                   Case{2100, false}, Case{2400, true}}) {
        EXPECT_EQ(datetime_is_leap_year(c.year), c.leap) << c.year;
        EXPECT_EQ(datetime_get_days_per_year(c.year), c.leap ? 366 : 365) << c.year;
    }
    EXPECT_EQ(datetime_get_days_per_month(false, 2), 28);
    EXPECT_EQ(datetime_get_days_per_month(true, 2), 29);
    EXPECT_EQ(datetime_get_days_per_month(true, 12), 31);
    unsigned total = 0;
    for (uint8_t m = 1; m <= 12; ++m) {
        total += datetime_get_days_per_month(false, m);
    }
    EXPECT_EQ(total, 365u);
    // Months outside 1-12 have no length (and nothing past the table is read).
    EXPECT_EQ(datetime_get_days_per_month(false, 0), 0);
    EXPECT_EQ(datetime_get_days_per_month(true, 13), 0);
    EXPECT_EQ(datetime_get_days_per_month(true, 255), 0);
}

TEST(DateTime, ValidationChecksEachFieldAndTheCenturyButNotTheMonthsLength) {
    // The initialisers run hour, minute, second, day, month, year, weekday, so this is Wednesday
    // 15 June 2050, 12:30:30. It has to be valid itself, or the rows that expect a rejection would
    // prove nothing.
    const DateTime ok = {12, 30, 30, 15, 6, 2050, 3};
    struct Case {
        const char* what;
        void (*change)(DateTime&);
        bool valid;
    };
    const Case cases[] = {
        {"as is", [](DateTime&) {}, true},
        {"year 1999", [](DateTime& d) { d.year = 1999; }, false},
        {"year 2000", [](DateTime& d) { d.year = 2000; }, true},
        {"year 2099", [](DateTime& d) { d.year = 2099; }, true},
        {"year 2100", [](DateTime& d) { d.year = 2100; }, false},
        {"hour 23", [](DateTime& d) { d.hour = 23; }, true},
        {"hour 24", [](DateTime& d) { d.hour = 24; }, false},
        {"minute 60", [](DateTime& d) { d.minute = 60; }, false},
        {"second 60", [](DateTime& d) { d.second = 60; }, false},
        {"month 0", [](DateTime& d) { d.month = 0; }, false},
        {"month 13", [](DateTime& d) { d.month = 13; }, false},
        {"day 0", [](DateTime& d) { d.day = 0; }, false},
        {"day 32", [](DateTime& d) { d.day = 32; }, false},
        {"weekday 0", [](DateTime& d) { d.weekday = 0; }, false},
        {"weekday 8", [](DateTime& d) { d.weekday = 8; }, false},
        {"31 February", [](DateTime& d) { d.month = 2, d.day = 31; }, true},
    };
    for (const Case& c : cases) {
        // Every row changes a fresh copy, so a rejection comes from that row's change alone.
        DateTime d = ok;
        c.change(d);
        EXPECT_EQ(datetime_validate_datetime(&d), c.valid) << c.what;
    }
}

TEST(DateTime, ADayBeyondTheMonthsEndCountsIntoTheNextMonth) {
    // February 2023 has 28 days, so day 31 runs 3 days over and means 3 March.
    DateTime feb31 = {8, 0, 0, 31, 2, 2023, 1};
    DateTime mar3 = {8, 0, 0, 3, 3, 2023, 5};
    EXPECT_EQ(datetime_datetime_to_timestamp(&feb31), datetime_datetime_to_timestamp(&mar3));
    // With 29 days in February 2024 the same day 31 runs only 2 days over and means 2 March.
    DateTime leap_feb31 = {8, 0, 0, 31, 2, 2024, 1};
    DateTime leap_mar2 = {8, 0, 0, 2, 3, 2024, 6};
    EXPECT_EQ(datetime_datetime_to_timestamp(&leap_feb31),
              datetime_datetime_to_timestamp(&leap_mar2));
    // The weekday does not enter the conversion.
    DateTime other_weekday = mar3;
    other_weekday.weekday = 7;
    EXPECT_EQ(datetime_datetime_to_timestamp(&other_weekday),
              datetime_datetime_to_timestamp(&mar3));
}

// Dates come from outside too (the clock's registers, files): one without a timestamp gives the
// invalid value; only null pointers are contract violations.
TEST(DateTime, DatesWithoutATimestampGiveTheInvalidValue) {
    dolv::test::FirmwareOptions o;
    o.start_kernel = false;
    // The conversions run inside the firmware harness, and the result is checked afterwards, so a
    // bad date that halted the system instead of returning a value would fail the test.
    auto r = dolv::test::run_firmware(
        [] {
            struct Case {
                const char* what;
                DateTime d;
            };
            // The fields that a row does not name stay in range, so the named one is what makes
            // the date unconvertible.
            const Case cases[] = {
                {"month 13", {0, 0, 0, 1, 13, 2030, 1}},
                {"month 0", {0, 0, 0, 1, 0, 2030, 1}},
                {"month 255", {0, 0, 0, 1, 255, 2030, 1}},
                {"day 0", {0, 0, 0, 0, 5, 2030, 1}},
                {"day 32", {0, 0, 0, 32, 5, 2030, 1}},
                {"year 1969", {0, 0, 0, 31, 12, 1969, 3}},
                {"year 2106", {0, 0, 0, 1, 1, 2106, 1}},
                {"year 65535", {0, 0, 0, 1, 1, 65535, 1}},
            };
            for (const Case& c : cases) {
                EXPECT_EQ(datetime_datetime_to_timestamp(&c.d), DATETIME_INVALID_TIMESTAMP)
                    << c.what;
            }
            // The edges of the convertible range, and the largest fields of the last year, stay
            // below it.
            DateTime first = {0, 0, 0, 1, 1, 1970, 4};
            EXPECT_EQ(datetime_datetime_to_timestamp(&first), 0u);
            // One second before 2106 begins; 2106-01-01 00:00:00 would be 4291747200.
            DateTime last = {23, 59, 59, 31, 12, 2105, 1};
            EXPECT_EQ(datetime_datetime_to_timestamp(&last), 4291747199u);
            // Taken at face value, 255 hours, 255 minutes and 255 seconds add 933555 seconds to
            // the midnight of 31 December 2105, giving 4292594355. That still fits in 32 bits, so
            // oversized time fields can neither wrap around nor collide with the invalid value.
            DateTime widest = {255, 255, 255, 31, 12, 2105, 1};
            EXPECT_LT(datetime_datetime_to_timestamp(&widest), DATETIME_INVALID_TIMESTAMP);
        },
        o);
    EXPECT_CORE_PASSED(r);
}

TEST(DateTime, NullPointersHalt) {
    struct Case {
        const char* what;
        void (*call)();
    };
    const Case cases[] = {
        {"to timestamp of null", [] { datetime_datetime_to_timestamp(nullptr); }},
        {"from timestamp into null", [] { datetime_timestamp_to_datetime(0, nullptr); }},
        {"validate null", [] { datetime_validate_datetime(nullptr); }},
    };
    for (const Case& c : cases) {
        dolv::test::FirmwareOptions o;
        o.start_kernel = false;
        // A failed check never returns to its caller, so each call gets a firmware run of its own.
        auto r = dolv::test::run_firmware([&c] { c.call(); }, o);
        // The crash report words checks and asserts differently, so this also proves that the null
        // test is a tovu_check and not a tovu_assert.
        EXPECT_CRASH(r, "tovu_check failed");
    }
}
