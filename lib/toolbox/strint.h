/**
 * @file strint.h
 * Strict text-to-integer parsing with explicit errors.
 *
 * Leading whitespace (characters 9 to 13 and space) is skipped, then one optional sign. A
 * prefix "0x"/"0X" (base 16), "0b"/"0B" (base 2) or a leading "0" (base 8) is skipped whatever
 * the base argument; base 0 takes the base that the prefix implies (10 without one), any other
 * base (2 to 36) is used as given. Digits continue up to the first character that is not a
 * digit of the base. The value (and the end pointer, just after the last digit) is stored only
 * on success.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,     /**< a second sign, or '-' where no negatives exist */
    StrintParseAbsentError = 2,   /**< no digit */
    StrintParseOverflowError = 3, /**< beyond the type's range */
} StrintParseError;

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
