/**
 * @file log.h
 * The system log: tagged, levelled messages written as single coloured text lines to a list of
 * output handlers.
 *
 * A line is formatted and written synchronously in the caller's thread under the log's recursive
 * lock, so lines from different threads never interleave. The raw output (tovu_log_tx and the
 * put helpers) also serves interrupts and the crash report: there it writes only while no thread
 * holds the lock, and drops the bytes otherwise.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    TovuLogLevelDefault = 0,
    TovuLogLevelNone = 1,
    TovuLogLevelError = 2,
    TovuLogLevelWarn = 3,
    TovuLogLevelInfo = 4,
    TovuLogLevelDebug = 5,
    TovuLogLevelTrace = 6,
} TovuLogLevel;

/** Receives raw log bytes; runs in the logging thread with the log lock held (or in an
 *  interrupt without it), so it must be quick and must not wait on another thread that logs. */
typedef void (*TovuLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

/** An output handler. Two handlers are the same when both fields are equal. */
typedef struct {
    TovuLogHandlerCallback callback;
    void* context;
} TovuLogHandler;

/** Level Info, a new lock, no handlers. Runs once, before the scheduler starts. */
void tovu_log_init(void);

/** Adds the handler at the head of the list; false when an equal one is already there. */
bool tovu_log_add_handler(TovuLogHandler handler);

/** Removes every equal handler; true when at least one was removed. */
bool tovu_log_remove_handler(TovuLogHandler handler);

/**
 * Writes one line: "<tick ms> <colour>[<letter>][<tag>] \033[0m<message>\r\n", unless `level` is
 * above the current level. Lines at Default and None always print. Threads only: from an
 * interrupt, or with interrupts masked, the line is dropped; before the scheduler runs the line
 * is dropped when the lock is busy.
 */
void tovu_log_print_format(TovuLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/** Raw output of `size` bytes to every handler, newest handler first. */
void tovu_log_tx(const uint8_t* data, size_t size);

/** Raw output of a string without its terminator. */
void tovu_log_puts(const char* data);

/** Raw output of a value in decimal. */
void tovu_log_putu32(uint32_t value);

/** Raw output of a value in lower-case hexadecimal, without prefix or leading zeros. */
void tovu_log_puthex32(uint32_t value);

/** Sets the level (Trace at most); Default stores Info. */
void tovu_log_set_level(TovuLogLevel level);

TovuLogLevel tovu_log_get_level(void);

/** The level's name ("default" ... "trace"); false for a level outside the table. */
bool tovu_log_level_to_string(TovuLogLevel level, const char** str);

/** The level named exactly (case-sensitive) by `str`; false when no name matches. */
bool tovu_log_level_from_string(const char* str, TovuLogLevel* level);

#ifdef __cplusplus
}
#endif

#define TOVU_LOG_E(tag, format, ...)                                                               \
    tovu_log_print_format(TovuLogLevelError, tag, format, ##__VA_ARGS__)
#define TOVU_LOG_W(tag, format, ...)                                                               \
    tovu_log_print_format(TovuLogLevelWarn, tag, format, ##__VA_ARGS__)
#define TOVU_LOG_I(tag, format, ...)                                                               \
    tovu_log_print_format(TovuLogLevelInfo, tag, format, ##__VA_ARGS__)
#define TOVU_LOG_D(tag, format, ...)                                                               \
    tovu_log_print_format(TovuLogLevelDebug, tag, format, ##__VA_ARGS__)
#define TOVU_LOG_T(tag, format, ...)                                                               \
    tovu_log_print_format(TovuLogLevelTrace, tag, format, ##__VA_ARGS__)
