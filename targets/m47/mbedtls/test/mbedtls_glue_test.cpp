// The TLS library as the firmware has it: PSA random bytes from the generator model, and its
// memory from the runtime heap.

#include "board_test_util.h"

#include "tovu_hal_cortex.h"
#include "tovu_hal_random.h"

#include "dolv/sim/rng.h"
#include "tovu/core/memmgr.h"

#include "mbedtls/bignum.h"
#include "psa/crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// Two tests run the TLS library inside the emulated firmware and watch what it draws from the
// platform, not its cryptographic results. The first brings up the core, the generator and then
// PSA, and counts the generator words read while PSA fills part of a patterned buffer. The second
// compares the free runtime heap before, during and after a big number holds storage.
TEST(MbedtlsGlue, PsaRandomBytesComeFromTheGenerator) {
    CoreResult r = run_firmware(
        [] {
            tovu_hal_cortex_init_early();
            tovu_hal_random_init();
            ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
            static uint8_t buf[48];
            memset(buf, 0xA5, sizeof buf);
            unsigned reads = dolv::sim::rng_data_reads();
            ASSERT_EQ(psa_generate_random(buf, 33), PSA_SUCCESS);
            // 33 bytes take eight whole words and a ninth for the last byte.
            EXPECT_EQ(dolv::sim::rng_data_reads() - reads, 9u) << "one generator word per 4 bytes";
            for (size_t i = 33; i < sizeof buf; ++i) {
                EXPECT_EQ(buf[i], 0xA5) << "nothing past the length";
            }
            EXPECT_NE(std::vector<uint8_t>(buf, buf + 33), std::vector<uint8_t>(33, buf[0]));

            // Called directly, the source reports the whole size
            size_t length = 0;
            EXPECT_EQ(mbedtls_psa_external_get_random(nullptr, buf, 7, &length), PSA_SUCCESS);
            EXPECT_EQ(length, 7u);
            mbedtls_psa_crypto_free();
        },
        board_test::board(true));
    EXPECT_CORE_PASSED(r);
}

TEST(MbedtlsGlue, MemoryComesFromTheRuntimeHeap) {
    CoreResult r = run_firmware([] {
        size_t before = memmgr_get_free_heap();
        mbedtls_mpi x;
        mbedtls_mpi_init(&x);
        ASSERT_EQ(mbedtls_mpi_grow(&x, 2048), 0);
        // A lower bound, since the heap may also spend bytes on bookkeeping; after the free, the
        // count must match exactly.
        EXPECT_GE(before - memmgr_get_free_heap(), 2048 * sizeof(mbedtls_mpi_uint));
        mbedtls_mpi_free(&x);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
    EXPECT_CORE_PASSED(r);
}

} // namespace
