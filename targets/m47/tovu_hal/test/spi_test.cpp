// The SPI bus on the SPI1 model: the handle life cycle, what reaches the OLED controller and a
// stalled peripheral.

#include "board_chips_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/gpio.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_resources.h"
#include "tovu_hal_spi.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;
namespace sim = dolv::sim;
namespace cpu = dolv::cpu;

namespace {

// Runs SPI code as simulated firmware and compares it with the pins, registers, chip models and
// simulated time. Each body starts the board itself; a transferring body then goes through
// acquire, transmit and release, in that order. Run results are checked outside the body, while
// expected halts go through a table whose cases each break one step or one argument.
FirmwareOptions spi_board() {
    return board_test::board_with_chips();
}

// The early step has to come first: the clock start enables SYSCFG, and that check halts unless
// the block is still clock-off and held in reset.
void start_bus() {
    board_test::init_early();
    tovu_hal_clock_init();
    tovu_hal_spi_config_init_early();
}

TovuHalSpiBusHandle* const handle = &tovu_hal_spi_bus_handle_back_display;

// Chip select is active low, so true means the display is deselected.
bool cs_level() {
    return sim::pin_level(sim::pin('A', 6));
}

} // namespace

TEST(Spi, AcquireSelectsTheDeviceAndReleaseUnclocksTheBus) {
    CoreResult r = run_firmware(
        [] {
            start_bus();
            EXPECT_TRUE(cs_level()) << "deselected after Init";
            EXPECT_EQ(sim::pin_config(sim::pin('A', 5)).alternate, 5u);
            EXPECT_EQ(sim::pin_config(sim::pin('A', 7)).alternate, 5u);
            tovu_hal_spi_acquire(handle);
            EXPECT_FALSE(cs_level());
            // Bit 12 is SPI1's mask in the bus table; acquire turns this clock on and release
            // turns it off.
            EXPECT_TRUE(RCC->APB2ENR & (1u << 12));
            EXPECT_TRUE(SPI1->CR1 & SPI_CR1_SPE) << "no mode fault: SSI set for the master";
            EXPECT_EQ(SPI1->SR & SPI_SR_MODF, 0u);
            uint32_t cfg2 = SPI1->CFG2;
            // COMM_0 alone makes the master transmit-only, CPOL with CPHA is SPI mode 3, and
            // LSBFRST is in the mask to prove that the most significant bit goes first.
            EXPECT_EQ(cfg2 & (SPI_CFG2_MASTER | SPI_CFG2_COMM | SPI_CFG2_CPOL | SPI_CFG2_CPHA |
                              SPI_CFG2_SSM | SPI_CFG2_LSBFRST),
                      SPI_CFG2_MASTER | SPI_CFG2_COMM_0 | SPI_CFG2_CPOL | SPI_CFG2_CPHA |
                          SPI_CFG2_SSM);
            // DSIZE holds the frame length minus one, so 7 means 8-bit frames; the same comparison
            // requires a zero MBR divider field and CRC off.
            EXPECT_EQ(SPI1->CFG1 & (SPI_CFG1_DSIZE | SPI_CFG1_MBR | SPI_CFG1_CRCEN), 7u);
            const uint8_t bytes[3] = {0xAE, 0x81, 0x27}; // display off, contrast 0x27
            EXPECT_TRUE(tovu_hal_spi_bus_tx(handle, bytes, sizeof(bytes), 10));
            tovu_hal_spi_release(handle);
            EXPECT_TRUE(cs_level());
            EXPECT_FALSE(RCC->APB2ENR & (1u << 12));
            EXPECT_EQ(sim::board_chips()->oled->contrast(), 0x27);
            EXPECT_EQ(sim::board_chips()->spi->frames_sent(), 3u);
        },
        spi_board());
    EXPECT_CORE_PASSED(r);
}

