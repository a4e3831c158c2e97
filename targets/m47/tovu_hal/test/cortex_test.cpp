// Core timing on the cycle counter, the heap region, the sleep inhibitor and the idle hook.

#include "firmware_test.h"

#include "tovu_hal_cortex.h"
#include "tovu_hal_memory.h"
#include "tovu_hal_power.h"

#include <FreeRTOS.h>
#include <task.h>

#include <gtest/gtest.h>
#include <stm32u5xx.h>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;

namespace {
// Runs the body in the reset path without starting the kernel, so no tick or task switch disturbs
// the cycle counts. Unlike the board options of the other tests, it attaches no system models.
FirmwareOptions reset_path() {
    FirmwareOptions o;
    o.start_kernel = false;
    return o;
}
} // namespace

TEST(Cortex, DelaysAndTimeoutsOnTheCycleCounter) {
    CoreResult r = run_firmware(
        [] {
            tovu_hal_cortex_init_early();
            EXPECT_TRUE(DWT->CTRL & DWT_CTRL_CYCCNTENA_Msk);
            EXPECT_TRUE(FLASH->ACR & FLASH_ACR_PRFTEN);
            EXPECT_TRUE(ICACHE->CR & ICACHE_CR_EN);
            EXPECT_FALSE(ICACHE->CR & ICACHE_CR_WAYSEL) << "direct mapped";
            EXPECT_EQ(tovu_hal_cortex_instructions_per_microsecond(), 4u); // 4 MHz at reset

            uint32_t c0 = DWT->CYCCNT;
            tovu_hal_cortex_delay_us(0);
            // A delay of 0 must come back at once; the margin of 100 cycles covers the cost of the
            // call and the counter reads.
            EXPECT_LT(DWT->CYCCNT - c0, 100u);
            c0 = DWT->CYCCNT;
            tovu_hal_cortex_delay_us(250);
            uint32_t spent = DWT->CYCCNT - c0;
            // 250 microseconds at 4 cycles each are 1000 cycles. The delay may never be shorter,
            // and may be longer only by the overhead of the call.
            EXPECT_GE(spent, 1000u);
            EXPECT_LT(spent, 1100u);

            EXPECT_TRUE(tovu_hal_cortex_timer_is_expired(tovu_hal_cortex_timer_get(0)));
            // A timeout read across the counter's wrap still measures the elapsed cycles.
            DWT->CYCCNT = 0xFFFFFF00u;
            // The counter starts 256 cycles before its wrap, so the 400 cycles end 144 cycles
            // after it. A timer that compared absolute counter values would go wrong here.
            TovuHalCortexTimer t = tovu_hal_cortex_timer_get(100); // 400 cycles
            EXPECT_FALSE(tovu_hal_cortex_timer_is_expired(t));
            // Spins until the counter has wrapped to small values. By then only about 256 of the
            // 400 cycles have passed, so the timer must still be running.
            while (DWT->CYCCNT > 0x80000000u) {
            }
            EXPECT_FALSE(tovu_hal_cortex_timer_is_expired(t));
            while (!tovu_hal_cortex_timer_is_expired(t)) {
            }
            uint32_t now = DWT->CYCCNT;
            // Unsigned subtraction works modulo 2^32, so the difference is right across the wrap:
            // a count of 144 minus 0xFFFFFF00 gives 400.
            EXPECT_GE(now - 0xFFFFFF00u, 400u);
            EXPECT_LT(now - 0xFFFFFF00u, 450u);
            EXPECT_EQ(tovu_hal_interrupt_get_time_in_isr_total(), 0u);
        },
        reset_path());
    EXPECT_CORE_PASSED(r);
}

// The drivers' bounded wait: one limit serves the waits of one operation (the time between them
// counts), and a cycle counter that does not run still ends the wait.
TEST(Cortex, BoundedWaitSharesItsLimitAndEndsWithoutACounter) {
    CoreResult r = run_firmware(
        [] {
            tovu_hal_cortex_init_early();
            TovuHalWaitLimit limit = tovu_hal_wait_limit_us(1000); // 4000 cycles at 4 MHz
            uint32_t c0 = DWT->CYCCNT;
            // The condition never holds, so this wait has to use up the whole limit before it
            // gives up.
            EXPECT_FALSE(tovu_hal_cortex_wait([] { return false; }, limit, tovu_hal_wait_false()));
            EXPECT_GE(DWT->CYCCNT - c0, 4000u);
            EXPECT_FALSE(tovu_hal_cortex_wait([] { return false; }, limit, tovu_hal_wait_false()))
                << "a spent limit stays spent";
            // Measured from the same start as the first wait, so both together must stay under
            // 4400 cycles. If the second wait began a new limit, the total would be about 8000.
            EXPECT_LT(DWT->CYCCNT - c0, 4400u);
            unsigned polls = 0;
            // The condition turns true at its third call, so success proves that the wait polls
            // repeatedly and stops as soon as the condition holds.
            EXPECT_TRUE(tovu_hal_cortex_wait([&polls] { return ++polls == 3; }, 10,
                                             tovu_hal_wait_false()));

            DWT->CTRL &= ~DWT_CTRL_CYCCNTENA_Msk; // the counter stands still
            // With the counter stopped the elapsed time stays at 0, so a wait that looked only at
            // cycles would hang here. It must end by other means and report failure.
            EXPECT_FALSE(tovu_hal_cortex_wait([] { return false; }, 10, tovu_hal_wait_false()));
        },
        reset_path());
    EXPECT_CORE_PASSED(r);
}

