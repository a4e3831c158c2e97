/**
 * @file tovu_string.h
 * The growable text type: a heap object holding a NUL-terminated byte string and its length.
 *
 * Strings are created by the alloc operations and released by tovu_string_free. Texts of up to
 * 6 bytes live inside the object; longer ones in a heap block that grows to 1.5 times the size
 * needed whenever it must grow. Positions and sizes are byte offsets; only
 * tovu_string_utf8_length looks at the bytes as UTF-8.
 *
 * A null string, a null C-string argument or an index beyond the text halts the system, with
 * the violated condition as the crash message.
 */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TovuString TovuString;

/** The result of a search that found nothing (all ones). */
#define TOVU_STRING_FAILURE ((size_t)-1)

/** States of the UTF-8 decoder behind tovu_string_utf8_length. */
typedef enum {
    TovuStringUTF8StateStarting = 0,
    TovuStringUTF8StateDecoding1 = 1,
    TovuStringUTF8StateDecoding2 = 2,
    TovuStringUTF8StateDecoding3 = 3,
    TovuStringUTF8StateError = 4,
} TovuStringUTF8State;

/** A Unicode code point. */
typedef uint32_t TovuStringUnicodeValue;

/* Life cycle */

TovuString* tovu_string_alloc(void);
TovuString* tovu_string_alloc_set(const TovuString* source);
TovuString* tovu_string_alloc_set_str(const char* source);
TovuString* tovu_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
TovuString* tovu_string_alloc_vprintf(const char* format, va_list args);
void tovu_string_free(TovuString* string);

/** Empties the string and releases its heap block. */
void tovu_string_reset(TovuString* string);

/** Makes room for at least `capacity` bytes of text. */
void tovu_string_reserve(TovuString* string, size_t capacity);

/** `destination` takes the contents of `source`; the `source` object is freed. */
void tovu_string_move(TovuString* destination, TovuString* source);

/* Access */

size_t tovu_string_size(const TovuString* string);
bool tovu_string_empty(const TovuString* string);

/** The terminated text; valid until the next change of the string. */
const char* tovu_string_get_cstr(const TovuString* string);

/** The byte at `index` (below the length). */
char tovu_string_get_char(const TovuString* string, size_t index);
void tovu_string_set_char(TovuString* string, size_t index, char c);

/** A 32-bit hash of the contents. */
uint32_t tovu_string_hash(const TovuString* string);

/* Setting and appending */

void tovu_string_set(TovuString* string, const TovuString* source);
void tovu_string_set_str(TovuString* string, const char* source);

/** The part of `source` from `offset` (at most its length), at most `length` bytes. */
void tovu_string_set_n(TovuString* string, const TovuString* source, size_t offset, size_t length);

/**
 * Replaces the contents with the formatted text; returns the formatter's count. The arguments
 * must not point into `string` itself (tovu_string_cat_printf allows that).
 */
int tovu_string_printf(TovuString* string, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int tovu_string_vprintf(TovuString* string, const char* format, va_list args);

void tovu_string_cat(TovuString* string, const TovuString* suffix);
void tovu_string_cat_str(TovuString* string, const char* suffix);

/** Formats into a temporary string and appends it (arguments may be the string's own text). */
int tovu_string_cat_printf(TovuString* string, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int tovu_string_cat_vprintf(TovuString* string, const char* format, va_list args);

void tovu_string_push_back(TovuString* string, char c);

/* Comparison (byte-wise, three-way: negative, 0, positive) */

int tovu_string_cmp(const TovuString* string, const TovuString* other);
int tovu_string_cmp_str(const TovuString* string, const char* other);
/** As tovu_string_cmp_str, ignoring the case of ASCII letters. */
int tovu_string_cmpi_str(const TovuString* string, const char* other);
bool tovu_string_equal(const TovuString* string, const TovuString* other);
bool tovu_string_equal_str(const TovuString* string, const char* other);
bool tovu_string_start_with(const TovuString* string, const TovuString* prefix);
bool tovu_string_start_with_str(const TovuString* string, const char* prefix);
bool tovu_string_end_with_str(const TovuString* string, const char* suffix);

/* Search: positions, or TOVU_STRING_FAILURE. `start` must not exceed the length. */

/** First position of `needle` at or after `start`. */
size_t tovu_string_search_str(const TovuString* string, const char* needle, size_t start);
/** First position of `c` at or after `start`. */
size_t tovu_string_search_char(const TovuString* string, char c, size_t start);
/** Last position of `c` in the part from `start` on. */
size_t tovu_string_search_rchar(const TovuString* string, char c, size_t start);

/* Editing */

/** Replaces `length` bytes at `position` (their end within the text) by `text`. */
void tovu_string_replace_at(TovuString* string, size_t position, size_t length, const char* text);

/**
 * Replaces the first occurrence of `old_text` at or after `start` by `new_text`; returns its
 * position, or TOVU_STRING_FAILURE when there is none (the string is left unchanged).
 */
size_t tovu_string_replace_str(TovuString* string, const char* old_text, const char* new_text,
                               size_t start);

/** Keeps the first `index` bytes (nothing changes when `index` is at least the length). */
void tovu_string_left(TovuString* string, size_t index);
/** Drops the first `index` bytes (empty when `index` is at least the length). */
void tovu_string_right(TovuString* string, size_t index);
/** tovu_string_right by `index`, then tovu_string_left by `size`. */
void tovu_string_mid(TovuString* string, size_t index, size_t size);

/** Removes every leading and trailing byte that occurs in `characters`. */
void tovu_string_trim(TovuString* string, const char* characters);

/** ASCII lower-case letters become upper-case; other bytes stay. */
void tovu_string_to_upper_in_place(TovuString* string);

/** The number of UTF-8 code points, or TOVU_STRING_FAILURE when the text is not valid UTF-8. */
size_t tovu_string_utf8_length(const TovuString* string);

#ifdef __cplusplus
}
#endif
