// The backup domain model: access rules, the calendar and its persistence in the state folder.

#include "dolv/chip.h"
#include "dolv/core_test.h"
#include "dolv/cpu.h"
#include "dolv/sim/backup_domain.h"
#include "dolv/sim/board.h"
#include "dolv/sim/rcc.h"
#include "stm32u5xx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

using namespace dolv;
using dolv::test::run_on_core;

namespace {

bool within(uint64_t ns, const std::function<bool()>& done) {
    uint64_t end = cpu::now_ns() + ns;
    while (!done()) {
        if (cpu::now_ns() > end) {
            return false;
        }
        cpu::point(); // costs core time, so the loop always ends
    }
    return true;
}

chip::VectorHandler vectors[cpu::kExceptions];

// Lets `ns` of core time pass with the core waiting (virtual time jumps ahead).
void advance(uint64_t ns) {
    static bool woken;
    chip::register_vector_table(SRAM1_BASE, vectors, cpu::kExceptions);
    SCB->VTOR = SRAM1_BASE;
    vectors[cpu::kExcIrq0 + JPEG_IRQn] = [] { woken = true; };
    NVIC_EnableIRQ(JPEG_IRQn);
    woken = false;
    cpu::after_ns(ns, [] { cpu::set_pending(cpu::kExcIrq0 + JPEG_IRQn); });
    while (!woken) {
        cpu::wait_for_interrupt();
    }
}

void bus_clocks() {
    RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
    RCC->APB3ENR |= RCC_APB3ENR_RTCAPBEN;
    RCC->AHB1ENR |= RCC_AHB1ENR_BKPSRAMEN;
    PWR->DBPR = PWR_DBPR_DBP;
}

void start_rtc_on_lse() {
    bus_clocks();
    RCC->BDCR |= RCC_BDCR_LSEON;
    ASSERT_TRUE(within(10'000'000, [] { return RCC->BDCR & RCC_BDCR_LSERDY; }));
    RCC->BDCR |= RCC_BDCR_RTCSEL_0 | RCC_BDCR_RTCEN;
}

void unlock() {
    RTC->WPR = 0xCA;
    RTC->WPR = 0x53;
}

// Sets the calendar from BCD time and date register values.
void set_calendar(uint32_t tr, uint32_t dr) {
    unlock();
    RTC->ICSR = RTC_ICSR_INIT | RTC_ICSR_RSF;
    ASSERT_TRUE(within(1'000'000, [] { return RTC->ICSR & RTC_ICSR_INITF; }));
    RTC->TR = tr;
    RTC->DR = dr;
    RTC->ICSR = RTC_ICSR_RSF;
    RTC->WPR = 0xFF;
}

std::string fresh_dir() {
    return dolv::test::temporary_dir("dolv_backup");
}

// A word of the backup SRAM, accessed over the bus as the firmware does.
__IO_REG32& bkpsram_word(unsigned i) {
    return reinterpret_cast<__IO_REG32*>(uintptr_t(BKPSRAM_BASE))[i];
}

} // namespace

