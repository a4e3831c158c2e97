// The UCPD1 model's registers are as strict as the chip's, and its Type-C detection reports a
// change of the source's pull-up once per change, also one made while the detector was off.

#include "dolv/core_test.h"
#include "dolv/sim/system.h"
#include "dolv/sim/ucpd.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

using dolv::test::run_on_core;
namespace sim = dolv::sim;

TEST(UcpdModel, RegistersKeepWhatSoftwareMayNotChange) {
    auto r = run_on_core([] {
        sim::attach_system_models();
        sim::attach_ucpd();
        UCPD1->CFG1 = 0x1234;
        EXPECT_EQ(UCPD1->CFG1, 0u) << "no clock: the write is lost";
        RCC->APB1ENR2 = RCC->APB1ENR2 | RCC_APB1ENR2_UCPD1EN;
        UCPD1->CR = UCPD_CR_ANAMODE;
        EXPECT_EQ(UCPD1->CR, 0u) << "CR takes writes only while enabled";
        UCPD1->CFG1 = 13u << UCPD_CFG1_HBITCLKDIV_Pos | UCPD_CFG1_RXORDSETEN_SOP;
        UCPD1->CFG1 = UCPD1->CFG1 | UCPD_CFG1_UCPDEN;
        UCPD1->CFG1 = UCPD_CFG1_UCPDEN | 5u << UCPD_CFG1_HBITCLKDIV_Pos;
        EXPECT_EQ(UCPD1->CFG1 & UCPD_CFG1_HBITCLKDIV, 13u) << "CFG1 frozen while enabled";
        UCPD1->CR = UCPD_CR_ANAMODE | UCPD_CR_CCENABLE | UCPD_CR_TXSEND | UCPD_CR_TXHRST;
        EXPECT_EQ(UCPD1->CR & (UCPD_CR_TXSEND | UCPD_CR_TXHRST), 0u) << "read back 0";

        // Type-C: one event per change; none while the detector is off; the change made
        // meanwhile is reported once it is on again.
        sim::ucpd()->set_cc(1, UCPD_TYPEC_VSTATE_HIGH);
        EXPECT_TRUE(UCPD1->SR & UCPD_SR_TYPECEVT1);
        EXPECT_EQ((UCPD1->SR & UCPD_SR_TYPEC_VSTATE_CC1) >> UCPD_SR_TYPEC_VSTATE_CC1_Pos, 2u);
        UCPD1->SR = 0;
        EXPECT_TRUE(UCPD1->SR & UCPD_SR_TYPECEVT1) << "SR is read-only";
        UCPD1->ICR = UCPD_ICR_TYPECEVT1CF;
        EXPECT_FALSE(UCPD1->SR & UCPD_SR_TYPECEVT1) << "cleared through ICR";
        UCPD1->CR = UCPD1->CR | UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS;
        sim::ucpd()->set_cc(1, UCPD_TYPEC_VSTATE_HIGHEST);
        EXPECT_FALSE(UCPD1->SR & UCPD_SR_TYPECEVT1) << "detector off";
        UCPD1->CR = UCPD1->CR & ~(UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS);
        EXPECT_TRUE(UCPD1->SR & UCPD_SR_TYPECEVT1) << "on again: the change is reported";

        // Nothing is received while the receiver is off; disabling resets the rest.
        EXPECT_FALSE(sim::ucpd()->deliver(1, UCPD_RXORDSET_SOP, {0x61, 0x11}));
        UCPD1->CFG1 = UCPD1->CFG1 & ~UCPD_CFG1_UCPDEN;
        EXPECT_EQ(UCPD1->CR, 0u);
        EXPECT_EQ(UCPD1->SR & UCPD_SR_TYPECEVT1, 0u);
        dolv::test::finish();
    });
    EXPECT_CORE_PASSED(r);
}
