/**
 * @file wait.h
 * The bounded wait of the chip's code: polls a condition until it holds or a limit on the
 * core's cycle counter (DWT CYCCNT at SystemCoreClock) is reached. The limit counts in 64 bits,
 * so any 32-bit number of microseconds or milliseconds is a valid timeout, and the counter's
 * wrap is harmless. One limit may serve several waits of one operation (the time between them
 * counts too). Should the counter not run, a wait ends once it has seen the counter stand still
 * for a million polls. The hardware layer's waits (tovu_hal_cortex_wait) add their failure rule
 * to this one loop.
 */
#pragma once

#include <stdint.h>

#include "stm32u5xx.h"

#ifdef __cplusplus

/** A limit on the cycle counter: `cycles` from when it was made. */
struct ChipWaitLimit {
    uint64_t cycles;
    uint64_t elapsed;
    uint32_t last;
};

inline uint32_t chip_cycles_per_us() {
    uint32_t per_us = SystemCoreClock / 1000000U;
    return per_us != 0U ? per_us : 1U;
}

inline ChipWaitLimit chip_wait_limit_cycles(uint64_t cycles) {
    return ChipWaitLimit{cycles, 0U, DWT->CYCCNT};
}
inline ChipWaitLimit chip_wait_limit_us(uint32_t timeout_us) {
    return chip_wait_limit_cycles((uint64_t)timeout_us * chip_cycles_per_us());
}
inline ChipWaitLimit chip_wait_limit_ms(uint32_t timeout_ms) {
    return chip_wait_limit_cycles((uint64_t)timeout_ms * 1000U * chip_cycles_per_us());
}

/** Counts the cycles since the limit last looked; true once the limit is reached. */
inline bool chip_wait_limit_reached(ChipWaitLimit& limit) {
    uint32_t now = DWT->CYCCNT;
    limit.elapsed += (uint32_t)(now - limit.last);
    limit.last = now;
    return limit.elapsed >= limit.cycles;
}

/**
 * Polls `done` until it holds (true) or the limit is reached; then one last look decides.
 * `done` may do the work of a step (move a byte when the peripheral takes one).
 */
template <typename Done>
bool chip_wait(Done done, ChipWaitLimit& limit) {
    uint32_t still = 0;
    uint32_t seen = limit.last;
    while (!done()) {
        if (chip_wait_limit_reached(limit)) {
            return done();
        }
        still = limit.last == seen ? still + 1U : 0U;
        seen = limit.last;
        if (still >= 1000000U) { // the counter does not run
            return done();
        }
    }
    return true;
}

template <typename Done>
bool chip_wait_until(Done done, uint32_t timeout_us) {
    ChipWaitLimit limit = chip_wait_limit_us(timeout_us);
    return chip_wait(done, limit);
}
#endif
