// The real-time clock on the simulated backup domain: the fresh board's default date, setting
// and reading the calendar, the clock counting on (also across a restart), and the contracts.

#include "board_test_util.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_cortex.h"
#include "tovu_hal_rtc.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

// A routine for the WWDG line, set by a test to run firmware code in an interrupt.
static void (*rtc_test_irq)() = nullptr;
extern "C" void WWDG_IRQHandler(void) {
    if (rtc_test_irq != nullptr) {
        rtc_test_irq();
    }
}

namespace {

std::string text(const DateTime& d) {
    char s[40];
    std::snprintf(s, sizeof s, "%04u-%02u-%02u %02u:%02u:%02u %u", d.year, d.month, d.day, d.hour,
                  d.minute, d.second, d.weekday);
    return s;
}

DateTime now() {
    DateTime d{};
    tovu_hal_rtc_get_datetime(&d);
    return d;
}

// The early and full steps of the clocks and the RTC, as the start-up runs them.
void start_board() {
    board_test::init_early();
    tovu_hal_clock_init();
    tovu_hal_rtc_init();
}

} // namespace

TEST(Rtc, AFreshBoardStartsAt2025OnANewYearsWednesdayAndMarksTheClockSet) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            EXPECT_EQ(text(now()), "2025-01-01 00:00:00 3");
            EXPECT_EQ(TAMP->BKPR[0], TOVU_HAL_RTC_SET_MARKER);
            EXPECT_EQ(RTC->PRER, (127u << RTC_PRER_PREDIV_A_Pos) | 255u);
            EXPECT_FALSE(RTC->CR & RTC_CR_FMT) << "24-hour format";
            EXPECT_EQ(RCC->BDCR & RCC_BDCR_RTCSEL, RCC_BDCR_RTCSEL_0) << "on the LSE crystal";
            EXPECT_EQ(RTC->PRIVCFGR | RTC->SECCFGR | TAMP->PRIVCFGR | TAMP->SECCFGR, 0u);
            EXPECT_TRUE(RCC->APB3SMENR & RCC_APB3SMENR_RTCAPBSMEN);
        },
        board_test::board(false, board_test::fresh_state_dir()));
    EXPECT_CORE_PASSED(r);
    EXPECT_NE(r.output.find("[TovuHalRtc] \033[0mInit OK"), std::string::npos) << r.output;
}

TEST(Rtc, DatesAreSetAndReadBackAndInvalidOnesAreRefusedWithoutTouchingTheClock) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            for (DateTime d :
                 {DateTime{23, 59, 59, 31, 12, 2099, 4}, DateTime{12, 34, 56, 29, 2, 2024, 4},
                  DateTime{0, 0, 0, 1, 1, 2000, 6}}) {
                ASSERT_TRUE(tovu_hal_rtc_set_datetime(&d));
                EXPECT_EQ(text(now()), text(d));
            }
            DateTime set = now();
            struct Bad {
                const char* what;
                DateTime d;
            };
            const Bad bad[] = {
                {"month 13", {10, 0, 0, 1, 13, 2030, 1}},
                {"31 February", {10, 0, 0, 31, 2, 2030, 1}},
                {"29 February of a normal year", {10, 0, 0, 29, 2, 2031, 1}},
                {"year 2100", {10, 0, 0, 1, 1, 2100, 1}},
                {"hour 24", {24, 0, 0, 1, 1, 2030, 1}},
                {"weekday 0", {10, 0, 0, 1, 1, 2030, 0}},
                {"day 0", {10, 0, 0, 0, 1, 2030, 1}},
            };
            for (const Bad& b : bad) {
                EXPECT_FALSE(tovu_hal_rtc_set_datetime(&b.d)) << b.what;
            }
            EXPECT_EQ(text(now()), text(set));
        },
        board_test::board());
    EXPECT_CORE_PASSED(r);
}

TEST(Rtc, TheCalendarCountsOnAcrossMidnightAndItsTimestampFollows) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            DateTime d = {23, 59, 58, 28, 2, 2024, 3}; // Wednesday before the leap day
            ASSERT_TRUE(tovu_hal_rtc_set_datetime(&d));
            uint32_t t0 = tovu_hal_rtc_get_timestamp();
            EXPECT_EQ(t0, 1709164798u);
            tovu_delay_ms(3000);
            EXPECT_EQ(text(now()), "2024-02-29 00:00:01 4");
            EXPECT_EQ(tovu_hal_rtc_get_timestamp(), t0 + 3);
        },
        board_test::board(true));
    EXPECT_CORE_PASSED(r);
}

TEST(Rtc, TheClockRunsOnWhileTheBoardIsOffAndIsNotResetAtTheNextStart) {
    std::string dir = board_test::fresh_state_dir();
    CoreResult first = run_firmware(
        [] {
            start_board();
            DateTime d = {12, 0, 0, 1, 6, 2025, 7};
            ASSERT_TRUE(tovu_hal_rtc_set_datetime(&d));
        },
        board_test::board(false, dir));
    ASSERT_EQ(first.exit_code, 0) << first.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    CoreResult second = run_firmware(
        [] {
            start_board();
            DateTime d = now();
            EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20250601) << text(d);
            EXPECT_EQ(d.hour * 100 + d.minute, 1200) << text(d);
            EXPECT_GE(d.second, 2) << text(d);
            EXPECT_LE(d.second, 4) << text(d);
            EXPECT_EQ(d.weekday, 7);
        },
        board_test::board(false, dir));
    EXPECT_CORE_PASSED(second);
}

