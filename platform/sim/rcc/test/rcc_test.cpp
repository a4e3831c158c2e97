// The clock and power controller models as a driver sees them through the registers.

#include "dolv/chip.h"
#include "dolv/core_test.h"
#include "dolv/cpu.h"
#include "dolv/sim/rcc.h"
#include "stm32u5xx.h"

#include <gtest/gtest.h>

#include <functional>

using namespace dolv;
using dolv::test::run_on_core;

namespace {

// Polls `done` (each register access moves virtual time) for at most `ns` of core time.
bool within(uint64_t ns, const std::function<bool()>& done) {
    // The condition is tried before the deadline is checked, so it runs at least once even for ns
    // = 0, and the last poll may end a little past the limit.
    uint64_t end = cpu::now_ns() + ns;
    while (!done()) {
        if (cpu::now_ns() > end) {
            return false;
        }
        cpu::point(); // costs core time, so the loop always ends
    }
    return true;
}

// Order matters: the power controller ignores writes until PWREN is set, and the wait states and
// voltage range have to be in place before the core clock rises. A failed ASSERT_TRUE returns from
// this helper alone, so the calling test goes on.
void power_up_for_160mhz() {
    RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
    FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY) | FLASH_ACR_LATENCY_4WS;
    PWR->VOSR = (PWR->VOSR & ~PWR_VOSR_VOS) | PWR_VOSR_VOS;
    ASSERT_TRUE(within(100'000, [] { return PWR->VOSR & PWR_VOSR_VOSRDY; }));
}

// The booster runs from the clock that PLL1SRC selects, so call this after pll1_from_hse() with
// HSE ready; without that input BOOSTRDY does not come.
void booster_on() {
    PWR->VOSR |= PWR_VOSR_BOOSTEN;
    ASSERT_TRUE(within(100'000, [] { return PWR->VOSR & PWR_VOSR_BOOSTRDY; }));
}

// Takes the real factors; the fields hold each factor minus one, so a 0 would wrap. With the 16
// MHz crystal, (1, 10, 1) gives 16 / 1 x 10 = 160 MHz at R. Call it with PLL1 off, as a running
// PLL ignores configuration writes.
void pll1_from_hse(uint32_t m, uint32_t n, uint32_t r) {
    RCC->PLL1CFGR = (3u << RCC_PLL1CFGR_PLL1SRC_Pos) | RCC_PLL1CFGR_PLL1RGE |
                    ((m - 1) << RCC_PLL1CFGR_PLL1M_Pos) | RCC_PLL1CFGR_PLL1PEN |
                    RCC_PLL1CFGR_PLL1REN;
    RCC->PLL1DIVR = (n - 1) | (0u << RCC_PLL1DIVR_PLL1P_Pos) | (1u << RCC_PLL1DIVR_PLL1Q_Pos) |
                    ((r - 1) << RCC_PLL1DIVR_PLL1R_Pos);
}

} // namespace

TEST(RccModel, OscillatorsReportReadyAfterTheirStartUpAndThePllLocksOnlyOnAUsableInput) {
    auto r = run_on_core([] {
        sim::attach_rcc();
        EXPECT_EQ(RCC->CR & (RCC_CR_MSISON | RCC_CR_MSISRDY), RCC_CR_MSISON | RCC_CR_MSISRDY);
        EXPECT_EQ(cpu::core_clock(), 4'000'000u) << "MSIS 4 MHz out of reset";

        // PLL1 on HSE while the crystal is off: it never locks.
        pll1_from_hse(1, 10, 1);
        RCC->CR |= RCC_CR_PLL1ON;
        // A negative check has to wait out the full budget, here 1 ms of core time, before it can
        // say that the PLL did not lock.
        EXPECT_FALSE(within(1'000'000, [] { return RCC->CR & RCC_CR_PLL1RDY; }));
        RCC->CR &= ~RCC_CR_PLL1ON;

        RCC->CR |= RCC_CR_HSEON;
        EXPECT_FALSE(RCC->CR & RCC_CR_HSERDY) << "a crystal needs its start-up time";
        EXPECT_TRUE(within(5'000'000, [] { return RCC->CR & RCC_CR_HSERDY; }));

        // A VCO out of range (16 MHz x 4) does not lock either; the right one does.
        pll1_from_hse(1, 4, 1);
        RCC->CR |= RCC_CR_PLL1ON;
        EXPECT_FALSE(within(1'000'000, [] { return RCC->CR & RCC_CR_PLL1RDY; }));
        RCC->CR &= ~RCC_CR_PLL1ON;
        pll1_from_hse(1, 10, 1);
        RCC->CR |= RCC_CR_PLL1ON;
        EXPECT_TRUE(within(1'000'000, [] { return RCC->CR & RCC_CR_PLL1RDY; }));

        // While on, its configuration is locked; turning it off drops the ready flag at once.
        uint32_t divr = RCC->PLL1DIVR;
        // The value differs from the one pll1_from_hse(1, 10, 1) left, so an accepted write would
        // show in the read-back.
        RCC->PLL1DIVR = 0x01010280u;
        EXPECT_EQ(RCC->PLL1DIVR, divr);
        RCC->CR &= ~RCC_CR_PLL1ON;
        EXPECT_FALSE(RCC->CR & RCC_CR_PLL1RDY);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(RccModel, SwitchingToPll1GivesTheCoreItsNewClockWhenTheSourceIsReady) {
    auto r = run_on_core([] {
        sim::attach_rcc();
        power_up_for_160mhz();
        RCC->CR |= RCC_CR_HSEON;
        ASSERT_TRUE(within(5'000'000, [] { return RCC->CR & RCC_CR_HSERDY; }));
        pll1_from_hse(1, 10, 1);

        // Selecting PLL1 before it has locked: no switch happens.
        RCC->CFGR1 = (RCC->CFGR1 & ~RCC_CFGR1_SW) | (3u << RCC_CFGR1_SW_Pos);
        // SWS = 0 is the MSIS oscillator, the source after reset, so a non-zero value would mean a
        // switch.
        EXPECT_FALSE(within(100'000, [] { return (RCC->CFGR1 & RCC_CFGR1_SWS) != 0; }));
        EXPECT_EQ(cpu::core_clock(), 4'000'000u);

        RCC->CR |= RCC_CR_PLL1ON;
        ASSERT_TRUE(within(1'000'000, [] { return RCC->CR & RCC_CR_PLL1RDY; }));
        // The booster has to be ready before the switch, because a system clock above 55 MHz
        // without it halts the board, as the next test shows.
        booster_on();
        RCC->CFGR2 = (RCC->CFGR2 & ~RCC_CFGR2_HPRE) | RCC_CFGR2_HPRE_3; // AHB / 2
        RCC->CFGR1 = (RCC->CFGR1 & ~RCC_CFGR1_SW) | (3u << RCC_CFGR1_SW_Pos);
        ASSERT_TRUE(within(
            100'000, [] { return (RCC->CFGR1 & RCC_CFGR1_SWS) == (3u << RCC_CFGR1_SWS_Pos); }));
        EXPECT_EQ(cpu::core_clock(), 80'000'000u);
        // Changing the prescaler alone must change the core clock at once: 160 / 1 instead of 160
        // / 2, with no new switch.
        RCC->CFGR2 &= ~RCC_CFGR2_HPRE;
        EXPECT_EQ(cpu::core_clock(), 160'000'000u);
        EXPECT_EQ(sim::rcc_sysclk_hz(), 160'000'000u);
        // PPRE1 code 4 divides by 2, hence 160 / 2 = 80 MHz on APB1.
        RCC->CFGR2 = (RCC->CFGR2 & ~RCC_CFGR2_PPRE1) | (4u << RCC_CFGR2_PPRE1_Pos);
        EXPECT_EQ(sim::rcc_pclk_hz(1), 80'000'000u);

        // The clock in use cannot be stopped.
        RCC->CR &= ~(RCC_CR_PLL1ON | RCC_CR_HSEON);
        // Both stay ready: PLL1 drives the system clock and HSE feeds PLL1, so the write that
        // cleared their enable bits has no effect.
        EXPECT_EQ(RCC->CR & (RCC_CR_PLL1RDY | RCC_CR_HSERDY), RCC_CR_PLL1RDY | RCC_CR_HSERDY);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(RccModel, ACoreClockAboveWhatFlashAndVoltageAllowHaltsTheBoard) {
    // Each case leaves out exactly one of the three preconditions of 160 MHz and names the message
    // the halt must print.
    struct Case {
        bool latency_set;
        bool range1;
        bool booster;
        const char* text;
    };
    for (Case c :
         {Case{false, true, true, "flash wait states too few for the core clock"},
          Case{true, false, true, "core clock above what the voltage range allows"},
          Case{true, true, false, "system clock above 55 MHz without the voltage booster ready"}}) {
        auto r = run_on_core([c] {
            sim::attach_rcc();
            RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
            if (c.latency_set) {
                FLASH->ACR = FLASH_ACR_LATENCY_4WS;
            }
            if (c.range1) {
                PWR->VOSR |= PWR_VOSR_VOS;
            }
            RCC->CR |= RCC_CR_HSEON;
            within(5'000'000, [] { return RCC->CR & RCC_CR_HSERDY; });
            pll1_from_hse(1, 10, 1);
            RCC->CR |= RCC_CR_PLL1ON;
            within(1'000'000, [] { return RCC->CR & RCC_CR_PLL1RDY; });
            if (c.booster) {
                PWR->VOSR |= PWR_VOSR_BOOSTEN;
                // A condition that is never true makes within() a plain 100 us delay, here for the
                // booster's start-up.
                within(100'000, [] { return false; });
            }
            RCC->CFGR1 |= 3u << RCC_CFGR1_SW_Pos;
            // The halt is expected during this delay; reaching the next line means that the model
            // let the switch pass.
            within(100'000, [] { return false; });
            ADD_FAILURE() << "the switch to 160 MHz went through";
        });
        EXPECT_EQ(r.exit_code, cpu::kExitHalted) << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    }
}

TEST(RccModel, TheBoosterIsReadyOnlyAfterItsStartUpInRange1Or2WithAnInputOf4To16MHz) {
    struct Case {
        const char* name;
        uint32_t vos;     // 3: range 1 ... 0: range 4
        uint32_t pll1src; // 3: HSE (16 MHz), 0: none
        // Code 0 divides by 1, code 1 by 2 and code 3 by 6, so the 16 MHz crystal gives 16, 8 and
        // about 2.7 MHz; the last lies below the 4 MHz limit.
        uint32_t mboost;  // divider code
        bool ready;
    };
    const Case cases[] = {
        {"range 1, HSE / 1", 3, 3, 0, true}, {"range 2, HSE / 2", 2, 3, 1, true},
        {"range 3", 1, 3, 0, false},         {"range 4", 0, 3, 0, false},
        {"no input clock", 3, 0, 0, false},  {"input below 4 MHz (HSE / 6)", 3, 3, 3, false},
    };
    for (const Case& c : cases) {
        auto r = run_on_core([c] {
            sim::attach_rcc();
            RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
            RCC->CR |= RCC_CR_HSEON;
            ASSERT_TRUE(within(5'000'000, [] { return RCC->CR & RCC_CR_HSERDY; }));
            RCC->PLL1CFGR =
                (c.pll1src << RCC_PLL1CFGR_PLL1SRC_Pos) | (c.mboost << RCC_PLL1CFGR_PLL1MBOOST_Pos);
            PWR->VOSR = (PWR->VOSR & ~PWR_VOSR_VOS) | (c.vos << PWR_VOSR_VOS_Pos);
            within(100'000, [] { return PWR->VOSR & PWR_VOSR_VOSRDY; });
            PWR->VOSR |= PWR_VOSR_BOOSTRDY; // read-only
            EXPECT_FALSE(PWR->VOSR & PWR_VOSR_BOOSTRDY) << c.name << ": not before BOOSTEN";
            PWR->VOSR |= PWR_VOSR_BOOSTEN;
            EXPECT_FALSE(PWR->VOSR & PWR_VOSR_BOOSTRDY) << c.name << ": it takes its start-up";
            // The outcome is compared with `ready`, so the cases that must not become ready wait
            // the whole 1 ms before they pass.
            EXPECT_EQ(within(1'000'000, [] { return (PWR->VOSR & PWR_VOSR_BOOSTRDY) != 0; }),
                      c.ready)
                << c.name;
            PWR->VOSR &= ~PWR_VOSR_BOOSTEN;
            EXPECT_FALSE(PWR->VOSR & PWR_VOSR_BOOSTRDY) << c.name;
        });
        EXPECT_CORE_PASSED(r);
    }
}

TEST(RccModel, AhbResetBitsFollowTheReferenceManual) {
    auto r = run_on_core([] {
        sim::attach_rcc();
        RCC->AHB2RSTR1 = 0xFFFFFFFFu;
        EXPECT_TRUE(RCC->AHB2RSTR1 & (1u << 18)) << "RNGRST";
        EXPECT_FALSE(RCC->AHB2RSTR1 & (1u << 22)) << "reserved";
        EXPECT_FALSE(RCC->AHB2RSTR1 & (1u << 15)) << "the USB PHY has no reset";
        RCC->AHB2RSTR1 = 0;
    });
    EXPECT_CORE_PASSED(r);
}

TEST(RccModel, ResetRegistersKeepOnlyRealResetBitsAndTellTheirPeripheral) {
    auto r = run_on_core([] {
        sim::attach_rcc();
        // Static, so that the lambda handed to rcc_on_reset() can count without capturing a local.
        static int usart2_resets = 0;
        sim::rcc_on_reset(sim::RccBus::Apb1First, 1u << 17, [] { ++usart2_resets; });
        RCC->APB3RSTR = 0xFFFFFFFFu;
        EXPECT_FALSE(RCC->APB3RSTR & RCC_APB3ENR_RTCAPBEN) << "the RTC bus interface has no reset";
        EXPECT_TRUE(RCC->APB3RSTR & RCC_APB3ENR_SYSCFGEN);
        RCC->APB1RSTR1 = 1u << 17;
        RCC->APB1RSTR1 = 1u << 17; // held: no new edge
        RCC->APB1RSTR1 = 0;
        RCC->APB1RSTR1 = 1u << 17;
        // Only a 0-to-1 edge reports a reset: the first write counts 1, the held one nothing, and
        // the set after the release makes 2.
        EXPECT_EQ(usart2_resets, 2);
        EXPECT_TRUE(sim::rcc_in_reset(sim::RccBus::Apb1First, 1u << 17));
        RCC->APB2ENR = 1u << 14;
        EXPECT_TRUE(sim::rcc_clock_enabled(sim::RccBus::Apb2, 1u << 14));

        // The power controller takes writes only with its bus clock on.
        PWR->DBPR = PWR_DBPR_DBP;
        EXPECT_FALSE(sim::pwr_backup_domain_writable());
        RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
        PWR->DBPR = PWR_DBPR_DBP;
        EXPECT_TRUE(sim::pwr_backup_domain_writable());
        // A voltage range change drops VOSRDY for its settling time.
        PWR->VOSR |= PWR_VOSR_VOS;
        EXPECT_FALSE(PWR->VOSR & PWR_VOSR_VOSRDY);
        EXPECT_TRUE(within(100'000, [] { return PWR->VOSR & PWR_VOSR_VOSRDY; }));
    });
    EXPECT_CORE_PASSED(r);
}

TEST(RccModel, AFailingCrystalRaisesTheNmiOnlyWithItsClockSecurityOn) {
    auto r = run_on_core([] {
        static int nmis = 0;
        static chip::VectorHandler vectors[cpu::kExceptions];
        // The handler table is host memory; it is registered under the SRAM1 address that VTOR
        // then points to, before a failure can raise the NMI.
        chip::register_vector_table(SRAM1_BASE, vectors, cpu::kExceptions);
        SCB->VTOR = SRAM1_BASE;
        vectors[cpu::kExcNmi] = [] {
            ++nmis;
            RCC->CICR = RCC_CICR_HSECSSC;
        };
        sim::attach_rcc();
        RCC->CR |= RCC_CR_HSEON;
        ASSERT_TRUE(within(5'000'000, [] { return RCC->CR & RCC_CR_HSERDY; }));
        sim::rcc_fail_hse();
        // A cpu::point() follows each failure before the counter is checked, so that a raised NMI
        // has had its chance to run.
        cpu::point();
        EXPECT_FALSE(RCC->CR & RCC_CR_HSERDY);
        EXPECT_EQ(nmis, 0);
        // The second failure differs from the first in CSSON, so the single NMI is due to the
        // clock security.
        RCC->CR |= RCC_CR_CSSON;
        sim::rcc_fail_hse();
        cpu::point();
        EXPECT_EQ(nmis, 1);
        EXPECT_FALSE(RCC->CIFR & RCC_CIFR_HSECSSF) << "cleared by the handler";
    });
    EXPECT_CORE_PASSED(r);
}
