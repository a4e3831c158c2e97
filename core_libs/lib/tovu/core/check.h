/**
 * @file check.h
 * Checks that halt the system through the crash report.
 *
 * - tovu_check(cond): contract violations that must stop the system in every build.
 * - tovu_assert(cond): internal consistency.
 * - tovu_crash(message): an explicit stop with a message ("Fatal Error" when null).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Message selectors understood by the crash entry in place of a message pointer. */
#define TOVU_CHECK_MESSAGE_FATAL ((const char*)0)
#define TOVU_CHECK_MESSAGE_ASSERT ((const char*)1)
#define TOVU_CHECK_MESSAGE_CHECK ((const char*)2)

/** The crash entry: prints the crash report and halts. Never returns. */
__attribute__((noreturn)) void __tovu_crash_implementation(const char* message);

#ifdef __cplusplus
}
#endif

#define tovu_crash(message) __tovu_crash_implementation(message)

#define tovu_check(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            __tovu_crash_implementation(TOVU_CHECK_MESSAGE_CHECK);                                 \
        }                                                                                          \
    } while (0)

#define tovu_assert(condition)                                                                     \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            __tovu_crash_implementation(TOVU_CHECK_MESSAGE_ASSERT);                                \
        }                                                                                          \
    } while (0)
