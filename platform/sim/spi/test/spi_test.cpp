// The SPI1 model's registers are as strict as the chip's.

#include "dolv/core_test.h"
#include "dolv/sim/spi.h"
#include "dolv/sim/system.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <vector>

using dolv::test::run_on_core;
namespace sim = dolv::sim;

namespace {
struct Sink : sim::SpiDevice {
    std::vector<uint8_t> got;
    void spi_frame(uint8_t b, bool, bool) override { got.push_back(b); }
};
} // namespace

TEST(SpiModel, ModeFaultFrozenConfigurationAndPacking) {
    auto r = run_on_core([] {
        sim::attach_system_models();
        sim::Spi& spi = sim::attach_spi1();
        Sink sink;
        spi.set_device(&sink);
        RCC->APB2RSTR = RCC->APB2RSTR & ~(1u << 12);
        RCC->APB2ENR = RCC->APB2ENR | (1u << 12);
        EXPECT_EQ(SPI1->SR & (SPI_SR_TXP | SPI_SR_TXC), SPI_SR_TXP | SPI_SR_TXC) << "reset value";

        // A master with software select but SSI low faults when enabled.
        SPI1->CFG2 = SPI_CFG2_MASTER | SPI_CFG2_SSM | SPI_CFG2_COMM_0;
        SPI1->CR1 = SPI_CR1_SPE;
        EXPECT_TRUE(SPI1->SR & SPI_SR_MODF);
        EXPECT_FALSE(SPI1->CR1 & SPI_CR1_SPE);
        EXPECT_FALSE(SPI1->CFG2 & SPI_CFG2_MASTER);
        SPI1->IFCR = SPI_IFCR_MODFC;
        EXPECT_FALSE(SPI1->SR & SPI_SR_MODF);

        SPI1->CFG2 = SPI_CFG2_MASTER | SPI_CFG2_SSM | SPI_CFG2_COMM_0;
        SPI1->CR1 = SPI_CR1_SSI;
        SPI1->CR1 = SPI_CR1_SSI | SPI_CR1_SPE;
        SPI1->CFG2 = SPI_CFG2_MASTER | SPI_CFG2_SSM | SPI_CFG2_COMM_0 | SPI_CFG2_LSBFRST;
        EXPECT_FALSE(SPI1->CFG2 & SPI_CFG2_LSBFRST) << "frozen while enabled";
        SPI1->CR1 = SPI_CR1_SSI | SPI_CR1_SPE | SPI_CR1_CSTART;
        SPI1->TXDR = 0x44332211u; // a word write with 8-bit frames: four frames
        SPI1->SR = 0;             // read-only
        while (!(SPI1->SR & SPI_SR_TXC)) {
        }
        // The pins are not in their alternate function: the device saw nothing.
        EXPECT_TRUE(sink.got.empty());
        EXPECT_EQ(spi.frames_sent(), 4u);
        dolv::test::finish();
    });
    EXPECT_CORE_PASSED(r);
}
