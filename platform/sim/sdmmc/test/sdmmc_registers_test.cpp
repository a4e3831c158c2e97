// The SDMMC1 model's registers against their declarations, from the firmware's side: every
// declared read-only, reserved and write-only bit, and every field locked while the data path
// runs, is checked from the declaration table itself (a field whose kind changes there is
// checked as its new kind). The card behind it is brought up with the low-level commands.

#include "dolv/core_test.h"
#include "dolv/cpu.h"
#include "dolv/registers.h"
#include "dolv/sim/rcc.h"
#include "dolv/sim/sdmmc.h"
#include "stm32u5xx.h"
#include "stm32u5xx_ll_sdmmc.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

using namespace dolv;
using dolv::test::run_on_core;

// The core clock the low-level commands time their waits by (the firmware's start-up is not here)
extern "C" uint32_t SystemCoreClock;
uint32_t SystemCoreClock = 4000000U;

namespace {

// A register of SDMMC1 by its offset, read or written as the firmware does.
struct Register {
    uint32_t offset;
    __IO_REG32& at() const { return *reinterpret_cast<__IO_REG32*>(uintptr_t(SDMMC1_BASE + offset)); }
    operator uint32_t() const { return at(); }
    Register& operator=(uint32_t value) {
        at() = value;
        return *this;
    }
};

Register reg(uint32_t offset) { return Register{offset}; }

// Writes ones, then zeros, to the bits of each register that a write must not change (read-only,
// reserved), leaving the others as they read; each reads back as declared, and reserved and
// write-only bits read 0.
void check_fixed_bits(const chip::RegisterInfo* regs, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const chip::RegisterInfo& r = regs[i];
        SCOPED_TRACE(r.name);
        // Write-only bits act when written (ICR clears flags): they are only read here
        uint32_t fixed = r.ro | r.rsvd;
        uint32_t before = reg(r.offset);
        EXPECT_EQ(before & (r.rsvd | r.wo), 0u) << "reserved and write-only bits read 0";
        if (fixed == 0) continue;
        for (uint32_t written : {(before | fixed) & ~r.wo, before & ~fixed & ~r.wo}) {
            reg(r.offset) = written;
            uint32_t after = reg(r.offset);
            EXPECT_EQ(after & r.ro, before & r.ro) << std::hex << "written 0x" << written;
            EXPECT_EQ(after & (r.rsvd | r.wo), 0u) << std::hex << "written 0x" << written;
        }
    }
    // Words of the block that no register names
    for (uint32_t offset : {0x44u, 0x48u, 0x4Cu, 0x5Cu, 0x60u, 0x6Cu, 0x7Cu}) {
        reg(offset) = 0xFFFFFFFFu;
        EXPECT_EQ(uint32_t(reg(offset)), 0u) << std::hex << offset;
    }
}

// Flips the locked bits of each register while `locked` holds: they keep their value. Then,
// once it no longer holds, the same write takes.
void check_locked_bits(const chip::RegisterInfo* regs, size_t n, bool now_locked) {
    for (size_t i = 0; i < n; ++i) {
        const chip::RegisterInfo& r = regs[i];
        if (r.locked == 0) continue;
        SCOPED_TRACE(r.name);
        uint32_t before = reg(r.offset);
        uint32_t flipped = before ^ (r.locked & ~(r.ro | r.rsvd | r.wo));
        reg(r.offset) = flipped;
        uint32_t after = reg(r.offset);
        if (now_locked) {
            EXPECT_EQ(after & r.locked, before & r.locked);
        } else {
            EXPECT_EQ(after & r.locked, flipped & r.locked & ~(r.ro | r.rsvd | r.wo));
            reg(r.offset) = before;
        }
    }
}

// Spins on a register (each access moves virtual time) until `done` or `us` passed.
template <typename Done>
bool spin_until(Done done, uint64_t us) {
    uint64_t end = cpu::now_ps() + us * 1'000'000ull;
    while (!done()) {
        if (cpu::now_ps() > end) return false;
        uint32_t power = reg(0);
        (void)power;
    }
    return true;
}

