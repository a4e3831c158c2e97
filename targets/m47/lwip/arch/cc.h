/**
 * @file cc.h
 * The TCP/IP stack's compiler and platform definitions for this board: the C library's integer
 * types and byte order, diagnostic output through the log, and assertions that halt the system
 * with the stack's own message.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The stack's diagnostic output: formatted into the log at Debug (tag "LwipGlue"). */
void lwip_glue_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

/** The stack's assertion failure: halts the system with the message as the crash text. */
__attribute__((noreturn)) void lwip_glue_assert(const char* message);

#ifdef __cplusplus
}
#endif

#define LWIP_PLATFORM_DIAG(x)                                                                      \
    do {                                                                                           \
        lwip_glue_log x;                                                                           \
    } while (0)
#define LWIP_PLATFORM_ASSERT(x) lwip_glue_assert(x)

#ifndef BYTE_ORDER
#define BYTE_ORDER LITTLE_ENDIAN
#endif

/* struct timeval: the C library's where its <stdlib.h> has declared it (through <sys/types.h>,
 * as glibc does), else the stack's own (newlib declares it only in headers the firmware does not
 * include). */
#if defined(_TIMEVAL_DEFINED) || defined(__timeval_defined)
#define LWIP_TIMEVAL_PRIVATE 0
#endif

/* The stack's own socket address carries its length (sa_len): the socket layer sets and reads
 * it through these. */
#define IP4ADDR_SOCKADDR_SET_LEN(sin) ((sin)->sin_len = sizeof(struct sockaddr_in))
#define IP6ADDR_SOCKADDR_SET_LEN(sin6) ((sin6)->sin6_len = sizeof(struct sockaddr_in6))
#define IPADDR_SOCKADDR_GET_LEN(addr) ((addr)->sa.sa_len)