TEST(Cortex, MemoryRegionAndPool) {
    CoreResult r = run_firmware(
        [] {
            const TovuHalMemoryRegion* region = tovu_hal_memory_get_region(0);
            EXPECT_EQ(region->size_bytes, 2275504u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(region->start) % 8, 0u);
            // Without a pool an allocation returns null instead of halting, and the size queries
            // below answer 0, so callers can ask without knowing the board.
            EXPECT_EQ(tovu_hal_memory_alloc(64), nullptr) << "no pool on this board";
            EXPECT_EQ(tovu_hal_memory_get_free(), 0u);
            EXPECT_EQ(tovu_hal_memory_max_pool_block(), 0u);
            EXPECT_EQ(tovu_hal_memory_get_heap_track_mode(), TovuHalMemoryHeapTrackModeNone);
        },
        reset_path());
    EXPECT_CORE_PASSED(r);
}

TEST(Cortex, IdleHookWaitsOnlyWhileSleepIsInhibited) {
    // Uses the default options instead of the reset path, since the hook is measured in ticks and
    // needs the running kernel.
    CoreResult r = run_firmware([] {
        // Called from a thread, as the idle task would: without an inhibitor it returns at once,
        // with one it waits for the next interrupt (the next tick at the latest).
        EXPECT_TRUE(tovu_hal_power_sleep_available());
        TickType_t t0 = xTaskGetTickCount();
        for (int i = 0; i < 100; ++i) {
            vPortSuppressTicksAndSleep(1);
        }
        // If any of the 100 calls had waited for an interrupt, the tick count would have moved on.
        EXPECT_EQ(xTaskGetTickCount(), t0);
        tovu_hal_power_insomnia_enter();
        EXPECT_FALSE(tovu_hal_power_sleep_available());
        t0 = xTaskGetTickCount();
        for (int i = 0; i < 5; ++i) {
            vPortSuppressTicksAndSleep(1);
        }
        // Each call sleeps until the next tick, so five calls pass exactly five tick boundaries,
        // even though the first one may begin in the middle of a tick.
        EXPECT_EQ(xTaskGetTickCount() - t0, 5u);
        tovu_hal_power_insomnia_exit();
        EXPECT_TRUE(tovu_hal_power_sleep_available());
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Cortex, HaltsOnMisuse) {
    static const dolv::test::HaltCase cases[] = {
        {"second memory region", [] { tovu_hal_memory_get_region(1); }, "tovu_check failed"},
        {"delay at the bound",
         [] {
             // At 4 cycles per microsecond this is 1,073,741,823, the largest delay whose cycle
             // count still fits in 32 bits. The limit itself is already refused, so valid delays
             // lie below it.
             tovu_hal_cortex_delay_us(0xFFFFFFFFu / tovu_hal_cortex_instructions_per_microsecond());
         },
         "tovu_check failed"},
        {"timeout at the bound",
         [] {
             tovu_hal_cortex_timer_get(0xFFFFFFFFu /
                                       tovu_hal_cortex_instructions_per_microsecond());
         },
         "tovu_check failed"},
        {"insomnia exit without enter", [] { tovu_hal_power_insomnia_exit(); },
         "tovu_check failed"},
        {"256th insomnia enter",
         [] {
             // Enters 256 times without an exit between, so the nesting level grows with each call
             // until the last one is refused.
             for (int i = 0; i < 256; ++i) {
                 tovu_hal_power_insomnia_enter();
             }
         },
         "tovu_check failed"},
        {"jump of an unknown kind", [] { tovu_hal_cortex_jump((TovuHalCortexJumpType)9); },
         "Invalid parameter"},
    };
    dolv::test::expect_halts(cases, reset_path());
}

TEST(Cortex, ResetAndJumpHandTheCoreOver) {
    // A reset ends the run with an exit code of its own, which tells it apart from a normal end
    // and from a halt.
    EXPECT_EQ(run_firmware([] { tovu_hal_cortex_system_reset(); }, reset_path()).exit_code,
              dolv::cpu::kExitReset);
    CoreResult j = run_firmware(
        [] {
            // The jump does not return, so the hook must be registered before it. The hook prints
            // the target because the host side sees only the run's output and exit code.
            dolv::cpu::on_exit(
                [](int) { std::printf("\njump to %x\n", dolv::cpu::last_jump_target()); });
            tovu_hal_cortex_jump(TovuHalCortexJumpDFU);
        },
        reset_path());
    EXPECT_EQ(j.exit_code, dolv::cpu::kExitJump) << j.output;
    // The target is printed in hexadecimal without leading zeros, so this text stands for
    // 0x0BF90000.
    EXPECT_NE(j.output.find("jump to bf90000"), std::string::npos) << j.output;
}
