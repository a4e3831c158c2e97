// The true random-number generator (RNG) of the simulated chip.
//
// Registers as the reference manual declares them (dolv/registers.h): SR's DRDY, CECS and SECS
// read-only, its CEIS and SEIS cleared by writing 0 (writing 1 leaves them), DR read-only. The
// block answers only with its bus clock on (RCC AHB2ENR1 RNGEN): without it reads give 0 and
// writes are lost. It needs its kernel clock (RCC CCIPR2 RNGSEL: HSI48, HSI48 / 2 or HSI16,
// running): while RNGEN is set without it, and clock-error detection is on (CR CED clear), CECS
// and CEIS are set and no data comes. With the clock, the first word is ready some
// microseconds after RNGEN and the next one some time after each read of DR; a read of DR
// without DRDY gives 0. Clearing RNGEN drops the word in preparation. The interrupt (CR IE) is a
// level while DRDY, CEIS or SEIS is set.
//
// Host code, core context only.
#pragma once

#include <cstdint>

namespace dolv::sim {

// Attaches the generator (and the clock controller it needs), once per process.
void attach_rng();

// Faults a test can give the generator.
enum class RngFault : uint8_t {
    None,
    SeedErrorOnce,  // one seed error: SECS and SEIS, no data until SEIS was cleared and 12
                    // words read; then it runs again
    SeedErrorStuck, // a seed error that never goes away
    ClockError,     // its clock fails: CECS and CEIS stay set, no data
    NeverReady,     // DRDY never comes
};
void rng_inject(RngFault fault);

// Reads of DR since the process started (also those without data).
unsigned rng_data_reads();

} // namespace dolv::sim
