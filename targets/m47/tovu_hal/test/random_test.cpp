// The random-number generator on the simulated board: reads per request, the bytes a buffer
// gets, recovery from one seed error, and the crash messages of a generator that stays in error
// or never gets ready (bounded waits, not hangs).

#include "board_test_util.h"

#include "tovu_hal_cortex.h"
#include "tovu_hal_random.h"

#include "dolv/sim/rng.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <cstring>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// The board as the early start leaves it for these requests: the cycle counter that bounds the
// waits runs.
void start() {
    // The order matters: the initialisation already draws one word, so its own wait needs the
    // running counter.
    tovu_hal_cortex_init_early();
    tovu_hal_random_init();
}

} // namespace

TEST(Random, ReadsPerRequestAndTheBytesTheyFill) {
    CoreResult r = run_firmware(
        [] {
            start(); // one read seeds the C library's generator
            EXPECT_EQ(dolv::sim::rng_data_reads(), 1u);
            EXPECT_NE(RCC->CR & RCC_CR_HSI48RDY, 0u) << "its kernel clock runs";
            // Zero in this field selects HSI48, the oscillator checked on the line above.
            EXPECT_EQ(RCC->CCIPR2 & RCC_CCIPR2_RNGSEL, 0u);

            struct Case {
                uint32_t len;
                unsigned reads;
            };
            // The generator gives 32-bit words, so the reads are the length divided by 4, rounded
            // up: 5 bytes take 2 reads, 9 take 3 and 64 take 16.
            const Case cases[] = {{1, 1}, {4, 1}, {5, 2}, {6, 2}, {8, 2}, {9, 3}, {64, 16}};
            for (const Case& c : cases) {
                SCOPED_TRACE(c.len);
                // Eight marker bytes follow the requested length. For 5 bytes, storing the second
                // word whole would overwrite the first three of them and be noticed.
                std::vector<uint8_t> buf(c.len + 8, 0xA5);
                // The counter includes the seeding read and the earlier cases, so only the
                // difference belongs to this request.
                unsigned before = dolv::sim::rng_data_reads();
                tovu_hal_random_fill_buf(buf.data(), c.len);
                EXPECT_EQ(dolv::sim::rng_data_reads() - before, c.reads);
                EXPECT_EQ(std::vector<uint8_t>(buf.begin() + c.len, buf.end()),
                          std::vector<uint8_t>(8, 0xA5))
                    << "nothing past the length";
            }
            // Random bytes: 64 of them are not all alike, and two words differ.
            std::vector<uint8_t> buf(64);
            tovu_hal_random_fill_buf(buf.data(), 64);
            // Compares the buffer with 64 copies of its own first byte; a match by chance is
            // practically impossible.
            EXPECT_NE(std::vector<uint8_t>(64, buf[0]), buf);
            unsigned before = dolv::sim::rng_data_reads();
            EXPECT_NE(tovu_hal_random_get(), tovu_hal_random_get());
            EXPECT_EQ(dolv::sim::rng_data_reads() - before, 2u);
            EXPECT_EQ(RNG->CR & RNG_CR_RNGEN, 0u) << "the generator is off between requests";
        },
        board_test::board(true));
    EXPECT_CORE_PASSED(r);
}

TEST(Random, OneSeedErrorIsClearedAndTwelveWordsDiscarded) {
    CoreResult r = run_firmware(
        [] {
            start();
            // Injected after the start, so that the seeding read is not the one that meets the
            // error.
            dolv::sim::rng_inject(dolv::sim::RngFault::SeedErrorOnce);
            unsigned before = dolv::sim::rng_data_reads();
            tovu_hal_random_get();
            // Twelve words are read and thrown away after the recovery, and the thirteenth is the
            // one returned.
            EXPECT_EQ(dolv::sim::rng_data_reads() - before, 13u);
            // SEIS is latched and stays set until software clears it, so the end of the error
            // itself would not be enough.
            EXPECT_EQ(RNG->SR & (RNG_SR_SECS | RNG_SR_SEIS), 0u);
        },
        board_test::board(true));
    EXPECT_CORE_PASSED(r);
}

TEST(Random, AGeneratorThatStaysInErrorOrNeverGetsReadyHaltsWithAMessage) {
    static const dolv::test::HaltCase cases[] = {
        {"seed error that stays",
         [] {
             start();
             // Here clearing the error does not help, so the recovery must give up with a message
             // instead of trying for ever.
             dolv::sim::rng_inject(dolv::sim::RngFault::SeedErrorStuck);
             tovu_hal_random_get();
         },
         "RNG seed error"},
        {"clock error",
         [] {
             start();
             dolv::sim::rng_inject(dolv::sim::RngFault::ClockError);
             uint8_t b[4];
             // This case goes through the buffer call, so the error checks are proved for that
             // path as well as for single words.
             tovu_hal_random_fill_buf(b, 4);
         },
         "RNG clock error"},
        {"never ready",
         [] {
             start();
             dolv::sim::rng_inject(dolv::sim::RngFault::NeverReady);
             tovu_hal_random_get();
         },
         "RNG not ready"},
        {"its kernel clock stopped",
         [] {
             start();
             // Stops the real oscillator through its register instead of injecting a fault; the
             // driver must report it with the same message.
             RCC->CR &= ~RCC_CR_HSI48ON;
             tovu_hal_random_get();
         },
         "RNG clock error"},
        {"before the initialisation",
         [] {
             // Only the cycle counter is started, so the halt comes from the missing
             // initialisation and not from a wait without a time base.
             tovu_hal_cortex_init_early();
             tovu_hal_random_get();
         },
         "tovu_check failed"},
        {"a null buffer",
         [] {
             start();
             tovu_hal_random_fill_buf(nullptr, 4);
         },
         "tovu_check failed"},
        {"an empty buffer",
         [] {
             start();
             uint8_t b;
             // The pointer is valid, so the zero length alone must cause the halt.
             tovu_hal_random_fill_buf(&b, 0);
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(cases, board_test::board(true));
}