TEST(BackupDomainModel, WritesNeedTheBusClockAndBackupAccessAndTheRtcClockIsChosenOnce) {
    auto r = run_on_core([] {
        sim::attach_backup_domain();
        RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
        TAMP->BKPR[0] = 0x1234; // neither the RTC bus clock nor backup access
        RCC->BDCR |= RCC_BDCR_LSEON;
        RCC->APB3ENR |= RCC_APB3ENR_RTCAPBEN;
        EXPECT_EQ(TAMP->BKPR[0], 0u);
        EXPECT_EQ(RCC->BDCR, 0u) << "a fresh board: the backup domain in its reset state";
        EXPECT_EQ(RTC->DR, 0x2101u) << "2000-01-01, Monday";

        PWR->DBPR = PWR_DBPR_DBP;
        TAMP->BKPR[0] = 0x1234;
        EXPECT_EQ(TAMP->BKPR[0], 0x1234u);
        RCC->BDCR |= RCC_BDCR_LSEON | RCC_BDCR_LSESYSEN;
        EXPECT_FALSE(RCC->BDCR & RCC_BDCR_LSERDY);
        EXPECT_TRUE(within(10'000'000, [] { return RCC->BDCR & RCC_BDCR_LSERDY; }));
        EXPECT_TRUE(RCC->BDCR & RCC_BDCR_LSESYSRDY);
        RCC->BDCR |= RCC_BDCR_RTCSEL_0;
        RCC->BDCR = (RCC->BDCR & ~RCC_BDCR_RTCSEL) | RCC_BDCR_RTCSEL_1;
        EXPECT_EQ(RCC->BDCR & RCC_BDCR_RTCSEL, RCC_BDCR_RTCSEL_0) << "chosen once";

        // The backup SRAM needs its own clock; its contents survive a backup-domain reset.
        bkpsram_word(3) = 0xB00B0005u;
        EXPECT_EQ(bkpsram_word(3), 0u);
        RCC->AHB1ENR |= RCC_AHB1ENR_BKPSRAMEN;
        bkpsram_word(3) = 0xB00B0005u;
        RCC->BDCR |= RCC_BDCR_BDRST;
        RCC->BDCR &= ~RCC_BDCR_BDRST;
        EXPECT_EQ(RCC->BDCR, 0u);
        EXPECT_EQ(TAMP->BKPR[0], 0u);
        EXPECT_EQ(bkpsram_word(3), 0xB00B0005u);
        PWR->DBPR = 0;
        bkpsram_word(3) = 0;
        EXPECT_EQ(bkpsram_word(3), 0xB00B0005u) << "written only with backup access";
    });
    EXPECT_CORE_PASSED(r);
}

