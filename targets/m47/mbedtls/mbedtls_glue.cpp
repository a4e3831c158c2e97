// The TLS library's external random source: the hardware random generator.

#include "psa/crypto.h"

#include "tovu_hal_random.h"

extern "C" psa_status_t
mbedtls_psa_external_get_random(mbedtls_psa_external_random_context_t* context, uint8_t* output,
                                size_t output_size, size_t* output_length) {
    (void)context;
    tovu_hal_random_fill_buf(output, (uint32_t)output_size);
    *output_length = output_size;
    return PSA_SUCCESS;
}
