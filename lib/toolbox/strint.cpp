/*
 * Turns text into 32-bit integers and reports why a text is refused. Both public functions call
 * one parser that works on a 64-bit magnitude and a separate sign; they differ in the limits they
 * pass and in how they narrow the result. The outputs are written only after a successful parse.
 */
#include "strint.h"

#include "tovu/core/check.h"

namespace {

bool is_space(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// The value of a digit character (0 to 35), or 36 for any other character.
unsigned digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return unsigned(c - '0');
    }
    if (c >= 'A' && c <= 'Z') {
        return unsigned(c - 'A') + 10;
    }
    if (c >= 'a' && c <= 'z') {
        return unsigned(c - 'a') + 10;
    }
    // 36 is not below any permitted radix, so the terminating zero and other foreign characters
    // end the digit loop.
    return 36;
}

// The shared parser: `positive_limit` bounds positive values, `negative_limit` the magnitude of
// negative ones (0: no negatives).
StrintParseError parse(const char* str, char** end, uint64_t positive_limit,
                       uint64_t negative_limit, uint64_t& magnitude, bool& negative, uint8_t base) {
    tovu_check(str != nullptr);
    tovu_check(base == 0 || (base >= 2 && base <= 36));
    const char* p = str;
    while (is_space(*p)) {
        ++p;
    }
    negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
        // With a negative limit of 0 the minus sign itself is refused, so even "-0" is a sign
        // error for unsigned values.
        if (*p == '+' || *p == '-' || (negative && negative_limit == 0)) {
            return StrintParseSignError;
        }
    }
    unsigned inferred = 10;
    bool octal_zero = false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        inferred = 16;
        p += 2;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        inferred = 2;
        p += 2;
    } else if (p[0] == '0') {
        inferred = 8;
        // The zero is already consumed as a prefix, so a plain "0" has no digits left; this flag
        // still makes it a valid 0, while "0x" alone counts as absent.
        octal_zero = true;
        p += 1;
    }
    // An explicit base wins over the prefix, which stays skipped: "0x1F" in base 10 gives 1 and
    // stops at 'F'.
    uint64_t radix = base == 0 ? inferred : base;
    uint64_t limit = negative ? negative_limit : positive_limit;
    uint64_t value = 0;
    bool any = false;
    for (;; ++p) {
        unsigned d = digit_value(*p);
        if (d >= radix) {
            break;
        }
        // Checked before multiplying so that the product cannot wrap. For UINT32_MAX in base 10,
        // 429496729 passes here, and a following 6 is caught by the check after the addition.
        if (value > limit / radix) {
            return StrintParseOverflowError;
        }
        value = value * radix + d;
        if (value > limit) {
            return StrintParseOverflowError;
        }
        any = true;
    }
    if (!any && !octal_zero) {
        return StrintParseAbsentError;
    }
    if (end != nullptr) {
        *end = const_cast<char*>(p);
    }
    magnitude = value;
    return StrintParseNoError;
}

} // namespace

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    uint64_t magnitude = 0;
    bool negative = false;
    StrintParseError e = parse(str, end, UINT32_MAX, 0, magnitude, negative, base);
    if (e == StrintParseNoError && out != nullptr) {
        *out = uint32_t(magnitude);
    }
    return e;
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    uint64_t magnitude = 0;
    bool negative = false;
    // The negative side reaches one further, so "-2147483648" is accepted. Its magnitude does not
    // fit int32_t, hence the negation in 64 bits.
    StrintParseError e =
        parse(str, end, uint64_t(INT32_MAX), uint64_t(INT32_MAX) + 1, magnitude, negative, base);
    if (e == StrintParseNoError && out != nullptr) {
        *out = negative ? int32_t(-int64_t(magnitude)) : int32_t(magnitude);
    }
    return e;
}
