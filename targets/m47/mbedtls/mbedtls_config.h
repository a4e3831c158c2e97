/**
 * @file mbedtls_config.h
 * The TLS library's build options for this board: a TLS 1.2 client with X.509 certificates (RSA
 * and elliptic curves), PSA cryptography on the hardware random generator, and the digests the
 * firmware uses (MD5 among them). No operating-system services: no files, sockets, clock,
 * threads or entropy sources of the C library (the time comes from the real-time clock); memory
 * comes from the C library's allocator, which in the firmware is the runtime heap.
 */
#pragma once

/* ---- System ------------------------------------------------------------------------------ */

#define MBEDTLS_PLATFORM_C
#define MBEDTLS_PLATFORM_MEMORY
#define MBEDTLS_NO_PLATFORM_ENTROPY
/* Random bytes for PSA come from the hardware generator (mbedtls_psa_external_get_random). */
#define MBEDTLS_PSA_CRYPTO_EXTERNAL_RNG
/* Certificate dates are judged against the real-time clock, which keeps local time (UTC plus
 * 4 hours): m47_mbedtls_time gives UTC from it, and the calendar conversion is the firmware's. */
#define MBEDTLS_HAVE_TIME
#define MBEDTLS_HAVE_TIME_DATE
#define MBEDTLS_PLATFORM_TIME_MACRO m47_mbedtls_time
#define MBEDTLS_PLATFORM_GMTIME_R_ALT
/* Every firmware thread runs on one processor core under the kernel: the library's objects are
 * used by one thread at a time, so it takes no locks of its own. */

/* ---- Ciphers, digests, public keys ------------------------------------------------------- */

#define MBEDTLS_AES_C
#define MBEDTLS_CIPHER_C
#define MBEDTLS_CIPHER_MODE_CBC
#define MBEDTLS_CIPHER_MODE_CTR
#define MBEDTLS_GCM_C
#define MBEDTLS_CCM_C
#define MBEDTLS_CHACHA20_C
#define MBEDTLS_POLY1305_C
#define MBEDTLS_CHACHAPOLY_C

#define MBEDTLS_MD_C
#define MBEDTLS_MD5_C
#define MBEDTLS_SHA1_C
#define MBEDTLS_SHA256_C
#define MBEDTLS_SHA512_C
#define MBEDTLS_HKDF_C
#define MBEDTLS_HMAC_DRBG_C
#define MBEDTLS_CTR_DRBG_C

#define MBEDTLS_BIGNUM_C
#define MBEDTLS_RSA_C
#define MBEDTLS_PKCS1_V15
#define MBEDTLS_PKCS1_V21
#define MBEDTLS_ECP_C
#define MBEDTLS_ECP_DP_SECP256R1_ENABLED
#define MBEDTLS_ECP_DP_SECP384R1_ENABLED
#define MBEDTLS_ECP_DP_SECP521R1_ENABLED
#define MBEDTLS_ECP_DP_CURVE25519_ENABLED
#define MBEDTLS_ECP_NIST_OPTIM
#define MBEDTLS_ECDH_C
#define MBEDTLS_ECDSA_C
#define MBEDTLS_ECDSA_DETERMINISTIC

#define MBEDTLS_ASN1_PARSE_C
#define MBEDTLS_ASN1_WRITE_C
#define MBEDTLS_BASE64_C
#define MBEDTLS_OID_C
#define MBEDTLS_PEM_PARSE_C
#define MBEDTLS_PK_C
#define MBEDTLS_PK_PARSE_C
#define MBEDTLS_PK_WRITE_C

#define MBEDTLS_PSA_CRYPTO_C

/* ---- Certificates ------------------------------------------------------------------------ */

#define MBEDTLS_X509_USE_C
#define MBEDTLS_X509_CRT_PARSE_C

/* ---- TLS --------------------------------------------------------------------------------- */

#define MBEDTLS_SSL_TLS_C
#define MBEDTLS_SSL_CLI_C
#define MBEDTLS_SSL_PROTO_TLS1_2
#define MBEDTLS_SSL_SERVER_NAME_INDICATION
#define MBEDTLS_SSL_MAX_FRAGMENT_LENGTH
#define MBEDTLS_SSL_ENCRYPT_THEN_MAC
#define MBEDTLS_SSL_EXTENDED_MASTER_SECRET
#define MBEDTLS_KEY_EXCHANGE_RSA_ENABLED
#define MBEDTLS_KEY_EXCHANGE_ECDHE_RSA_ENABLED
#define MBEDTLS_KEY_EXCHANGE_ECDHE_ECDSA_ENABLED
/* Records of up to 16 KiB each way, as peers may send them. */
#define MBEDTLS_SSL_IN_CONTENT_LEN 16384
#define MBEDTLS_SSL_OUT_CONTENT_LEN 4096

#define MBEDTLS_ERROR_C

#include <time.h>
#ifdef __cplusplus
extern "C" {
#endif
/** Seconds since 1970-01-01 00:00:00 UTC by the real-time clock (also stored where asked). */
time_t m47_mbedtls_time(time_t* timer);
#ifdef __cplusplus
}
#endif

#include "mbedtls/check_config.h"