TEST(BackupDomainModel, CalendarIsSetInInitModeBehindTheWriteProtectionAndCountsOn) {
    auto r = run_on_core([] {
        sim::attach_backup_domain();
        start_rtc_on_lse();
        RTC->ICSR = RTC_ICSR_INIT | RTC_ICSR_RSF; // still locked
        EXPECT_FALSE(RTC->ICSR & RTC_ICSR_INIT);
        unlock();
        RTC->TR = 0x123456; // not in initialisation mode
        EXPECT_EQ(RTC->TR, 0u);
        RTC->WPR = 0xFF;

        // 2024-02-28 23:59:58, Wednesday (3).
        set_calendar(0x235958, 0x246228);
        EXPECT_FALSE(RTC->ICSR & RTC_ICSR_RSF) << "synchronisation takes two RTC clock cycles";
        EXPECT_TRUE(within(1'000'000, [] { return RTC->ICSR & RTC_ICSR_RSF; }));
        EXPECT_TRUE(RTC->ICSR & RTC_ICSR_INITS);

        // A read of TR holds DR until DR is read, so the pair stays consistent.
        advance(1'500'000'000);
        EXPECT_EQ(RTC->TR, 0x235959u);
        advance(1'000'000'000);
        EXPECT_EQ(RTC->DR, 0x246228u) << "held by the TR read";
        EXPECT_EQ(RTC->TR, 0x000000u);
        EXPECT_EQ(RTC->DR, 0x248229u) << "the leap day, Thursday";

        sim::RtcCalendar c = sim::rtc_calendar();
        EXPECT_EQ(c.year * 10000 + c.month * 100 + c.day, 20240229u);
        EXPECT_TRUE(c.counting);

        // A dead crystal, seen by its clock-security system: flagged in the tamper unit with its
        // interrupt, and the calendar stands still.
        static int tamp_irqs = 0;
        vectors[cpu::kExcIrq0 + TAMP_IRQn] = [] {
            ++tamp_irqs;
            TAMP->SCR = TAMP_SCR_CITAMP3F;
        };
        NVIC_EnableIRQ(TAMP_IRQn);
        TAMP->IER = TAMP_IER_ITAMP3IE;
        sim::backup_domain_fail_lse(true);
        cpu::point();
        EXPECT_EQ(tamp_irqs, 0) << "only with LSECSSON";
        RCC->BDCR |= RCC_BDCR_LSECSSON;
        sim::backup_domain_fail_lse(true);
        cpu::point();
        EXPECT_EQ(tamp_irqs, 1);
        EXPECT_TRUE(RCC->BDCR & RCC_BDCR_LSECSSD);
        EXPECT_FALSE(RCC->BDCR & RCC_BDCR_LSERDY);
        c = sim::rtc_calendar();
        advance(5'000'000'000);
        EXPECT_EQ(sim::rtc_calendar().second, c.second);
        EXPECT_FALSE(sim::rtc_calendar().counting);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(BackupDomainModel, ContentsAndTheRunningClockSurviveARestartOnTheSameStateFolder) {
    std::string dir = fresh_dir();
    auto first = run_on_core([dir] {
        sim::set_state_dir(dir);
        sim::attach_backup_domain();
        start_rtc_on_lse();
        set_calendar(0x120000, 0x25E601); // 2025-06-01 12:00:00, Sunday
        TAMP->BKPR[0] = 0x10F1;
        bkpsram_word(0) = 0xB00B0005u;
    });
    ASSERT_TRUE(first.exit_code == 0) << first.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    auto second = run_on_core([dir] {
        sim::set_state_dir(dir);
        sim::attach_backup_domain();
        EXPECT_EQ(RCC->BDCR & (RCC_BDCR_LSERDY | RCC_BDCR_RTCSEL | RCC_BDCR_RTCEN),
                  RCC_BDCR_LSERDY | RCC_BDCR_RTCSEL_0 | RCC_BDCR_RTCEN)
            << "the crystal kept running";
        bus_clocks();
        EXPECT_EQ(TAMP->BKPR[0], 0x10F1u);
        EXPECT_EQ(bkpsram_word(0), 0xB00B0005u);
        // The shadow registers were reset with the chip: until they synchronise (RSF) the
        // calendar reads 2000-01-01 00:00:00.
        EXPECT_FALSE(RTC->ICSR & RTC_ICSR_RSF);
        EXPECT_EQ(RTC->TR, 0u);
        EXPECT_EQ(RTC->DR, 0x2101u);
        ASSERT_TRUE(within(1'000'000, [] { return RTC->ICSR & RTC_ICSR_RSF; }));
        uint32_t tr = RTC->TR;
        EXPECT_EQ(RTC->DR, 0x25E601u);
        EXPECT_GE(tr, 0x120002u) << "the clock went on while the simulator was not running";
        EXPECT_LE(tr, 0x120004u);
    });
    EXPECT_CORE_PASSED(second);
    auto other = run_on_core([] {
        sim::set_state_dir(fresh_dir());
        sim::attach_backup_domain();
        bus_clocks();
        EXPECT_EQ(TAMP->BKPR[0], 0u) << "another folder is another board";
        EXPECT_EQ(bkpsram_word(0), 0u);
    });
    EXPECT_CORE_PASSED(other);
}

TEST(BackupDomainModel, TheTamperInterruptIsALevelUntilTheFlagIsCleared) {
    auto r = run_on_core([] {
        static chip::VectorHandler vectors[cpu::kExceptions];
        static int entries = 0;
        chip::register_vector_table(SRAM1_BASE, vectors, cpu::kExceptions);
        SCB->VTOR = SRAM1_BASE;
        vectors[cpu::kExcIrq0 + TAMP_IRQn] = [] {
            if (++entries == 3) {
                TAMP->SCR = TAMP_SCR_CITAMP3F;
            }
        };
        NVIC_EnableIRQ(TAMP_IRQn);
        sim::attach_backup_domain();
        start_rtc_on_lse();
        RCC->BDCR |= RCC_BDCR_LSECSSON;
        TAMP->SR = 0xFFFFFFFFu; // read-only
        EXPECT_EQ(TAMP->SR, 0u);

        // Flag set while its interrupt is disabled: enabling it asserts the line; the handler is
        // entered until it clears the flag.
        sim::backup_domain_fail_lse(false);
        EXPECT_TRUE(TAMP->SR & TAMP_SR_ITAMP3F);
        EXPECT_EQ(TAMP->MISR, 0u);
        TAMP->IER = TAMP_IER_ITAMP3IE;
        cpu::point();
        EXPECT_EQ(entries, 3);
        EXPECT_EQ(TAMP->SR, 0u);
        EXPECT_FALSE(NVIC_GetPendingIRQ(TAMP_IRQn));
    });
    EXPECT_CORE_PASSED(r);
}
