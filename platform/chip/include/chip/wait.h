/**
 * @file wait.h
 * The bounded wait of the low-level drivers: polls a condition until it holds or a timeout on
 * the core's cycle counter (DWT CYCCNT at SystemCoreClock) passed. The hardware layer's own
 * waits (tovu_hal_cortex_wait) add their failure rule on the same counter. Should the counter not
 * run, a guard on the number of polls still ends the wait.
 */
#pragma once

#include <stdint.h>

#include "stm32u5xx.h"

#ifdef __cplusplus
template <typename Done>
bool chip_wait_until(Done done, uint32_t timeout_us) {
    uint32_t per_us = SystemCoreClock / 1000000U;
    uint64_t limit = (uint64_t)timeout_us * (per_us != 0U ? per_us : 1U);
    uint64_t elapsed = 0;
    uint32_t last = DWT->CYCCNT;
    for (uint32_t polls = 0; !done(); ++polls) {
        uint32_t now = DWT->CYCCNT;
        elapsed += (uint32_t)(now - last);
        last = now;
        if (elapsed >= limit || polls >= 50000000U) {
            return done();
        }
    }
    return true;
}
#endif
