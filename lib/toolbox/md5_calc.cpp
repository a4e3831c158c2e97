/*
 * Feeds whatever a caller's read function delivers into one MD5 context, so data of any length
 * needs only a small fixed buffer, and separately turns a finished digest into text.
 */
#include "md5_calc.h"

#include "tovu/core/check.h"

#include "mbedtls/md5.h"

bool md5_calc_pieces(Md5CalcRead read, void* context, uint8_t output[16]) {
    tovu_check(read != nullptr && output != nullptr);
    uint8_t piece[MD5_CALC_PIECE_SIZE];
    mbedtls_md5_context md5;
    mbedtls_md5_init(&md5);
    mbedtls_md5_starts_ret(&md5);
    bool error = false;
    for (;;) {
        size_t n = read(context, piece, sizeof piece, &error);
        // The error flag is tested before the count, so bytes delivered along with an error are
        // not hashed.
        if (error || n == 0) {
            break;
        }
        tovu_check(n <= sizeof piece);
        mbedtls_md5_update_ret(&md5, piece, n);
    }
    if (!error) {
        mbedtls_md5_finish_ret(&md5, output);
    }
    mbedtls_md5_free(&md5);
    return !error;
}

void md5_digest_to_string(const uint8_t digest[16], TovuString* out) {
    tovu_check(digest != nullptr && out != nullptr);
    tovu_string_reset(out);
    for (int i = 0; i < 16; ++i) {
        tovu_string_cat_printf(out, "%02x", digest[i]);
    }
}
