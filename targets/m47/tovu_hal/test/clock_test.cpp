// The clock tree on the simulated clock and power controllers: the early tick, the full set-up
// to 160 MHz (the models halt the board on a missing step or a wrong order: the voltage range,
// flash wait states and booster must come before the clock goes up), and the kernel clock query.

#include "board_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/rcc.h"

#include "tovu_hal_bus.h"
#include "tovu_hal_clock.h"
#include "tovu_hal_cortex.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <string>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// Isolates a register field and shifts it down to bit 0, so that the tables can compare with plain
// numbers. The position must be that of the mask's lowest bit.
uint32_t field(uint32_t value, uint32_t mask, uint32_t pos) {
    return (value & mask) >> pos;
}

} // namespace

TEST(Clock, EarlyStepRecordsTheResetClockAndRunsTheTickWithoutInterrupt) {
    CoreResult r = run_firmware(
        [] {
            // A value the clock never has, so the next check passes only if the early step writes
            // the variable itself.
            SystemCoreClock = 123;
            tovu_hal_clock_init_early();
            EXPECT_EQ(SystemCoreClock, 4'000'000u);
            // SysTick counts from the reload value down to 0, so a period takes one cycle more
            // than the reload: 4,000,000 / 1000 - 1 = 3999 for 1 ms.
            EXPECT_EQ(SysTick->LOAD, 3999u);
            // All three control bits are masked in, but the interrupt bit is missing from the
            // expected value. The comparison therefore demands that it be clear while the counter
            // runs from the core clock.
            EXPECT_EQ(SysTick->CTRL & (SysTick_CTRL_ENABLE_Msk | SysTick_CTRL_TICKINT_Msk |
                                       SysTick_CTRL_CLKSOURCE_Msk),
                      SysTick_CTRL_ENABLE_Msk | SysTick_CTRL_CLKSOURCE_Msk);
        },
        board_test::board());
    EXPECT_CORE_PASSED(r);
}

