// The interrupt slot table and the fault handlers on the simulated board.

#include "board_test_util.h"

#include "tovu_hal_interrupt.h"
#include "tovu_hal_mpu.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// Filled by note() in the order the routines run. Nothing clears it, so the exact comparisons in
// the masking test need it to be empty when that test starts.
std::vector<std::string> trace;

// A 32-bit store in x86 assembly, since the firmware runs on the host here. A plain C++ write
// through a near-null pointer is undefined behaviour that the compiler may drop or change, and
// then the expected fault would not come.
void store_to(uintptr_t address) {
    asm volatile("movl $1, (%0)" : : "r"(address) : "memory");
}

// The context must be a C string by the time the routine runs. The cases below that install it
// with NULL halt before their line is ever raised.
void note(void* context) {
    trace.push_back(static_cast<const char*>(context));
}

} // namespace

TEST(Interrupt, PriorityAndMaskingOfInstalledRoutines) {
    CoreResult early = run_firmware(
        [] {
            // Before the kernel runs a routine goes above the kernel's mask (NVIC priority 4).
            tovu_hal_interrupt_set_isr(TovuHalInterruptIdUsart2, note, (void*)"early");
            EXPECT_EQ(NVIC_GetPriority(USART2_IRQn), 4u);
            EXPECT_EQ(NVIC_GetEnableIRQ(USART2_IRQn), 1u);
            // A null routine empties the slot and also switches the line off at the NVIC. A line
            // left enabled over an empty slot would halt at its next request, as the "empty slot
            // dispatched" case shows.
            tovu_hal_interrupt_set_isr(TovuHalInterruptIdUsart2, NULL, NULL);
            EXPECT_EQ(NVIC_GetEnableIRQ(USART2_IRQn), 0u);
        },
        board_test::board(false));
    EXPECT_CORE_PASSED(early);

    CoreResult r = run_firmware(
        [] {
            tovu_hal_interrupt_set_isr(TovuHalInterruptIdUsart1, note, (void*)"normal");
            // The same kind of call gave 4 in the run before the kernel. Lower numbers are more
            // urgent, so 10 is a level that the kernel's critical section can hold back.
            EXPECT_EQ(NVIC_GetPriority(USART1_IRQn), 10u);
            tovu_hal_interrupt_set_isr_ex(TovuHalInterruptIdUsart3,
                                          TovuHalInterruptPriorityKamiSama, note, (void*)"kami");
            EXPECT_EQ(NVIC_GetPriority(USART3_IRQn), 4u);
            tovu_hal_interrupt_set_isr_ex(TovuHalInterruptIdUart4, TovuHalInterruptPriorityLowest,
                                          note, (void*)"lowest");
            // Even the lowest routine, at 13, is more urgent than PendSV at 15 (checked below), so
            // it can interrupt a context switch.
            EXPECT_EQ(NVIC_GetPriority(UART4_IRQn), 13u);

            // Inside the runtime's critical section only the line above the kernel's mask runs.
            TOVU_CRITICAL_ENTER();
            // The line at 10 is raised first, yet only the one at 4 gets through the mask. USART1
            // stays pending in the NVIC and is not lost.
            NVIC_SetPendingIRQ(USART1_IRQn);
            NVIC_SetPendingIRQ(USART3_IRQn);
            __DSB();
            EXPECT_EQ(trace, std::vector<std::string>{"kami"});
            // Leaving the section lifts the mask and the held USART1 request is taken at once, so
            // "normal" comes second although it was raised first.
            TOVU_CRITICAL_EXIT();
            EXPECT_EQ(trace, (std::vector<std::string>{"kami", "normal"}));
            // With the enable bits already zero, the check after the initialisation would pass
            // even if the call left the register alone.
            SYSCFG->FPUIMR = SYSCFG_FPUIMR_FPU_IE; // every source on
            tovu_hal_interrupt_init();
            EXPECT_EQ(SYSCFG->FPUIMR & SYSCFG_FPUIMR_FPU_IE, 0u) << "floating-point sources masked";
            EXPECT_EQ(NVIC_GetPriority(PendSV_IRQn), 15u);
            EXPECT_EQ(NVIC_GetPriority(TAMP_IRQn), 0u);
            EXPECT_TRUE(SCB->SHCSR & SCB_SHCSR_MEMFAULTENA_Msk);
            EXPECT_STREQ(tovu_hal_interrupt_get_name(16 + 61), "USART1");
            EXPECT_STREQ(tovu_hal_interrupt_get_name(16 + 126), "USART6");
            EXPECT_STREQ(tovu_hal_interrupt_get_name(4), "MemMgmt");
            EXPECT_EQ(tovu_hal_interrupt_get_name(1), nullptr);
            EXPECT_EQ(tovu_hal_interrupt_get_name(16 + 200), nullptr);
        },
        board_test::board(true));
    EXPECT_CORE_PASSED(r);
}

