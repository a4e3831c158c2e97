// The I2C1 model's registers are as strict as the chip's: what software may not change stays.

#include "dolv/core_test.h"
#include "dolv/sim/i2c.h"
#include "dolv/sim/system.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

using dolv::test::run_on_core;
namespace sim = dolv::sim;

// Drives the registers through the chip's own definitions from code on the simulated core. The
// order matters: the first write comes before the clock is on, and the frozen fields are tried
// after PE is set.
TEST(I2cModel, RegistersKeepWhatSoftwareMayNotChange) {
    auto r = run_on_core([] {
        sim::attach_system_models();
        sim::attach_i2c1();
        I2C1->TIMINGR = 0x1234;
        EXPECT_EQ(I2C1->TIMINGR, 0u) << "no clock: the write is lost";
        // The model answers only when it is both out of reset and clocked, so both registers are
        // changed.
        RCC->APB1RSTR1 = RCC->APB1RSTR1 & ~(1u << 21);
        RCC->APB1ENR1 = RCC->APB1ENR1 | (1u << 21);
        I2C1->TIMINGR = 0x10F02A89;
        I2C1->CR1 = I2C_CR1_PE;
        I2C1->TIMINGR = 0x1234;
        EXPECT_EQ(I2C1->TIMINGR, 0x10F02A89u) << "timing frozen while enabled";
        I2C1->CR1 = I2C_CR1_PE | I2C_CR1_ANFOFF | I2C_CR1_NOSTRETCH;
        EXPECT_EQ(I2C1->CR1 & (I2C_CR1_ANFOFF | I2C_CR1_NOSTRETCH), 0u);
        I2C1->ISR = I2C_ISR_NACKF | I2C_ISR_STOPF | I2C_ISR_BUSY;
        EXPECT_EQ(I2C1->ISR & (I2C_ISR_NACKF | I2C_ISR_STOPF | I2C_ISR_BUSY), 0u) << "read-only";
        EXPECT_TRUE(I2C1->ISR & I2C_ISR_TXE);
        // No START was given, so nothing takes the byte out of TXDR and TXE stays clear for the
        // second write.
        I2C1->TXDR = 0x55;
        EXPECT_FALSE(I2C1->ISR & I2C_ISR_TXE);
        I2C1->TXDR = 0x66;
        EXPECT_EQ(I2C1->TXDR, 0x55u) << "a full TXDR takes nothing";
        // The 1 to 0 change of PE empties TXDR, so TXE returns without the byte being sent.
        I2C1->CR1 = 0; // software reset
        EXPECT_TRUE(I2C1->ISR & I2C_ISR_TXE);
        dolv::test::finish();
    });
    EXPECT_CORE_PASSED(r);
}
