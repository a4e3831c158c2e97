// The storage benchmark's clock counts the cycles of a span longer than the cycle counter's wrap
// (2^32 cycles: 1073.7 s at the 4 MHz a bare core runs at), and a span of no whole microsecond
// gives a finite time.
#include "storage_benchmark_clock.h"

#include "firmware_test.h"
#include "tovu_hal_cortex.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

TEST(StorageBenchmarkClock, CountsAcrossTheCycleCountersWraps) {
    CoreResult r = run_firmware([] {
        tovu_hal_cortex_init_early();
        const double hz = double(SystemCoreClock);
        for (uint32_t ms : {250u, 1500u * 1000u, 2500u * 1000u}) {
            BenchmarkStart start = benchmark_start();
            tovu_delay_ms(ms);
            const double cycles = double(benchmark_elapsed_cycles(start));
            EXPECT_NEAR(cycles, hz * ms / 1000.0, hz * 0.002) << ms << " ms";
            EXPECT_NEAR(benchmark_seconds_each(uint64_t(cycles), 10), ms / 10000.0, 0.002);
        }
        EXPECT_GT(2500.0 * hz, 2 * 4294967296.0) << "the last span passes two wraps";
        EXPECT_DOUBLE_EQ(benchmark_seconds_each(0, 10), 1e-7);
    });
    EXPECT_CORE_PASSED(r);
}