TEST(Interrupt, HaltsAndFaultReports) {
    struct Case {
        const char* name;
        void (*body)();
        std::vector<std::string> lines; // in this order in the output
        const char* message;
    };
    static const Case cases[] = {
        {"occupied slot",
         [] {
             tovu_hal_interrupt_set_isr(TovuHalInterruptIdUsart1, note, NULL);
             // The second call halts although routine and context are the same: an occupied slot
             // is never silently overwritten.
             tovu_hal_interrupt_set_isr(TovuHalInterruptIdUsart1, note, NULL);
         },
         {},
         "tovu_check failed"},
        {"priority outside the range",
         [] {
             tovu_hal_interrupt_set_isr_ex(TovuHalInterruptIdUsart1, (TovuHalInterruptPriority)4,
                                           note, NULL);
         },
         {},
         "tovu_check failed"},
        {"empty slot dispatched",
         [] {
             // Enabling the line directly at the NVIC goes round the slot table, so the dispatcher
             // meets a slot without a routine.
             NVIC_EnableIRQ(USART1_IRQn);
             NVIC_SetPendingIRQ(USART1_IRQn);
             __DSB();
         },
         {"[ISR USART1] "},
         "tovu_check failed"},
        {"null-pointer write",
         [] {
             tovu_hal_mpu_init();
             tovu_hal_interrupt_init();
             // The fault arrives as MemManage because the interrupt initialisation has enabled
             // that handler. The report gives the exact address, 0x10 as 0x00000010, and calls it
             // a NULL dereference although the address is not zero.
             store_to(0x10);
         },
         {"\r\n\033[0;31mMem fault:\r\n", " - data access violation\r\n", " -- at 0x00000010\r\n",
          " -- NULL pointer dereference", "\033[0m\r\n", "[ISR MemMgmt] "},
         "MemManage"},
        {"null-pointer write before the fault handlers are on",
         [] {
             tovu_hal_mpu_init();
             // With the MemManage handler still disabled the same violation escalates to
             // HardFault, so the detailed report lines are not expected here.
             store_to(0x10);
         },
         {"[ISR HardFault] "},
         "HardFault"},
    };
    for (const Case& c : cases) {
        // Static storage lets the lambda reach the current case without a capture.
        static const Case* current;
        current = &c;
        CoreResult r = run_firmware([] { current->body(); }, board_test::board(true));
        EXPECT_CRASH(r, c.message);
        // Each search starts behind the previous match, so right lines in the wrong order fail
        // too. After a miss the position stays, and the remaining lines are still looked for.
        size_t at = 0;
        for (const std::string& line : c.lines) {
            size_t found = r.output.find(line, at);
            EXPECT_NE(found, std::string::npos) << c.name << ": " << line << "\n" << r.output;
            at = found == std::string::npos ? at : found + line.size();
        }
        // HasFailure() covers the whole test so far; without the break each later case would be
        // named as failing too.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "case: " << c.name;
            break;
        }
    }
}

