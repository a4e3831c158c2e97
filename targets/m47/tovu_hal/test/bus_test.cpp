// Peripheral clocks and resets on the simulated clock controller: which register bit each
// identifier drives, the early hold of every APB peripheral, and the APB life-cycle checks.

#include "board_test_util.h"

#include "tovu_hal_bus.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// One row ties an identifier to its clock-enable bit. The register is kept as an offset rather
// than a pointer, so the test can work out the matching reset register by subtraction.
struct BusBit {
    TovuHalBus bus;
    uint32_t enr_offset; // in the RCC block
    uint32_t bit;
};

#define RCC_AT(field) uint32_t(offsetof(RCC_TypeDef, field))

// The identifiers this firmware uses, with the clock-enable register and bit of the reference
// manual (the reset register of the same group has the same bit).
const BusBit kUsed[] = {
    {TovuHalBusGPDMA1, RCC_AT(AHB1ENR), 0},     {TovuHalBusGPIOA, RCC_AT(AHB2ENR1), 0},
    {TovuHalBusGPIOJ, RCC_AT(AHB2ENR1), 9},     {TovuHalBusOTG_HS, RCC_AT(AHB2ENR1), 14},
    {TovuHalBusUSBPHY, RCC_AT(AHB2ENR1), 15},   {TovuHalBusRNG, RCC_AT(AHB2ENR1), 18},
    {TovuHalBusOCTOSPIM, RCC_AT(AHB2ENR1), 21}, {TovuHalBusSDMMC1, RCC_AT(AHB2ENR1), 27},
    {TovuHalBusPWR, RCC_AT(AHB3ENR), 2},        {TovuHalBusLPDMA1, RCC_AT(AHB3ENR), 9},
    {TovuHalBusOCTOSPI1, RCC_AT(AHB2ENR2), 4},  {TovuHalBusTIM5, RCC_AT(APB1ENR1), 3},
    {TovuHalBusUSART2, RCC_AT(APB1ENR1), 17},   {TovuHalBusUSART3, RCC_AT(APB1ENR1), 18},
    {TovuHalBusUART4, RCC_AT(APB1ENR1), 19},    {TovuHalBusUART5, RCC_AT(APB1ENR1), 20},
    {TovuHalBusI2C1, RCC_AT(APB1ENR1), 21},     {TovuHalBusUSART6, RCC_AT(APB1ENR1), 25},
    {TovuHalBusUCPD1, RCC_AT(APB1ENR2), 23},    {TovuHalBusSPI1, RCC_AT(APB2ENR), 12},
    {TovuHalBusUSART1, RCC_AT(APB2ENR), 14},    {TovuHalBusSAI1, RCC_AT(APB2ENR), 21},
    {TovuHalBusSYSCFG, RCC_AT(APB3ENR), 1},
};

// Reads a register by its offset from the start of the RCC block, independently of the bus driver,
// so the checks see what the driver really wrote.
uint32_t rcc_word(uint32_t offset) {
    return *reinterpret_cast<__IO_REG32*>(uintptr_t(RCC_BASE + offset));
}

} // namespace

TEST(Bus, EachIdentifierDrivesItsOwnBitOfItsGroupsRegisters) {
    CoreResult r = run_firmware(
        [] {
            tovu_hal_bus_init_early();
            for (const BusBit& b : kUsed) {
                // In each group the reset register sits 0x28 below the enable register: AHB1ENR at
                // 0x88 gives AHB1RSTR at 0x60. A new row in the table must keep to this spacing.
                uint32_t rstr = b.enr_offset - 0x28; // the group's reset register
                // The snapshot makes the checks cover the whole register. Enabling may add this
                // one bit and nothing else, and disabling must bring the exact old value back,
                // which also requires that the bit was off when the row began.
                uint32_t enr_before = rcc_word(b.enr_offset);
                tovu_hal_bus_enable(b.bus);
                EXPECT_EQ(rcc_word(b.enr_offset), enr_before | (1u << b.bit)) << int(b.bus);
                EXPECT_FALSE(rcc_word(rstr) & (1u << b.bit)) << int(b.bus);
                // A reset pulse must leave the peripheral's clock running, hence the check of the
                // enable bit straight after it.
                tovu_hal_bus_reset(b.bus);
                EXPECT_TRUE(rcc_word(b.enr_offset) & (1u << b.bit)) << int(b.bus);
                tovu_hal_bus_disable(b.bus);
                EXPECT_EQ(rcc_word(b.enr_offset), enr_before) << int(b.bus);
            }
            // Identifiers without a mask change nothing.
            uint32_t ahb2 = RCC->AHB2ENR1;
            // The three calls must also return normally, since a halt here would fail the whole
            // run.
            tovu_hal_bus_enable(TovuHalBusPKA);
            tovu_hal_bus_enable(TovuHalBusOTFDEC1);
            tovu_hal_bus_enable(TovuHalBusAHB2_GRP1);
            EXPECT_EQ(RCC->AHB2ENR1, ahb2);
        },
        board_test::board());
    EXPECT_CORE_PASSED(r);
}

