/**
 * @file storage_benchmark_clock.h
 * The storage benchmark's clock: elapsed cycles of the processor's cycle counter counted in 64
 * bits across its wraps (every 2^32 cycles, 26.8 s at 160 MHz), which the kernel tick read with
 * it tells; and a transfer's time in floating point.
 */
#pragma once

#include <stdint.h>

/** A point in time on the cycle counter and the kernel tick. */
typedef struct {
    uint32_t cycles;
    uint32_t tick;
} BenchmarkStart;

BenchmarkStart benchmark_start(void);

/** Cycles since `start`: the counter's own difference and the wraps the tick shows (it is good
 *  to a millisecond, a wrap lasts seconds). */
uint64_t benchmark_elapsed_cycles(BenchmarkStart start);

/** Seconds of one of `repeats` transfers that took `cycles` together (at least a microsecond in
 *  all, so that a speed worked out from it stays finite). */
double benchmark_seconds_each(uint64_t cycles, unsigned repeats);