// A peripheral whose clock never runs: the transmit returns false once its timeout has passed,
// instead of holding the display thread for ever.
TEST(Spi, StalledPeripheralTimesOut) {
    CoreResult r = run_firmware(
        [] {
            start_bus();
            static uint8_t frame[6400];
            tovu_hal_spi_acquire(handle);
            sim::board_chips()->spi->set_stalled(true);
            // Four bytes fit in the peripheral's FIFO and 6400 do not, so the timeout must hold
            // both when the data is merely queued and when room runs out.
            for (size_t size : {size_t(4), sizeof(frame)}) {
                SCOPED_TRACE(size);
                uint64_t t0 = cpu::now_ns();
                EXPECT_FALSE(tovu_hal_spi_bus_tx(handle, frame, size, 15));
                uint64_t waited = cpu::now_ns() - t0;
                // 15 ms is 15,000,000 ns: the call may not give up early, and may be late by less
                // than 1 ms.
                EXPECT_GE(waited, 15'000'000u);
                EXPECT_LT(waited, 16'000'000u);
            }
            // Queued bytes cannot leave while the clock is stalled, so the wait for the end fails
            // too. The same call succeeds once the clock runs, which leaves the bus idle for the
            // release.
            EXPECT_FALSE(tovu_hal_spi_bus_end_txrx(handle, 5));
            sim::board_chips()->spi->set_stalled(false);
            EXPECT_TRUE(tovu_hal_spi_bus_end_txrx(handle, 5)) << "the FIFO drains";
            tovu_hal_spi_release(handle);
        },
        spi_board());
    EXPECT_CORE_PASSED(r);
}

// A timeout is counted whole for every 32-bit number of milliseconds: a clock stalled for 100 ms
// and then running again ends in a transfer.
TEST(Spi, EveryTimeoutIsCountedWhole) {
    CoreResult r = run_firmware(
        [] {
            start_bus();
            static uint8_t frame[64];
            tovu_hal_spi_acquire(handle);
            // The first two values just overflow 32 bits when converted: 26,845 ms x 160,000
            // cycles is 232,704 past 2^32, about 1.5 ms, and 4,294,968 ms in microseconds is 704
            // past it. A wrapped count would expire long before the 100 ms stall ends.
            for (uint32_t timeout : {26'845u, 4'294'968u, 0xFFFFFFFFu}) {
                SCOPED_TRACE(timeout);
                sim::board_chips()->spi->set_stalled(true);
                // Scheduled before the transmit, because that call blocks and nothing after it
                // could restart the clock.
                cpu::after_ns(100'000'000, [] { sim::board_chips()->spi->set_stalled(false); });
                uint64_t t0 = cpu::now_ns();
                EXPECT_TRUE(tovu_hal_spi_bus_tx(handle, frame, sizeof(frame), timeout));
                EXPECT_GE(cpu::now_ns() - t0, 100'000'000u);
            }
            tovu_hal_spi_release(handle);
        },
        spi_board());
    EXPECT_CORE_PASSED(r);
}

TEST(Spi, ContractViolationsHalt) {
    static const dolv::test::HaltCase cases[] = {
        {"size 0",
         [] {
             start_bus();
             tovu_hal_spi_acquire(handle);
             const uint8_t b = 0;
             // The handle is acquired and the pointer valid, so only the length can trip the
             // check.
             tovu_hal_spi_bus_tx(handle, &b, 0, 10);
         },
         "tovu_check failed"},
        {"not current",
         [] {
             start_bus();
             const uint8_t b = 0;
             // Buffer and length are valid here; the missing acquire is what halts.
             tovu_hal_spi_bus_tx(handle, &b, 1, 10);
         },
         "tovu_check failed"},
        {"null buffer",
         [] {
             start_bus();
             tovu_hal_spi_acquire(handle);
             tovu_hal_spi_bus_tx(handle, nullptr, 1, 10);
         },
         "tovu_check failed"},
        {"release without acquire",
         [] {
             start_bus();
             tovu_hal_spi_release(handle);
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(cases, spi_board());
}