TEST(Bus, EarlyStepsHoldEveryApbPeripheralAndTheCounterpartReleasesThem) {
    CoreResult r = run_firmware(
        [] {
            // Bit 14 is USART1 in the table above. It is written directly to the register, so that
            // the early step has a running clock to switch off and the zero check below is not met
            // by reset values alone.
            RCC->APB2ENR = 1u << 14; // something on before the early step
            tovu_hal_bus_init_early();
            for (uint32_t enr :
                 {RCC_AT(APB1ENR1), RCC_AT(APB1ENR2), RCC_AT(APB2ENR), RCC_AT(APB3ENR)}) {
                EXPECT_EQ(rcc_word(enr), 0u);
            }
            EXPECT_TRUE(RCC->APB1RSTR1 & (1u << 25)) << "USART6 held in reset";
            EXPECT_TRUE(RCC->APB2RSTR & (1u << 14)) << "USART1 held in reset";
            EXPECT_TRUE(RCC->APB3RSTR & (1u << 1)) << "SYSCFG held in reset";
            tovu_hal_bus_deinit_early();
            // The values are ORed together: zero proves all four reset registers clear, while the
            // enable side asks that each bit be set in at least one of the four registers.
            EXPECT_EQ(RCC->APB1ENR1 | RCC->APB1ENR2 | RCC->APB2ENR | RCC->APB3ENR, 0xFFFFFFFFu);
            EXPECT_EQ(RCC->APB1RSTR1 | RCC->APB1RSTR2 | RCC->APB2RSTR | RCC->APB3RSTR, 0u);
        },
        board_test::board());
    EXPECT_CORE_PASSED(r);
}

TEST(Bus, ApbLifeCycleViolationsHaltAndAhbPeripheralsHaveNone) {
    // The steps are plain function pointers, so the lambdas in the table cannot capture anything.
    struct Case {
        const char* what;
        void (*steps)();
        bool halts;
    };
    // The APB rows break the on/off order in turn: enabling while on, disabling while off,
    // resetting while off. The last two rows are the counterparts that must pass: a repeated
    // enable on an AHB peripheral, and a complete enable, reset, disable, enable cycle.
    const Case cases[] = {
        {"USART2 enabled twice",
         [] {
             tovu_hal_bus_enable(TovuHalBusUSART2);
             tovu_hal_bus_enable(TovuHalBusUSART2);
         },
         true},
        {"USART2 disabled twice",
         [] {
             tovu_hal_bus_enable(TovuHalBusUSART2);
             tovu_hal_bus_disable(TovuHalBusUSART2);
             tovu_hal_bus_disable(TovuHalBusUSART2);
         },
         true},
        {"SPI1 reset while off", [] { tovu_hal_bus_reset(TovuHalBusSPI1); }, true},
        {"an identifier above 99", [] { tovu_hal_bus_enable(TovuHalBus(100)); }, true},
        {"GPIOA enabled twice",
         [] {
             tovu_hal_bus_enable(TovuHalBusGPIOA);
             tovu_hal_bus_enable(TovuHalBusGPIOA);
         },
         false},
        {"USART2 enabled again after a disable",
         [] {
             tovu_hal_bus_enable(TovuHalBusUSART2);
             tovu_hal_bus_reset(TovuHalBusUSART2);
             tovu_hal_bus_disable(TovuHalBusUSART2);
             tovu_hal_bus_enable(TovuHalBusUSART2);
         },
         false},
    };
    for (const Case& c : cases) {
        // Each case gets its own firmware run, because a failed check ends the run and would hide
        // the cases after it.
        CoreResult r = run_firmware(
            [&c] {
                // The early step leaves the APB clocks off, so the first enable of USART2 is legal
                // and the SPI1 reset really meets a peripheral that is off.
                tovu_hal_bus_init_early();
                c.steps();
            },
            board_test::board());
        if (c.halts) {
            EXPECT_CRASH(r, "tovu_check failed");
        } else {
            EXPECT_CORE_PASSED(r);
        }
    }
}