TEST(Interrupt, StackOverflowIntoTheGuardReportsAnMpuFault) {
    CoreResult r = run_firmware(
        [] {
            tovu_hal_mpu_init();
            tovu_hal_interrupt_init();
            struct Deep {
                static int down(int n) {
                    // The volatile buffer makes each frame at least 4 KB, and using buf[0] after
                    // the call keeps the recursion from becoming a loop. Since n counts up from 0,
                    // the exit for negative values is not what ends it; the guard is hit first.
                    volatile char buf[4096];
                    buf[0] = char(n);
                    if (n < 0) {
                        return 0;
                    }
                    return down(n + 1) + buf[0];
                }
            };
            Deep::down(0);
        },
        board_test::board(true));
    EXPECT_CRASH(r, "MemManage");
    EXPECT_NE(r.output.find(" -- MPU fault, possibly stack overflow"), std::string::npos)
        << r.output;
}

#include "dolv/sim/backup_domain.h"
#include "dolv/sim/rcc.h"
#include "tovu_hal_clock.h"

namespace {
// The clock set-up with the security systems of both crystals on and the tamper line served.
void clocks_with_security() {
    // The clocks come first because the security systems watch crystals that must already run. The
    // handlers are set up before the failure sources are enabled, so that a failure finds them
    // ready.
    board_test::init_early();
    tovu_hal_clock_init();
    tovu_hal_interrupt_init();
    RCC->CR |= RCC_CR_CSSON;
    RCC->BDCR |= RCC_BDCR_LSECSSON;
    TAMP->IER |= TAMP_IER_ITAMP3IE;
}
} // namespace

TEST(Interrupt, ClockSecurityFailures) {
    CoreResult hse = run_firmware(
        [] {
            clocks_with_security();
            dolv::sim::rcc_fail_hse();
            __DSB();
            ADD_FAILURE() << "the board goes on after the HSE failed";
        },
        board_test::board(true));
    EXPECT_EQ(hse.exit_code, dolv::cpu::kExitReset) << hse.output;
    EXPECT_NE(hse.output.find("[E][TovuHalInterrupt] \033[0mHSE CSS fired: resetting system\r\n"),
              std::string::npos)
        << hse.output;

    CoreResult alive = run_firmware(
        [] {
            clocks_with_security();
            dolv::sim::backup_domain_fail_lse(false);
            __DSB();
            // Detecting a failure ends the monitoring, so the handler has to arm it again for the
            // next one.
            EXPECT_TRUE(RCC->BDCR & RCC_BDCR_LSECSSON) << "security on again";
            // The tamper line is a level: the handler cleared its flag, or it would run for ever.
            EXPECT_FALSE(TAMP->SR & TAMP_SR_ITAMP3F);
            EXPECT_FALSE(NVIC_GetPendingIRQ(TAMP_IRQn));
        },
        board_test::board(true));
    EXPECT_CORE_PASSED(alive);
    size_t first = alive.output.find("LSE CSS fired: but LSE is alive");
    // This must stop the test: npos + 1 wraps to 0, and the search for a second message would then
    // pass without having proved anything.
    ASSERT_NE(first, std::string::npos) << alive.output;
    EXPECT_EQ(alive.output.find("LSE CSS fired", first + 1), std::string::npos)
        << "the handler ran once: " << alive.output;

    CoreResult dead = run_firmware(
        [] {
            clocks_with_security();
            // The same event as in the previous run, but with the crystal really stopped: now the
            // handler must reset the board instead of returning.
            dolv::sim::backup_domain_fail_lse(true);
            __DSB();
            ADD_FAILURE() << "the board goes on after the LSE stopped";
        },
        board_test::board(true));
    EXPECT_EQ(dead.exit_code, dolv::cpu::kExitReset) << dead.output;
    EXPECT_NE(dead.output.find("LSE CSS fired: resetting system"), std::string::npos)
        << dead.output;
}
