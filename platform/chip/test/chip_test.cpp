/*
 * Runs firmware-style code on the simulated core and checks how registers, interrupts, timers,
 * faults and image jumps behave. Each test hands a lambda without captures to run_on_core; checks
 * inside it run on the core, and the CoreResult that comes back carries the exit code and output
 * for the checks outside. Exception tests share the file-level vectors array and call
 * use_vectors() before they raise anything. Recorder and DemoBlock are small peripherals that show
 * what a register access turns into.
 */
#include "dolv/chip.h"
#include "dolv/core_test.h"
#include "dolv/registers.h"
#include "stm32u5xx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dolv;
using dolv::test::CoreResult;
using dolv::test::run_on_core;

namespace {

// A register block as a driver sees it, and a model that records what reaches it.
struct DEMO_TypeDef {
    __IO_REG32 CR;
    __IO_REG32 SR;
    __IO_REG32 DR;
};
#define DEMO_BASE USART6_BASE
#define DEMO ((DEMO_TypeDef*)DEMO_BASE)

// Logs accesses as text, "r4/4" for a four-byte read at offset 4 and "w0=5" for a write of 5 at
// offset 0, so one comparison checks number, order and values.
struct Recorder final : chip::Peripheral {
    Recorder() : Peripheral("demo", DEMO_BASE, 0x400) {}
    std::vector<std::string> log;
    uint32_t read(uint32_t offset, unsigned width) override {
        log.push_back("r" + std::to_string(offset) + "/" + std::to_string(width));
        return offset == 4 ? 0x80 : Peripheral::read(offset, width);
    }
    void write(uint32_t offset, unsigned width, uint32_t value) override {
        log.push_back("w" + std::to_string(offset) + "=" + std::to_string(value));
        Peripheral::write(offset, width, value);
    }
};

// At file level because handlers are lambdas without captures, which reach only statics and
// globals; the same goes for trace.
chip::VectorHandler vectors[cpu::kExceptions];
std::vector<std::string> trace;

// Tests fill in entries after this call, so they rely on the array itself being looked up when an
// exception is taken. VTOR has to hold the address the table was registered under.
void use_vectors() {
    chip::register_vector_table(SRAM1_BASE, vectors, cpu::kExceptions);
    SCB->VTOR = SRAM1_BASE;
}

} // namespace

