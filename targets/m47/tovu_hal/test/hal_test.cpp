// The hand-over before another image takes the chip: what tovu_hal_deinit_early leaves behind,
// as the next program finds it on the simulated board.

#include "board_test_util.h"

#include "tovu_hal.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {
constexpr uint32_t kGpioPorts = 0x3FFu; // A to J
constexpr uint32_t kLpdma1 = 1u << 9;
} // namespace

TEST(Hal, DeinitEarlyLeavesPortsAndDmaInTheirResetStateAndNotHeldInReset) {
    CoreResult r = run_firmware(
        [] {
            tovu_hal_init_early(); // the board's whole early start, as main runs it
            GPIOE->MODER = 0xFFFFFFFCu;
            GPDMA1_Channel2->CTR1 = 0x11u;
            tovu_hal_deinit_early();

            EXPECT_EQ(RCC->AHB2ENR1 & kGpioPorts, 0u) << "port clocks off";
            EXPECT_EQ(RCC->AHB2RSTR1 & kGpioPorts, 0u) << "ports not held in reset";
            EXPECT_EQ(RCC->AHB1ENR & RCC_AHB1ENR_GPDMA1EN, 0u);
            EXPECT_EQ(RCC->AHB1RSTR & RCC_AHB1ENR_GPDMA1EN, 0u);
            EXPECT_EQ(RCC->AHB3ENR & kLpdma1, 0u);
            EXPECT_EQ(RCC->AHB3RSTR & kLpdma1, 0u);
            EXPECT_EQ(RCC->APB1RSTR1 | RCC->APB1RSTR2 | RCC->APB2RSTR | RCC->APB3RSTR, 0u)
                << "every APB peripheral out of reset";
            EXPECT_EQ(RCC->APB1ENR1 & RCC->APB1ENR2 & RCC->APB2ENR & RCC->APB3ENR, 0xFFFFFFFFu);

            // The next program turns the clocks on as it would out of reset: the blocks answer,
            // and they were reset.
            RCC->AHB2ENR1 |= RCC_AHB2ENR1_GPIOAEN << 4; // GPIOE
            RCC->AHB1ENR |= RCC_AHB1ENR_GPDMA1EN;
            EXPECT_EQ(GPIOE->MODER, 0xFFFFFFFFu);
            EXPECT_EQ(GPDMA1_Channel2->CTR1, 0u);
            GPIOE->MODER = 0xFFFFFFFEu;
            GPDMA1_Channel2->CTR1 = 0x22u;
            EXPECT_EQ(GPIOE->MODER, 0xFFFFFFFEu);
            EXPECT_EQ(GPDMA1_Channel2->CTR1, 0x22u);
        },
        board_test::board());
    EXPECT_CORE_PASSED(r);
}