TEST(Clock, FullSetUpRunsTheCoreAt160MHzFromPll1) {
    CoreResult r = run_firmware(
        [] {
            // The early steps leave the tick without its interrupt. The full set-up must turn it
            // on again, which the tick rows of the table check together with the new reload value.
            board_test::init_early();
            tovu_hal_clock_init();

            // The PLL registers hold M, N, P and R as one less than the factor, so those rows add
            // 1: a field value of 9 reads as N = 10. With M = 1, N = 10 and R = 1, a system clock
            // of 160 MHz means a 16 MHz source, the upper end of the selected input range.
            uint32_t cfgr = RCC->PLL1CFGR, divr = RCC->PLL1DIVR;
            struct Field {
                const char* name;
                uint32_t got, want;
            };
            // The registers are read while the table is built, after the set-up has returned. Some
            // wanted values are derived: the reload is 160,000,000 / 1000 - 1 = 159,999, and
            // 0x84210 is four 5-bit trim fields of 16 side by side. The last three rows compare
            // the firmware's variable, the simulated core and the clock model, which must all
            // agree on the frequency.
            const Field fields[] = {
                {"PLL1 source HSE", field(cfgr, RCC_PLL1CFGR_PLL1SRC, RCC_PLL1CFGR_PLL1SRC_Pos), 3},
                {"PLL1 input 8-16 MHz", field(cfgr, RCC_PLL1CFGR_PLL1RGE, RCC_PLL1CFGR_PLL1RGE_Pos),
                 3},
                {"PLL1 M = 1", field(cfgr, RCC_PLL1CFGR_PLL1M, RCC_PLL1CFGR_PLL1M_Pos) + 1, 1},
                {"no boost divider",
                 field(cfgr, RCC_PLL1CFGR_PLL1MBOOST, RCC_PLL1CFGR_PLL1MBOOST_Pos), 0},
                {"P output on", field(cfgr, RCC_PLL1CFGR_PLL1PEN, RCC_PLL1CFGR_PLL1PEN_Pos), 1},
                {"Q output off", field(cfgr, RCC_PLL1CFGR_PLL1QEN, RCC_PLL1CFGR_PLL1QEN_Pos), 0},
                {"R output on", field(cfgr, RCC_PLL1CFGR_PLL1REN, RCC_PLL1CFGR_PLL1REN_Pos), 1},
                {"PLL1 N = 10", field(divr, RCC_PLL1DIVR_PLL1N, RCC_PLL1DIVR_PLL1N_Pos) + 1, 10},
                {"PLL1 P = 1", field(divr, RCC_PLL1DIVR_PLL1P, RCC_PLL1DIVR_PLL1P_Pos) + 1, 1},
                {"PLL1 R = 1", field(divr, RCC_PLL1DIVR_PLL1R, RCC_PLL1DIVR_PLL1R_Pos) + 1, 1},
                {"PLL1 locked", field(RCC->CR, RCC_CR_PLL1RDY, RCC_CR_PLL1RDY_Pos), 1},
                {"system clock PLL1", field(RCC->CFGR1, RCC_CFGR1_SWS, RCC_CFGR1_SWS_Pos), 3},
                {"AHB undivided", field(RCC->CFGR2, RCC_CFGR2_HPRE, RCC_CFGR2_HPRE_Pos), 0},
                {"APB1 undivided", field(RCC->CFGR2, RCC_CFGR2_PPRE1, RCC_CFGR2_PPRE1_Pos), 0},
                {"APB2 undivided", field(RCC->CFGR2, RCC_CFGR2_PPRE2, RCC_CFGR2_PPRE2_Pos), 0},
                {"APB3 undivided", field(RCC->CFGR3, RCC_CFGR3_PPRE3, RCC_CFGR3_PPRE3_Pos), 0},
                {"flash 4 wait states", uint32_t(FLASH->ACR & FLASH_ACR_LATENCY), 4},
                {"voltage range 1", field(PWR->VOSR, PWR_VOSR_VOS, PWR_VOSR_VOS_Pos), 3},
                {"booster ready", field(PWR->VOSR, PWR_VOSR_BOOSTRDY, PWR_VOSR_BOOSTRDY_Pos), 1},
                {"VDDIO2 valid", field(PWR->SVMCR, PWR_SVMCR_IO2SV, PWR_SVMCR_IO2SV_Pos), 1},
                {"SYSCFG clock", field(RCC->APB3ENR, RCC_APB3ENR_SYSCFGEN, 1), 1},
                {"HSE ready", field(RCC->CR, RCC_CR_HSERDY, RCC_CR_HSERDY_Pos), 1},
                {"HSI16 ready", field(RCC->CR, RCC_CR_HSIRDY, RCC_CR_HSIRDY_Pos), 1},
                {"LSE ready", field(RCC->BDCR, RCC_BDCR_LSERDY, RCC_BDCR_LSERDY_Pos), 1},
                {"LSE for the system", field(RCC->BDCR, RCC_BDCR_LSESYSEN, RCC_BDCR_LSESYSEN_Pos),
                 1},
                {"LSE low drive", field(RCC->BDCR, RCC_BDCR_LSEDRV, RCC_BDCR_LSEDRV_Pos), 0},
                {"MSI ranges from ICSCR1",
                 field(RCC->ICSCR1, RCC_ICSCR1_MSIRGSEL, RCC_ICSCR1_MSIRGSEL_Pos), 1},
                {"MSIK range 15",
                 field(RCC->ICSCR1, RCC_ICSCR1_MSIKRANGE, RCC_ICSCR1_MSIKRANGE_Pos), 15},
                {"MSIK ready", field(RCC->CR, RCC_CR_MSIKRDY, RCC_CR_MSIKRDY_Pos), 1},
                {"MSI trims at 16", uint32_t(RCC->ICSCR2 & 0xFFFFFu), 0x84210u},
                {"tick reload for 1 ms", SysTick->LOAD, 159'999},
                {"tick interrupt", field(SysTick->CTRL, SysTick_CTRL_TICKINT_Msk, 1), 1},
                {"SystemCoreClock", SystemCoreClock, 160'000'000},
                {"the core's clock", dolv::cpu::core_clock(), 160'000'000},
                {"the model's system clock", dolv::sim::rcc_sysclk_hz(), 160'000'000},
            };
            // The checks do not stop at the first mismatch, so one run reports every wrong field
            // by its name.
            for (const Field& f : fields) {
                EXPECT_EQ(f.got, f.want) << f.name;
            }
        },
        board_test::board());
    EXPECT_CORE_PASSED(r);
    // The log line is searched for after the run, in the captured output. The escape sequence that
    // resets the colour stands between the tag and the text and is part of the match.
    EXPECT_NE(r.output.find("[TovuHalClock] \033[0mInit OK"), std::string::npos) << r.output;
}

// Runs the full set-up after only the core, clock and bus steps. If it came to rely on something
// that the real-time clock or record step switches on, this test would fail while the one above
// still passed.
TEST(Clock, FullSetUpNeedsNoEarlyStepOfTheRecordOrTheRtc) {
    CoreResult r = run_firmware(
        [] {
            // The power controller's clock off and no backup-domain access yet.
            tovu_hal_cortex_init_early();
            tovu_hal_clock_init_early();
            tovu_hal_bus_init_early();
            tovu_hal_clock_init();
            EXPECT_EQ(dolv::cpu::core_clock(), 160'000'000u);
            // The LSE is controlled from the write-protected backup domain, so its ready flag
            // shows that the set-up opened the access by itself.
            EXPECT_TRUE(RCC->BDCR & RCC_BDCR_LSERDY);
        },
        board_test::board());
    EXPECT_CORE_PASSED(r);
}

TEST(Clock, KernelClockQueryKnowsOnlyTheSetUpsConfiguration) {
    struct Case {
        // Held as a plain number so that a row can carry 2, which is converted to the enumeration
        // only at the call.
        unsigned hw; // a TovuHalClockHW, or a value outside it
        uint32_t ccipr2;
        const char* crash; // null: 160 MHz
    };
    // The rows pair each peripheral with the selector value that is accepted and with one that is
    // refused. The last row keeps a valid selector, so only the unknown identifier can cause its
    // halt, which has a message of its own.
    const Case cases[] = {
        {TovuHalClockHwSdMmc12, RCC_CCIPR2_SDMMCSEL, nullptr},
        {TovuHalClockHwSAI1, 2u << RCC_CCIPR2_SAI1SEL_Pos, nullptr},
        {TovuHalClockHwSdMmc12, 0, "tovu_check failed"},                         // the 48 MHz clock
        {TovuHalClockHwSAI1, 4u << RCC_CCIPR2_SAI1SEL_Pos, "tovu_check failed"}, // HSI16
        {2, RCC_CCIPR2_SDMMCSEL, "Unknown hardware"},
    };
    for (const Case& c : cases) {
        CoreResult r = run_firmware(
            [&c] {
                board_test::init_early();
                tovu_hal_clock_init();
                // Written after the set-up and as a whole word, so the row's value replaces
                // whatever selection the set-up made and the query sees just this configuration.
                RCC->CCIPR2 = c.ccipr2;
                // For a row with a crash message the call must not return. The comparison then
                // goes unused and the host side checks the message instead.
                EXPECT_EQ(tovu_hal_clock_get_freq(TovuHalClockHW(c.hw)), 160'000'000u);
            },
            board_test::board());
        if (c.crash == nullptr) {
            EXPECT_CORE_PASSED(r);
        } else {
            EXPECT_CRASH(r, c.crash);
        }
    }
}
