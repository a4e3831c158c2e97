/**
 * @file wrappers.h
 * The C library's standard output, input and assertion entry points, served by the calling
 * thread's standard output and input and by the crash report.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** The formatter's character output: one byte to the thread's standard output. */
void _putchar(char character);

/** The C library's assertion failure: crashes with the failed expression as the message. */
__attribute__((noreturn)) void __assert_func(const char* file, int line, const char* function,
                                             const char* expression);

#ifdef __cplusplus
}
#endif
