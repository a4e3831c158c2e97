// The clock tree: 16 MHz crystal (HSE) into PLL1 (M 1, N 10, P 1, R 1) for a 160 MHz system
// clock, the buses undivided, the 1 ms system tick, and the low-speed crystal for the RTC.

#include "tovu_hal_clock.h"

#include "tovu_hal_bus.h"
#include "tovu_hal_cortex.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"

#include <stm32u5xx.h>

#define TAG "TovuHalClock"

namespace {

constexpr uint32_t kResetClockHz = 4000000U;    // MSIS out of reset
constexpr uint32_t kSystemClockHz = 160000000U; // PLL1 R
constexpr uint32_t kPll1M = 1U;
constexpr uint32_t kPll1N = 10U;
constexpr uint32_t kPll1P = 1U;
constexpr uint32_t kPll1R = 1U;
constexpr uint32_t kMsiTrim = 16U;
constexpr uint32_t kMsikRange100kHz = 15U;

// Start-up bounds: far beyond what the oscillators take, so that a dead one halts the board
// instead of hanging it.
constexpr uint32_t kOscillatorTimeoutUs = 100000U; // HSE, HSI16, MSIK, PLL1, regulator
constexpr uint32_t kLseTimeoutUs = 5000000U;       // a 32 kHz crystal takes up to seconds

// Waits until `ready()` holds; a hardware that never gets there halts with `what`.
template <typename Ready>
void wait_for(Ready ready, uint32_t timeout_us, const char* what) {
    tovu_hal_cortex_wait(ready, timeout_us, tovu_hal_wait_crash(what));
}

void systick_1ms(bool interrupt) {
    SysTick->LOAD = SystemCoreClock / 1000U - 1U;
    SysTick->VAL = 0U;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_ENABLE_Msk |
                    (interrupt ? SysTick_CTRL_TICKINT_Msk : 0U);
}

uint32_t field(uint32_t value, uint32_t mask, uint32_t pos) {
    return (value & mask) >> pos;
}

} // namespace

void tovu_hal_clock_init_early(void) {
    SystemCoreClock = kResetClockHz;
    systick_1ms(false);
}

void tovu_hal_clock_deinit_early(void) {}