// A restart keeps an initialised calendar running: no initialisation mode (which would drop the
// fraction of the current second), and the first read waits for the shadow registers. 0.9 s
// before the restart and 0.15 s after it make the next second, however short the gap between.
TEST(Rtc, AnInitialisedCalendarKeepsItsFractionOfASecondAcrossARestart) {
    std::string dir = board_test::fresh_state_dir();
    CoreResult first = run_firmware(
        [] {
            start_board();
            DateTime d = {12, 0, 0, 1, 6, 2025, 7};
            ASSERT_TRUE(tovu_hal_rtc_set_datetime(&d));
            tovu_hal_cortex_delay_us(900000);
            EXPECT_EQ(text(now()), "2025-06-01 12:00:00 7");
        },
        board_test::board(false, dir));
    ASSERT_EQ(first.exit_code, 0) << first.output;
    CoreResult second = run_firmware(
        [] {
            start_board();
            tovu_hal_cortex_delay_us(150000);
            EXPECT_EQ(text(now()), "2025-06-01 12:00:01 7");
        },
        board_test::board(false, dir));
    EXPECT_CORE_PASSED(second);
}

// With the RTC clock stopped, initialisation mode never comes: the wait for it runs with
// interrupts enabled (the tick goes on), and the error is logged after it.
TEST(Rtc, SettingTheDateDoesNotMaskInterruptsWhileWaiting) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            RCC->BDCR &= ~RCC_BDCR_RTCEN;
            DateTime d = {1, 2, 3, 4, 5, 2026, 1};
            uint32_t t0 = tovu_get_tick();
            EXPECT_FALSE(tovu_hal_rtc_set_datetime(&d));
            EXPECT_GE(tovu_get_tick() - t0, 90u) << "ticks were masked during the wait";
        },
        board_test::board(true));
    EXPECT_CORE_PASSED(r);
    EXPECT_NE(r.output.find("Initialisation mode not reached"), std::string::npos) << r.output;
}

TEST(Rtc, TheMarkerIsWrittenOnlyOnceTheDefaultDateIsSet) {
    CoreResult r = run_firmware(
        [] {
            // The backup domain is accessible but the RTC has no clock: the calendar cannot
            // be set, so the marker must stay missing for the next start to try again.
            board_test::init_early();
            RCC->BDCR &= ~RCC_BDCR_RTCEN;
            tovu_hal_rtc_init();
            EXPECT_NE(TAMP->BKPR[0], TOVU_HAL_RTC_SET_MARKER);
            tovu_hal_rtc_clock_enable();
            tovu_hal_rtc_init();
            EXPECT_EQ(TAMP->BKPR[0], TOVU_HAL_RTC_SET_MARKER);
            EXPECT_EQ(text(now()), "2025-01-01 00:00:00 3");
        },
        board_test::board());
    EXPECT_CORE_PASSED(r);
    EXPECT_NE(r.output.find("Default date not set"), std::string::npos) << r.output;
}

TEST(Rtc, CalendarAccessFromAnInterruptOrThroughNullHalts) {
    struct Case {
        void (*steps)();
    };
    const Case cases[] = {
        {[] { tovu_hal_rtc_get_datetime(nullptr); }},
        {[] { tovu_hal_rtc_set_datetime(nullptr); }},
        {[] {
            // From an interrupt: the WWDG line's vector points at a routine that reads the clock.
            static DateTime d;
            NVIC_SetPriority(WWDG_IRQn, 4);
            NVIC_EnableIRQ(WWDG_IRQn);
            rtc_test_irq = [] { tovu_hal_rtc_get_datetime(&d); };
            NVIC_SetPendingIRQ(WWDG_IRQn);
            __DSB();
        }},
    };
    for (const Case& c : cases) {
        CoreResult r = run_firmware(
            [&c] {
                start_board();
                c.steps();
            },
            board_test::board());
        EXPECT_CRASH(r, "tovu_check failed");
    }
}

// A calendar holding what no valid set writes: here a set that a reset interrupted in the
// initialisation mode (the backup domain keeps the mode and the half-written registers, which
// read back as written). Its timestamp is a clear error in the log and the clock starts again
// from the default date, never a halt.
TEST(Rtc, ACorruptCalendarIsReportedAndResetWhenItsTimestampIsRead) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            struct Corrupt {
                const char* what;
                uint32_t tr, dr; // raw BCD register values
            };
            const Corrupt cases[] = {
                // Date register: year, weekday (3), month and day digits.
                {"month 15", 0x00120000, 0x00307501},   // 2030-15-01 12:00:00
                {"day 0", 0x00120000, 0x00306500},      // 2030-05-00
                {"hour 29", 0x00290000, 0x00306501},    // 2030-05-01 29:00:00
                {"31 February", 0x00120000, 0x00306231} // a day the calendar never shows
            };
            for (const Corrupt& c : cases) {
                RTC->WPR = 0xCA;
                RTC->WPR = 0x53;
                RTC->ICSR |= RTC_ICSR_INIT;
                while ((RTC->ICSR & RTC_ICSR_INITF) == 0) {
                }
                RTC->TR = c.tr;
                RTC->DR = c.dr;
                ASSERT_EQ(RTC->DR, c.dr) << c.what;
                uint32_t t = tovu_hal_rtc_get_timestamp();
                EXPECT_GE(t, 1735689600u) << c.what; // 2025-01-01 00:00:00
                EXPECT_LE(t, 1735689601u) << c.what;
                DateTime d = now();
                EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20250101) << c.what;
                EXPECT_EQ(d.weekday, 3) << c.what;
            }
        },
        board_test::board());
    EXPECT_CORE_PASSED(r);
    EXPECT_NE(r.output.find("Corrupt calendar"), std::string::npos) << r.output;
}