// An SD card brought to state Transfer at 400 kHz on a 1-bit bus.
void bring_up(sim::Sdmmc& sd) {
    sd.set_kernel_clock_hz(48'000'000);
    SDMMC_InitTypeDef init = {SDMMC_CLOCK_EDGE_RISING, SDMMC_CLOCK_POWER_SAVE_DISABLE, SDMMC_BUS_WIDE_1B,
                              SDMMC_HARDWARE_FLOW_CONTROL_ENABLE, 60};
    SDMMC_Init(SDMMC1, init);
    SDMMC_PowerState_ON(SDMMC1);
    spin_until([] { return false; }, 200); // 74 clocks
    ASSERT_EQ(SDMMC_CmdGoIdleState(SDMMC1), SDMMC_ERROR_NONE);
    ASSERT_EQ(SDMMC_CmdOperCond(SDMMC1), SDMMC_ERROR_NONE);
    for (int i = 0; i < 10 && !(SDMMC_GetResponse(SDMMC1, SDMMC_RESP1) >> 31); ++i) {
        ASSERT_EQ(SDMMC_CmdAppCommand(SDMMC1, 0), SDMMC_ERROR_NONE);
        ASSERT_EQ(SDMMC_CmdAppOperCommand(SDMMC1, 0xC1100000u), SDMMC_ERROR_NONE);
    }
    ASSERT_EQ(SDMMC_CmdSendCID(SDMMC1), SDMMC_ERROR_NONE);
    uint16_t rca = 0;
    ASSERT_EQ(SDMMC_CmdSetRelAdd(SDMMC1, &rca), SDMMC_ERROR_NONE);
    ASSERT_EQ(SDMMC_CmdSelDesel(SDMMC1, uint32_t(rca) << 16), SDMMC_ERROR_NONE);
}

TEST(SdmmcRegisters, EveryDeclaredFieldIsAsStrictAsItsDeclaration) {
    auto r = run_on_core([] {
        sim::attach_rcc();
        static sim::Sdmmc* sd = new sim::Sdmmc();
        sim::CardConfig card;
        card.bytes = 64ull << 20;
        sd->insert_card(card, "");
        RCC->AHB2ENR1 |= 1u << 27; // SDMMC1EN
        size_t n = 0;
        const chip::RegisterInfo* regs = sim::sdmmc_registers(&n);
        ASSERT_GT(n, 0u);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(uint32_t(reg(regs[i].offset)) & ~regs[i].ro, regs[i].reset & ~regs[i].ro) << regs[i].name;
        }

        check_fixed_bits(regs, n);
        bring_up(*sd);
        check_fixed_bits(regs, n); // with responses and flags in the registers

        // A read that never ends keeps the data path running
        sd->inject(sim::CardFault::DataTimeout);
        SDMMC_DataInitTypeDef data = {4000, 1024, SDMMC_DATABLOCK_SIZE_512B, SDMMC_TRANSFER_DIR_TO_SDMMC,
                                      SDMMC_TRANSFER_MODE_BLOCK, SDMMC_DPSM_DISABLE};
        SDMMC_ConfigData(SDMMC1, &data);
        SDMMC1->IDMABASER = SRAM1_BASE;
        SDMMC1->IDMACTRL = SDMMC_IDMACTRL_IDMAEN;
        SDMMC1->CMD |= SDMMC_CMD_CMDTRANS;
        ASSERT_EQ(SDMMC_CmdReadMultiBlock(SDMMC1, 10), SDMMC_ERROR_NONE);
        ASSERT_TRUE(SDMMC1->STA & SDMMC_STA_DPSMACT);
        check_locked_bits(regs, n, true);
        check_fixed_bits(regs, n);
        // STA's flags clear only through ICR
        ASSERT_TRUE(spin_until([] { return (SDMMC1->STA & SDMMC_STA_DTIMEOUT) != 0; }, 20000));
        EXPECT_FALSE(SDMMC1->STA & SDMMC_STA_DPSMACT);
        SDMMC1->STA = 0;
        EXPECT_TRUE(SDMMC1->STA & SDMMC_STA_DTIMEOUT);
        SDMMC1->ICR = SDMMC_STATIC_FLAGS & ~SDMMC_ICR_DTIMEOUTC; // the others' bits leave it
        EXPECT_TRUE(SDMMC1->STA & SDMMC_STA_DTIMEOUT);
        SDMMC1->ICR = SDMMC_ICR_DTIMEOUTC;
        EXPECT_FALSE(SDMMC1->STA & SDMMC_STA_DTIMEOUT);
        check_locked_bits(regs, n, false);
        dolv::test::finish();
    });
    EXPECT_CORE_PASSED(r);
}

} // namespace
