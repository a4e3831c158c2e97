// The storage benchmark's clock (see storage_benchmark_clock.h).

#include "storage_benchmark_clock.h"

#include "tovu_hal_cortex.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

#include <stm32u5xx.h>

// Extends the 32-bit cycle counter by pairing it with the kernel tick: the counter gives the exact
// low part of the elapsed time, and the ticks only tell how many whole wraps to add.
BenchmarkStart benchmark_start(void) {
    return {DWT->CYCCNT, tovu_get_tick()};
}

uint64_t benchmark_elapsed_cycles(BenchmarkStart start) {
    const uint32_t cycles = DWT->CYCCNT - start.cycles;
    const uint32_t ticks = tovu_get_tick() - start.tick;
    const double per_tick = double(SystemCoreClock) / double(tovu_kernel_get_tick_frequency());
    // For example, at 160 MHz 30 s are 4800000000 cycles: the counter difference is 505032704 and
    // the quotient about 1. Rounding it absorbs the coarseness of the tick.
    const double wraps = (double(ticks) * per_tick - double(cycles)) / 4294967296.0;
    const uint64_t whole = wraps > 0 ? uint64_t(wraps + 0.5) : 0;
    return (whole << 32) + cycles;
}

double benchmark_seconds_each(uint64_t cycles, unsigned repeats) {
    tovu_check(repeats > 0);
    const uint64_t per_us = tovu_hal_cortex_instructions_per_microsecond();
    const uint64_t microseconds = cycles / per_us;
    // At least one microsecond, so the result is above zero and can be divided by.
    const double all = double(microseconds > 0 ? microseconds : 1) / 1000000.0;
    return all / repeats;
}
