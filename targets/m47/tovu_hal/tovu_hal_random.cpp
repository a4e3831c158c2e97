// The random-number generator.

#include "tovu_hal_random.h"

#include "tovu_hal_bus.h"
#include "tovu_hal_cortex.h"

#include "tovu/core/check.h"
#include "tovu/core/mutex.h"

#include <stdlib.h>
#include <stm32u5xx.h>

namespace {

constexpr uint32_t kReadTimeoutUs = 100000U;
constexpr uint32_t kHsi48TimeoutUs = 100000U;
constexpr unsigned kSeedErrorDiscards = 12U;

// Stays null until tovu_hal_random_init has run; a locked read before that halts in lock().
TovuMutex* tovu_hal_rng_mutex = nullptr;

void lock() {
    tovu_check(tovu_hal_rng_mutex != nullptr);
    tovu_check(tovu_mutex_acquire(tovu_hal_rng_mutex, TovuWaitForever) == TovuStatusOk);
}

void unlock() {
    tovu_check(tovu_mutex_release(tovu_hal_rng_mutex) == TovuStatusOk);
}

} // namespace

void tovu_hal_random_init(void) {
    tovu_hal_bus_enable(TovuHalBusRNG);
    // The kernel clock: HSI48, which nothing else starts.
    if ((RCC->CR & RCC_CR_HSI48RDY) == 0U) {
        RCC->CR |= RCC_CR_HSI48ON;
        tovu_hal_cortex_wait([] { return (RCC->CR & RCC_CR_HSI48RDY) != 0U; }, kHsi48TimeoutUs,
                             tovu_hal_wait_crash("HSI48 not ready"));
    }
    RCC->CCIPR2 &= ~RCC_CCIPR2_RNGSEL; // selector 0: HSI48
    tovu_hal_rng_mutex = tovu_mutex_alloc(TovuMutexTypeNormal);
    // This read takes the lock and needs the kernel clock, so it can only come after the mutex and
    // the clock selection above.
    srand(tovu_hal_random_get());
}

uint32_t tovu_hal_random_read_rng(void) {
    // Clock and seed errors are cleared (and the words of a seed error discarded) while waiting
    // for a word.
    bool ready = tovu_hal_cortex_wait(
        [] {
            // One snapshot per poll serves all three tests. When both errors are up, the clock
            // error is cleared first and the seed error is left to a later poll.
            uint32_t sr = RNG->SR;
            if ((sr & RNG_SR_CECS) != 0U) {
                RNG->SR = RNG_SR_SEIS; // CEIS and SEIS clear on 0: this clears CEIS only
            } else if ((sr & RNG_SR_SECS) != 0U) {
                RNG->SR = RNG_SR_CEIS; // clears SEIS only
                for (unsigned i = 0; i < kSeedErrorDiscards; ++i) {
                    uint32_t discarded = RNG->DR;
                    (void)discarded;
                }
            } else if ((sr & RNG_SR_DRDY) != 0U) {
                // A word counts as ready only in a poll that shows neither error.
                return true;
            }
            return false;
        },
        kReadTimeoutUs, tovu_hal_wait_false());
    // The status is read afresh after the timeout, to tell a lasting error from a generator that
    // is merely not ready.
    if (!ready) {
        uint32_t sr = RNG->SR;
        if ((sr & RNG_SR_CECS) != 0U) {
            tovu_crash("RNG clock error");
        }
        if ((sr & RNG_SR_SECS) != 0U) {
            tovu_crash("RNG seed error");
        }
        tovu_crash("RNG not ready");
    }
    return RNG->DR;
}

uint32_t tovu_hal_random_get(void) {
    lock();
    // Switched on and off inside the lock, so one thread finishing cannot stop the generator under
    // another that is still reading.
    RNG->CR |= RNG_CR_RNGEN;
    uint32_t word = tovu_hal_random_read_rng();
    RNG->CR &= ~RNG_CR_RNGEN;
    unlock();
    return word;
}

void tovu_hal_random_fill_buf(uint8_t* buf, uint32_t len) {
    tovu_check(buf != nullptr && len > 0U);
    lock();
    RNG->CR |= RNG_CR_RNGEN;
    // The generator stays on for the whole buffer, and the lock is held as long, so a long fill
    // keeps other threads waiting.
    for (uint32_t at = 0; at < len; at += 4U) {
        uint32_t word = tovu_hal_random_read_rng();
        // With len 10 the reads start at 0, 4 and 8, and the last one stores only 2 bytes.
        uint32_t n = len - at < 4U ? len - at : 4U;
        for (uint32_t i = 0; i < n; ++i) {
            // Lowest byte first: the word 0x11223344 is stored as 44 33 22 11.
            buf[at + i] = uint8_t(word >> (8U * i));
        }
    }
    RNG->CR &= ~RNG_CR_RNGEN;
    unlock();
}