void tovu_hal_clock_init(void) {
    // 1. Tick interrupt off while the clock changes; SYSCFG on; VDDIO2 valid. The power
    //    controller's clock and backup-domain access (for the LSE below) are normally on since
    //    the record's early step; without them the voltage and LSE settings would be lost.
    SysTick->CTRL &= ~SysTick_CTRL_TICKINT_Msk;
    tovu_hal_bus_enable(TovuHalBusSYSCFG);
    tovu_hal_bus_enable(TovuHalBusPWR);
    if ((PWR->DBPR & PWR_DBPR_DBP) == 0U) {
        PWR->DBPR |= PWR_DBPR_DBP;
        wait_for([] { return (PWR->DBPR & PWR_DBPR_DBP) != 0U; }, kOscillatorTimeoutUs,
                 "Backup domain access failed");
    }
    PWR->SVMCR |= PWR_SVMCR_IO2SV;

    // 2. Flash: 4 wait states for 160 MHz, read back before the clock goes up.
    FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY) | FLASH_ACR_LATENCY_4WS;
    wait_for([] { return (FLASH->ACR & FLASH_ACR_LATENCY) == FLASH_ACR_LATENCY_4WS; },
             kOscillatorTimeoutUs, "Flash latency not set");

    // 3. Core voltage range 1.
    PWR->VOSR = (PWR->VOSR & ~PWR_VOSR_VOS) | (3U << PWR_VOSR_VOS_Pos);
    wait_for([] { return (PWR->VOSR & PWR_VOSR_VOSRDY) != 0U; }, kOscillatorTimeoutUs,
             "Voltage range 1 not ready");

    // 4. The 16 MHz crystal.
    RCC->CR |= RCC_CR_HSEON;
    wait_for([] { return (RCC->CR & RCC_CR_HSERDY) != 0U; }, kOscillatorTimeoutUs, "HSE not ready");

    // 5. The 32 kHz crystal: low drive, also kept on for the system.
    RCC->BDCR = (RCC->BDCR & ~RCC_BDCR_LSEDRV) | RCC_BDCR_LSESYSEN;
    RCC->BDCR |= RCC_BDCR_LSEON;
    wait_for([] { return (RCC->BDCR & RCC_BDCR_LSERDY) != 0U; }, kLseTimeoutUs, "LSE not ready");

    // 6. PLL1 from HSE: 16 MHz / 1 x 10 = 160 MHz VCO, P and R outputs at 160 MHz, Q off.
    RCC->PLL1CFGR = (3U << RCC_PLL1CFGR_PLL1SRC_Pos) | RCC_PLL1CFGR_PLL1RGE |
                    ((kPll1M - 1U) << RCC_PLL1CFGR_PLL1M_Pos) |
                    (0U << RCC_PLL1CFGR_PLL1MBOOST_Pos) | RCC_PLL1CFGR_PLL1PEN |
                    RCC_PLL1CFGR_PLL1REN;
    RCC->PLL1DIVR = ((kPll1N - 1U) << RCC_PLL1DIVR_PLL1N_Pos) |
                    ((kPll1P - 1U) << RCC_PLL1DIVR_PLL1P_Pos) | (1U << RCC_PLL1DIVR_PLL1Q_Pos) |
                    ((kPll1R - 1U) << RCC_PLL1DIVR_PLL1R_Pos);
    RCC->CR |= RCC_CR_PLL1ON;
    wait_for([] { return (RCC->CR & RCC_CR_PLL1RDY) != 0U; }, kOscillatorTimeoutUs,
             "PLL1 not locked");

    // 6b. Above 55 MHz range 1 needs the regulator's booster, fed from PLL1's source (16 MHz,
    //     no boost divider), ready before the clock goes up.
    PWR->VOSR |= PWR_VOSR_BOOSTEN;
    wait_for([] { return (PWR->VOSR & PWR_VOSR_BOOSTRDY) != 0U; }, kOscillatorTimeoutUs,
             "Voltage booster not ready");

    // 7. Switch through an AHB prescaler of 2, then run every bus undivided.
    RCC->CFGR2 = (RCC->CFGR2 & ~RCC_CFGR2_HPRE) | RCC_CFGR2_HPRE_3;
    RCC->CFGR1 = (RCC->CFGR1 & ~RCC_CFGR1_SW) | (3U << RCC_CFGR1_SW_Pos);
    wait_for([] { return (RCC->CFGR1 & RCC_CFGR1_SWS) == (3U << RCC_CFGR1_SWS_Pos); },
             kOscillatorTimeoutUs, "System clock switch failed");
    for (uint32_t i = 0; i < 80U; ++i) {
        __NOP();
    }
    RCC->CFGR2 &= ~(RCC_CFGR2_HPRE | RCC_CFGR2_PPRE1 | RCC_CFGR2_PPRE2);
    RCC->CFGR3 &= ~RCC_CFGR3_PPRE3;

    // 8. The core clock and the 1 ms tick, now with its interrupt.
    SystemCoreClock = kSystemClockHz;
    systick_1ms(true);

    // 9. HSI16.
    RCC->CR |= RCC_CR_HSION;
    wait_for([] { return (RCC->CR & RCC_CR_HSIRDY) != 0U; }, kOscillatorTimeoutUs,
             "HSI16 not ready");

    // 10. MSI ranges from ICSCR1, trims of ranges 0 to 3 at 16, MSIK at 100 kHz.
    RCC->ICSCR1 |= RCC_ICSCR1_MSIRGSEL;
    RCC->ICSCR2 = (RCC->ICSCR2 & ~(RCC_ICSCR2_MSITRIM0 | RCC_ICSCR2_MSITRIM1 | RCC_ICSCR2_MSITRIM2 |
                                   RCC_ICSCR2_MSITRIM3)) |
                  (kMsiTrim << RCC_ICSCR2_MSITRIM0_Pos) | (kMsiTrim << RCC_ICSCR2_MSITRIM1_Pos) |
                  (kMsiTrim << RCC_ICSCR2_MSITRIM2_Pos) | (kMsiTrim << RCC_ICSCR2_MSITRIM3_Pos);
    RCC->ICSCR1 =
        (RCC->ICSCR1 & ~RCC_ICSCR1_MSIKRANGE) | (kMsikRange100kHz << RCC_ICSCR1_MSIKRANGE_Pos);
    RCC->CR |= RCC_CR_MSIKON;
    wait_for([] { return (RCC->CR & RCC_CR_MSIKRDY) != 0U; }, kOscillatorTimeoutUs,
             "MSIK not ready");

    TOVU_LOG_I(TAG, "Init OK");
}

uint32_t tovu_hal_clock_get_freq(TovuHalClockHW hw) {
    uint32_t ccipr2 = RCC->CCIPR2;
    switch (hw) {
        case TovuHalClockHwSdMmc12:
            tovu_check((ccipr2 & RCC_CCIPR2_SDMMCSEL) == RCC_CCIPR2_SDMMCSEL); // PLL1 P
            break;
        case TovuHalClockHwSAI1:
            tovu_check(field(ccipr2, RCC_CCIPR2_SAI1SEL_Msk, RCC_CCIPR2_SAI1SEL_Pos) == 2U);
            break;
        default:
            tovu_crash("Unknown hardware");
    }
    uint32_t cfgr = RCC->PLL1CFGR;
    uint32_t divr = RCC->PLL1DIVR;
    tovu_check((cfgr & RCC_PLL1CFGR_PLL1SRC) == (3U << RCC_PLL1CFGR_PLL1SRC_Pos)); // HSE
    tovu_check(field(cfgr, RCC_PLL1CFGR_PLL1M_Msk, RCC_PLL1CFGR_PLL1M_Pos) + 1U == kPll1M);
    tovu_check(field(divr, RCC_PLL1DIVR_PLL1N_Msk, RCC_PLL1DIVR_PLL1N_Pos) + 1U == kPll1N);
    tovu_check(field(divr, RCC_PLL1DIVR_PLL1P_Msk, RCC_PLL1DIVR_PLL1P_Pos) + 1U == kPll1P);
    return kSystemClockHz;
}