TEST(Bus, RegistersReachTheirModelAtTheDeviceAddress) {
    CoreResult r = run_on_core([] {
        Recorder demo;
        EXPECT_EQ(chip::chip_address(&DEMO->DR), USART6_BASE + 8);
        DEMO->CR = 5;
        DEMO->CR |= 2;
        EXPECT_TRUE(DEMO->SR & 0x80);
        uint32_t v = DEMO->CR;
        EXPECT_EQ(v, 7u);
        // The |= shows up as a read and then a write, 5 | 2 = 7. Compare the log before
        // master_read below, which is one more access.
        std::vector<std::string> want = {"w0=5", "r0/4", "w0=7", "r4/4", "r0/4"};
        EXPECT_EQ(demo.log, want);
        uint32_t word = 0;
        ASSERT_TRUE(chip::master_read(DEMO_BASE, &word, 4)); // a bus master sees the same
        EXPECT_EQ(word, 7u);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Core, InterruptControllerFunctionsDriveTheCore) {
    CoreResult r = run_on_core([] {
        use_vectors();
        // Interrupts follow the 16 core exceptions in the table: USART6 is number 126, so its
        // handler sees IPSR 142.
        vectors[16 + USART6_IRQn] = [] {
            trace.push_back("usart6 " + std::to_string(__get_IPSR()) + " prio " +
                            std::to_string(NVIC_GetPriority(USART6_IRQn)));
        };
        NVIC_SetPriority(USART6_IRQn, 10);
        NVIC_SetPriority(PendSV_IRQn, 15);
        EXPECT_EQ(NVIC_GetPriority(PendSV_IRQn), 15u);
        // The chip keeps four priority bits at the top of the byte, so level 15 is stored as 0xF0.
        EXPECT_EQ(cpu::priority(cpu::kExcPendSv), 0xF0);
        NVIC_EnableIRQ(USART6_IRQn);
        EXPECT_EQ(NVIC_GetEnableIRQ(USART6_IRQn), 1u);
        // BASEPRI takes the shifted form: 0x50 holds back levels 5 and up, and with them USART6 at
        // level 10 (0xA0).
        __set_BASEPRI(5 << 4);
        NVIC_SetPendingIRQ(USART6_IRQn);
        EXPECT_TRUE(trace.empty()) << "masked by the kernel's level";
        EXPECT_EQ(NVIC_GetPendingIRQ(USART6_IRQn), 1u);
        __set_BASEPRI(0);
        EXPECT_EQ(trace, std::vector<std::string>{"usart6 142 prio 10"});
        __disable_irq();
        NVIC_SetPendingIRQ(USART6_IRQn);
        __DSB();
        EXPECT_EQ(trace.size(), 1u);
        __enable_irq();
        EXPECT_EQ(trace.size(), 2u);
        NVIC_DisableIRQ(USART6_IRQn);
        EXPECT_EQ(NVIC_GetEnableIRQ(USART6_IRQn), 0u);
        vectors[cpu::kExcPendSv] = [] { trace.push_back("pendsv"); };
        __set_BASEPRI(5 << 4);
        SCB->ICSR = SCB_ICSR_PENDSVSET_Msk;
        EXPECT_TRUE(SCB->ICSR & SCB_ICSR_PENDSVSET_Msk);
        __set_BASEPRI(0); // lowering the mask is where the pended switch runs
        EXPECT_EQ(trace.back(), "pendsv");
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Core, SysTickAndCycleCounter) {
    CoreResult r = run_on_core([] {
        static int ticks = 0;
        use_vectors();
        vectors[cpu::kExcSysTick] = [] { ++ticks; };
        uint32_t c0 = DWT->CYCCNT;
        __NOP();
        EXPECT_EQ(DWT->CYCCNT, c0) << "the counter runs only with trace and CYCCNTENA on";
        CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk;
        DWT->CYCCNT = 0;
        DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
        // SysTick counts from LOAD down to 0, so 4000 cycles need a LOAD of 3999. A hundred ticks
        // make the 400000 cycles checked below.
        EXPECT_EQ(SysTick_Config(4000), 0u); // 1 ms at 4 MHz
        while (ticks < 100) {
            __WFI();
        }
        uint32_t cycles = DWT->CYCCNT;
        EXPECT_NEAR(double(cycles), 400000.0, 200.0);
        EXPECT_EQ(SysTick->LOAD, 3999u);
        EXPECT_LE(SysTick->VAL, 3999u);
    });
    EXPECT_CORE_PASSED(r);
}

namespace {
// Serves three fault vectors; IPSR tells which one was taken. It does not return, since on the Arm
// core that would run the faulting access again.
void fault_report() {
    std::printf("fault %u cfsr=%x mmfar=%x bfar=%x\n", __get_IPSR(), uint32_t(SCB->CFSR),
                uint32_t(SCB->MMFAR), uint32_t(SCB->BFAR));
    SCB->CFSR = SCB->CFSR; // write one to clear
    std::printf("after clear %x\n", uint32_t(SCB->CFSR));
    __disable_irq();
    for (;;) {
        __WFI();
    }
}
// Inline assembly gives exactly one 32-bit store, which the compiler can neither drop nor treat as
// undefined for an address near null.
void store_to(uintptr_t address) {
    asm volatile("movl $1, (%0)" : : "r"(address) : "memory");
}
void load_from(uintptr_t address) {
    uint32_t v;
    asm volatile("movl (%1), %0" : "=r"(v) : "r"(address) : "memory");
}
// Puts a read-only guard over the lowest megabyte. Without the SHCSR enables both faults would
// escalate to HardFault, entry 3, which is why that entry has the same report.
void null_guard() {
    use_vectors();
    vectors[4] = vectors[5] = vectors[3] = fault_report;
    SCB->SHCSR |= SCB_SHCSR_MEMFAULTENA_Msk | SCB_SHCSR_BUSFAULTENA_Msk;
    MPU->RNR = 0;
    MPU->RBAR = 0 | (ARM_MPU_AP_RO_PRIV_ONLY << MPU_RBAR_AP_Pos) | MPU_RBAR_XN_Msk;
    // The limit is the last address covered, in steps of 32 bytes: the mask drops the low five
    // bits and the hardware takes them as ones, so the region ends at 0x000FFFFF.
    MPU->RLAR = (0x000FFFFFu & MPU_RLAR_LIMIT_Msk) | MPU_RLAR_EN_Msk;
    // PRIVDEFENA keeps the default memory map for privileged code; without it accesses outside
    // region 0 would fault too.
    MPU->CTRL = MPU_CTRL_PRIVDEFENA_Msk | MPU_CTRL_ENABLE_Msk;
}
} // namespace

TEST(Core, MpuGuardDecidesBetweenMemManageAndBusFault) {
    CoreResult w = run_on_core([] {
        null_guard();
        store_to(0x10);
    });
    EXPECT_EQ(w.exit_code, cpu::kExitHalted);
    // 0x82 is a data access violation (0x02) with MMFAR valid (0x80). The 0x8200 of the second run
    // is a precise bus error (0x0200) with BFAR valid (0x8000).
    EXPECT_NE(w.output.find("fault 4 cfsr=82 mmfar=10 bfar=0\nafter clear 0"), std::string::npos)
        << w.output;
    CoreResult rd = run_on_core([] {
        null_guard();
        load_from(0x10); // the guard allows privileged reads: the host's fault is a bus fault
    });
    EXPECT_NE(rd.output.find("fault 5 cfsr=8200 mmfar=0 bfar=10"), std::string::npos) << rd.output;
}

TEST(Core, ResetAndBranchIntoAnotherImage) {
    EXPECT_EQ(run_on_core([] { NVIC_SystemReset(); }).exit_code, cpu::kExitReset);
    CoreResult j = run_on_core([] {
        cpu::on_exit([](int) { std::printf("jump target %x\n", cpu::last_jump_target()); });
        // An updater stage loaded into RAM: its vector table, then the branch to its reset vector.
        uint32_t image[2] = {SRAM1_BASE + 0x1000, SRAM1_BASE + 0x0199};
        chip::master_write(SRAM1_BASE, image, sizeof image);
        SCB->VTOR = SRAM1_BASE;
        uint32_t reset = *reinterpret_cast<volatile uint32_t*>(uintptr_t(SRAM1_BASE + 4));
        reinterpret_cast<void (*)()>(uintptr_t(reset))();
    });
    EXPECT_EQ(j.exit_code, cpu::kExitJump) << j.output;
    // The target expected here is the image's base, 0x20000000, and not the 0x20000199 that the
    // branch used.
    EXPECT_NE(j.output.find("jump target 20000000"), std::string::npos) << j.output;
}

// The register descriptions: each kind of bit as a model declares it, narrow accesses, the lock
// and the hooks.
namespace {
constexpr uint32_t kBankBase = DEMO_BASE + 0x400;
const chip::RegisterInfo kDemoRegisters[] = {
    {.name = "CR", .offset = 0x00, .reset = 0x00000100u, .locked = 0x0000FF00u},
    {.name = "SR", .offset = 0x04, .reset = 0x00000003u, .ro = 0xFFFFFFFFu},
    {.name = "FLAGS", .offset = 0x08, .w1c = 0x000000FFu},
    {.name = "DATA", .offset = 0x0C, .cor = 0x00000001u, .rsvd = 0xFF000000u},
    {.name = "CLEAR", .offset = 0x10, .wo = 0xFFFFFFFFu},
};

struct DemoBlock final : chip::Peripheral {
    DemoBlock() : Peripheral("demo bank", kBankBase, 0x400), regs(*this, kDemoRegisters) {
        regs.lock_when(0x00, 1u);
        // Works on the stored value of FLAGS directly, past its write-one-to-clear rule: 0xFF with
        // 0x0F written here leaves 0xF0.
        regs.post_write(0x10, [this](unsigned, uint32_t, uint32_t now) {
            regs.value(0x08) &= ~now;
            cleared.push_back(now);
        });
        regs.pre_read(0x04, [](unsigned, uint32_t stored) { return stored | 0x80u; });
    }
    uint32_t read(uint32_t offset, unsigned width) override { return regs.read(offset, width); }
    void write(uint32_t offset, unsigned width, uint32_t value) override {
        regs.write(offset, width, value);
    }
    chip::RegisterBank regs;
    std::vector<uint32_t> cleared;
};

volatile uint32_t& demo_reg(uint32_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(uintptr_t(kBankBase + offset));
}
uint32_t rd(uint32_t offset) {
    return chip::bus_read(&demo_reg(offset), 4);
}
// Splits the offset into the register's word address and a byte lane: offset 0x09 with width 1 is
// byte 1 of the register at 0x08.
void wr(uint32_t offset, uint32_t value, unsigned width = 4) {
    chip::bus_write(reinterpret_cast<volatile uint8_t*>(&demo_reg(offset & ~3u)) + (offset & 3u),
                    width, value);
}
} // namespace

TEST(Chip, RegisterDescriptionsApplyTheirBitKindsToEveryAccess) {
    CoreResult r = run_on_core([] {
        DemoBlock b;
        EXPECT_EQ(rd(0x00), 0x100u) << "reset value";
        EXPECT_EQ(rd(0x04), 0x83u) << "reset value, through the read hook";
        wr(0x04, 0);
        EXPECT_EQ(rd(0x04), 0x83u) << "read-only";

        b.regs.value(0x08) = 0xF0u; // flags the model raised
        wr(0x08, 0x30u);
        EXPECT_EQ(rd(0x08), 0xC0u) << "write 1 to clear, 0 keeps";
        b.regs.value(0x08) = 0x0F00u | 0xC0u;
        wr(0x09, 0x00u, 1); // a byte write to the second lane touches no flag of the first
        EXPECT_EQ(rd(0x08) & 0xFFu, 0xC0u);

        wr(0x0C, 0xFFFFFFFFu);
        EXPECT_EQ(rd(0x0C), 0x00FFFFFFu) << "reserved bits read 0";
        EXPECT_EQ(rd(0x0C), 0x00FFFFFEu) << "clear on read";

        b.regs.value(0x08) = 0xFFu;
        wr(0x10, 0x0Fu);
        EXPECT_EQ(rd(0x10), 0u) << "write-only";
        EXPECT_EQ(b.cleared, std::vector<uint32_t>{0x0Fu});
        EXPECT_EQ(rd(0x08), 0xF0u) << "the write hook cleared them";

        wr(0x00, 0x0000AB01u); // enable: the locked field takes this write (lock not yet held)
        EXPECT_EQ(rd(0x00), 0x0000AB01u);
        wr(0x00, 0x0000CD01u);
        EXPECT_EQ(rd(0x00), 0x0000AB01u) << "locked while enabled";
        // Two writes, because the stored enable bit still locks the field during the first, which
        // can only clear that bit; the second then puts 0xCD in.
        wr(0x00, 0x0000CD00u);
        wr(0x00, 0x0000CD00u);
        EXPECT_EQ(rd(0x00), 0x0000CD00u) << "writable once disabled";

        EXPECT_EQ(rd(0x20), 0u) << "an undeclared offset is reserved";
        wr(0x20, 0x1234u);
        EXPECT_EQ(rd(0x20), 0u);

        b.regs.reset();
        EXPECT_EQ(rd(0x00), 0x100u);
    });
    EXPECT_CORE_PASSED(r);
}
