// The string type on the emulated core, with its memory from the runtime heap: searching,
// editing, comparison and UTF-8 length as case tables, formatting into new and existing strings,
// the inline storage and the growth of the heap block, and the halts on contract violations.
#include "firmware_test.h"

#include "tovu/core/memmgr.h"
#include "tovu/core/tovu_string.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;

namespace {

// The value that searches return when nothing is found and that the UTF-8 length returns for
// malformed text. It is a result to compare, unlike an empty optional, which means the operation
// has none.
constexpr size_t kFail = TOVU_STRING_FAILURE;

// Runs `body` in the reset path of a fresh board (the log writes to the child's output).
CoreResult on_core(std::function<void()> body) {
    // The string type needs the heap but no threads, so the scheduler is left off.
    FirmwareOptions options;
    options.start_kernel = false;
    return dolv::test::run_firmware(std::move(body), options);
}

std::string text(const TovuString* s) {
    // Built from the stored size and not from the terminator, so a size that disagrees with the
    // bytes shows up in the comparison.
    return std::string(tovu_string_get_cstr(s), tovu_string_size(s));
}

// Comparisons promise only the sign of their result, not its magnitude. This reduces it to -1, 0
// or 1, and the tables add 1 so that it fits the unsigned result: 0 less, 1 equal, 2 greater.
int sign(int v) {
    return (v > 0) - (v < 0);
}

// The text is checked after every operation, including those that only read, so a search that
// altered its string would fail. An operation without a result is paired with an empty optional.
struct Case {
    const char* name;
    const char* initial;
    std::function<std::optional<size_t>(TovuString*)> op; // a result to check, or none
    const char* expected;                                  // the text afterwards
    std::optional<size_t> result;
};

// Runs every case on its own string and checks text, result, the terminator and that the heap
// is back where it was once the string is freed.
void run_cases(const Case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Measured before the string exists, so the check at the end covers both the object and
        // its heap block. A case that allocates a helper string must free it itself.
        size_t heap_before = memmgr_get_free_heap();
        TovuString* s = tovu_string_alloc_set_str(c.initial);
        std::optional<size_t> result = c.op(s);
        EXPECT_EQ(text(s), std::string(c.expected));
        // Reads one byte past the text, where the terminator must stand after every edit, whether
        // the text is inline or on the heap.
        EXPECT_EQ(tovu_string_get_cstr(s)[tovu_string_size(s)], '\0');
        EXPECT_EQ(result, c.result);
        tovu_string_free(s);
        EXPECT_EQ(memmgr_get_free_heap(), heap_before);
    }
}

// The expression sees the string under the name s, which the macro supplies. Boolean results
// convert to 0 or 1. A comma outside round brackets would split the macro argument; braces do not
// protect it.
#define RESULT(expr) [](TovuString* s) -> std::optional<size_t> { return (expr); }
// For operations checked by their text alone. The argument may be a block in braces, which is how
// cases with a helper string are written.
#define EDIT(stmt) [](TovuString* s) -> std::optional<size_t> { stmt; return std::nullopt; }

// Positions count from the beginning of the text, not from the start argument: "bc" in "abcabc"
// from 2 gives 4. For the reverse search too, start is the lower bound, so the slash at 1 in
// "a/bc" is not found from 2. A start equal to the length is allowed and searches an empty tail,
// where only the empty needle matches.
const Case kSearchCases[] = {
    {"search_str finds the first occurrence", "abcabc", RESULT(tovu_string_search_str(s, "bc", 0)),
     "abcabc", 1},
    {"search_str from a start past the first one", "abcabc",
     RESULT(tovu_string_search_str(s, "bc", 2)), "abcabc", 4},
    {"search_str of an absent needle", "abcdef", RESULT(tovu_string_search_str(s, "xy", 0)),
     "abcdef", kFail},
    {"search_str with start at the length searches the empty tail", "abcdef",
     RESULT(tovu_string_search_str(s, "f", 6)), "abcdef", kFail},
    {"search_str of a needle running past the end", "abcdef",
     RESULT(tovu_string_search_str(s, "efg", 0)), "abcdef", kFail},
    {"search_str of the empty needle at the tail", "abc", RESULT(tovu_string_search_str(s, "", 3)),
     "abc", 3},
    {"search_char from a start", "a/b/c", RESULT(tovu_string_search_char(s, '/', 2)), "a/b/c", 3},
    {"search_char of an absent byte", "abc", RESULT(tovu_string_search_char(s, 'x', 0)), "abc",
     kFail},
    {"search_rchar finds the last", "a/b/c", RESULT(tovu_string_search_rchar(s, '/', 0)), "a/b/c",
     3},
    {"search_rchar looks only from start on", "a/bc", RESULT(tovu_string_search_rchar(s, '/', 2)),
     "a/bc", kFail},
    {"search_rchar at the start position itself", "ab/c",
     RESULT(tovu_string_search_rchar(s, '/', 2)), "ab/c", 2},
};

// Lengths lie on both sides of the six bytes that fit inline, so edits cross between inline and
// heap storage. The last group passes the string's own bytes as the argument: growing may move or
// overwrite them before they are copied. Replacing the first byte of "abcdefghij" by its tail from
// 3 must give "defghij" followed by "bcdefghij".
const Case kEditCases[] = {
    {"mid 2, 3 of abcdefg", "abcdefg", EDIT(tovu_string_mid(s, 2, 3)), "cde", {}},
    {"mid with a size past the end", "abc", EDIT(tovu_string_mid(s, 1, 10)), "bc", {}},
    {"right at the length", "abcdef", EDIT(tovu_string_right(s, 6)), "", {}},
    {"right past the length", "abc", EDIT(tovu_string_right(s, 9)), "", {}},
    {"right of a heap text", "0123456789abcdef", EDIT(tovu_string_right(s, 10)), "abcdef", {}},
    {"left", "abcdef", EDIT(tovu_string_left(s, 3)), "abc", {}},
    {"left past the length", "abc", EDIT(tovu_string_left(s, 10)), "abc", {}},
    {"left 0", "abc", EDIT(tovu_string_left(s, 0)), "", {}},
    {"trim space and line feed at the ends only", "\n  a b\nc \n ",
     EDIT(tovu_string_trim(s, " \n")), "a b\nc", {}},
    {"trim of nothing but trimmed bytes", " \n \n", EDIT(tovu_string_trim(s, " \n")), "", {}},
    {"trim with nothing to remove", "abc", EDIT(tovu_string_trim(s, " ")), "abc", {}},
    {"replace_str from a start", "hello world", RESULT(tovu_string_replace_str(s, "o", "0", 5)),
     "hello w0rld", 7},
    {"replace_str of an absent text", "hello", RESULT(tovu_string_replace_str(s, "x", "y", 0)),
     "hello", kFail},
    {"replace_str that grows onto the heap", "a-b",
     RESULT(tovu_string_replace_str(s, "-", " and more text ", 0)), "a and more text b", 1},
    {"replace_str by nothing", "a--b", RESULT(tovu_string_replace_str(s, "--", "", 0)), "ab", 1},
    {"replace_at in the middle", "abcdef", EDIT(tovu_string_replace_at(s, 2, 2, "XYZXYZXYZ")),
     "abXYZXYZXYZef", {}},
    {"replace_at at the end", "abcdef", EDIT(tovu_string_replace_at(s, 6, 0, "!")), "abcdef!", {}},
    {"to_upper changes ASCII letters only", "mixed Case-\xc3\xa9 123",
     EDIT(tovu_string_to_upper_in_place(s)), "MIXED CASE-\xc3\xa9 123", {}},
    {"push_back past the inline storage", "abcdef", EDIT(tovu_string_push_back(s, 'g')), "abcdefg",
     {}},
    {"cat_str", "key", EDIT(tovu_string_cat_str(s, "=value")), "key=value", {}},
    {"set_char", "abc", EDIT(tovu_string_set_char(s, 1, 'X')), "aXc", {}},
    {"set_str shrinks a heap text", "a long text on the heap", EDIT(tovu_string_set_str(s, "ab")),
     "ab", {}},
    {"reset", "a long text on the heap", EDIT(tovu_string_reset(s)), "", {}},
    {"set_n with a length past the end", "hello world", EDIT({
         TovuString* src = tovu_string_alloc_set_str("hello world");
         tovu_string_set_n(s, src, 6, 100);
         tovu_string_free(src);
     }),
     "world", {}},
    {"set_n at the end of the source", "x", EDIT({
         TovuString* src = tovu_string_alloc_set_str("hello");
         tovu_string_set_n(s, src, 5, 3);
         tovu_string_free(src);
     }),
     "", {}},
    // The string's own text as the argument.
    {"cat of itself, inline", "abc", EDIT(tovu_string_cat(s, s)), "abcabc", {}},
    {"cat of itself, heap", "0123456789", EDIT(tovu_string_cat(s, s)), "01234567890123456789", {}},
    {"cat_str of its own tail", "abcdef", EDIT(tovu_string_cat_str(s, tovu_string_get_cstr(s) + 3)),
     "abcdefdef", {}},
    {"set_n from itself", "abcdefgh", EDIT(tovu_string_set_n(s, s, 2, 3)), "cde", {}},
    {"set from itself", "abcdefgh", EDIT(tovu_string_set(s, s)), "abcdefgh", {}},
    {"replace_at by its own tail", "abcdefghij",
     EDIT(tovu_string_replace_at(s, 0, 1, tovu_string_get_cstr(s) + 3)), "defghijbcdefghij", {}},
};

// Ordered comparisons use the 0, 1, 2 coding of sign plus one, the others 0 or 1. Bytes must
// compare as unsigned: 0xe9 is 233 and sorts after 'z' at 122, while as a signed char it would be
// negative and sort before. Case folding must leave bytes outside ASCII alone, so the two accented
// letters stay different.
const Case kCompareCases[] = {
    {"cmp_str less", "abc", RESULT(size_t(sign(tovu_string_cmp_str(s, "abd")) + 1)), "abc", 0},
    {"cmp_str prefix is less", "ab", RESULT(size_t(sign(tovu_string_cmp_str(s, "abc")) + 1)), "ab",
     0},
    {"cmp_str equal", "abc", RESULT(size_t(sign(tovu_string_cmp_str(s, "abc")) + 1)), "abc", 1},
    {"cmp_str compares bytes unsigned", "\xe9", RESULT(size_t(sign(tovu_string_cmp_str(s, "z")) + 1)),
     "\xe9", 2},
    {"cmp of two strings", "b", RESULT(size_t(sign([s] {
         // The helper string lives and dies inside a lambda called on the spot, because the heap
         // check in run_cases would otherwise count it as a leak.
         TovuString* other = tovu_string_alloc_set_str("abc");
         int r = tovu_string_cmp(s, other);
         tovu_string_free(other);
         return r;
     }()) + 1)),
     "b", 2},
    {"cmpi_str ABC abc", "ABC", RESULT(size_t(sign(tovu_string_cmpi_str(s, "abc")) + 1)), "ABC", 1},
    {"cmpi_str less", "abc", RESULT(size_t(sign(tovu_string_cmpi_str(s, "ABD")) + 1)), "abc", 0},
    {"cmpi_str longer is greater", "abcd", RESULT(size_t(sign(tovu_string_cmpi_str(s, "ABC")) + 1)),
     "abcd", 2},
    {"cmpi_str folds ASCII only", "\xc3\xa9", RESULT(size_t(tovu_string_cmpi_str(s, "\xc3\x89") != 0)),
     "\xc3\xa9", 1},
    {"equal_str", "abc", RESULT(tovu_string_equal_str(s, "abc")), "abc", 1},
    {"equal_str of a prefix", "abc", RESULT(tovu_string_equal_str(s, "ab")), "abc", 0},
    {"start_with_str", "hello", RESULT(tovu_string_start_with_str(s, "hel")), "hello", 1},
    {"start_with_str longer than the text", "hello", RESULT(tovu_string_start_with_str(s, "help!")),
     "hello", 0},
    {"start_with a string", "hello", RESULT([s] {
         TovuString* prefix = tovu_string_alloc_set_str("he");
         bool r = tovu_string_start_with(s, prefix);
         tovu_string_free(prefix);
         return r;
     }()),
     "hello", 1},
    {"end_with_str", "hello world", RESULT(tovu_string_end_with_str(s, "orld")), "hello world", 1},
    {"end_with_str of a non-suffix", "hello world", RESULT(tovu_string_end_with_str(s, "worl")),
     "hello world", 0},
    {"end_with_str of the empty text", "abc", RESULT(tovu_string_end_with_str(s, "")), "abc", 1},
};

// Code points are counted, not bytes: the Cyrillic text has nine two-byte letters plus a comma and
// a space, so 20 bytes give 11. One malformed sequence makes the whole result a failure, even
// after valid characters, and no partial count is returned.
const Case kUtf8Cases[] = {
    {"Cyrillic", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80",
     RESULT(tovu_string_utf8_length(s)),
     "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80", 11},
    {"empty", "", RESULT(tovu_string_utf8_length(s)), "", 0},
    {"ASCII", "abc", RESULT(tovu_string_utf8_length(s)), "abc", 3},
    {"three-byte sequence", "\xe2\x82\xac", RESULT(tovu_string_utf8_length(s)), "\xe2\x82\xac", 1},
    {"four-byte sequence", "a\xf0\x9f\x98\x80z", RESULT(tovu_string_utf8_length(s)),
     "a\xf0\x9f\x98\x80z", 3},
    {"lone continuation byte", "ab\x80", RESULT(tovu_string_utf8_length(s)), "ab\x80", kFail},
    {"sequence cut off at the end", "a\xd0", RESULT(tovu_string_utf8_length(s)), "a\xd0", kFail},
    {"lead byte followed by ASCII", "\xd0\x41", RESULT(tovu_string_utf8_length(s)), "\xd0\x41",
     kFail},
    {"over-long form", "\xc0\xaf", RESULT(tovu_string_utf8_length(s)), "\xc0\xaf", kFail},
    {"surrogate", "\xed\xa0\x80", RESULT(tovu_string_utf8_length(s)), "\xed\xa0\x80", kFail},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", RESULT(tovu_string_utf8_length(s)), "\xf4\x90\x80\x80",
     kFail},
    {"invalid lead byte", "\xff", RESULT(tovu_string_utf8_length(s)), "\xff", kFail},
};

// printf returns the length of the new text, cat_printf only what it added: "Value: " plus "50%"
// gives 3. Several cases format the string's own text into itself, so the old bytes must stay
// readable until the output is complete, even when the block has to grow:
// "<0123456789|0123456789>" reads the ten old bytes twice and is 23 long.
const Case kFormatCases[] = {
    {"printf replaces a longer text", "a much longer previous text",
     RESULT(size_t(tovu_string_printf(s, "%d-%s", 42, "x"))), "42-x", 4},
    {"printf grows an inline text onto the heap", "ab",
     RESULT(size_t(tovu_string_printf(s, "%020d", 7))), "00000000000000000007", 20},
    {"printf of nothing", "abc", RESULT(size_t(tovu_string_printf(s, "%s", ""))), "", 0},
    {"printf of the string's own inline text", "ab",
     RESULT(size_t(tovu_string_printf(s, "x%s", tovu_string_get_cstr(s)))), "xab", 3},
    {"printf of the string's own text, growing onto the heap", "ab",
     RESULT(size_t(tovu_string_printf(s, "%s-%s-%s-%s", tovu_string_get_cstr(s),
                                      tovu_string_get_cstr(s), tovu_string_get_cstr(s),
                                      tovu_string_get_cstr(s)))),
     "ab-ab-ab-ab", 11},
    {"printf of the string's own heap text, growing", "0123456789",
     RESULT(size_t(tovu_string_printf(s, "<%s|%s>", tovu_string_get_cstr(s),
                                      tovu_string_get_cstr(s)))),
     "<0123456789|0123456789>", 23},
    {"cat_printf appends and returns its own count", "Value: ",
     RESULT(size_t(tovu_string_cat_printf(s, "%u%%", 50u))), "Value: 50%", 3},
    {"cat_printf of the string's own inline text", "abc",
     RESULT(size_t(tovu_string_cat_printf(s, "%s|%s", tovu_string_get_cstr(s),
                                          tovu_string_get_cstr(s)))),
     "abcabc|abc", 7},
    {"cat_printf of the string's own heap text", "0123456789",
     RESULT(size_t(tovu_string_cat_printf(s, "<%s>", tovu_string_get_cstr(s)))),
     "0123456789<0123456789>", 12},
    {"cat_printf of nothing", "abc", RESULT(size_t(tovu_string_cat_printf(s, "%s", ""))), "abc", 0},
};

} // namespace

TEST(String, Search) {
    // The count is taken from the array itself, so a case added to the table runs without a change
    // here.
    auto r = on_core([] { run_cases(kSearchCases, std::size(kSearchCases)); });
    EXPECT_CORE_PASSED(r);
}

TEST(String, Edit) {
    auto r = on_core([] { run_cases(kEditCases, std::size(kEditCases)); });
    EXPECT_CORE_PASSED(r);
}

TEST(String, Compare) {
    auto r = on_core([] { run_cases(kCompareCases, std::size(kCompareCases)); });
    EXPECT_CORE_PASSED(r);
}

TEST(String, Utf8Length) {
    auto r = on_core([] { run_cases(kUtf8Cases, std::size(kUtf8Cases)); });
    EXPECT_CORE_PASSED(r);
}

TEST(String, Format) {
    auto r = on_core([] {
        run_cases(kFormatCases, std::size(kFormatCases));

        // Taken after the table has run, so the balance below covers just the string made here.
        size_t heap_before = memmgr_get_free_heap();
        TovuString* s = tovu_string_alloc_printf("%s=%d", "brightness", 75);
        EXPECT_EQ(text(s), "brightness=75");
        // A long result through the va_list form, then formatting into that existing string.
        std::string expected(300, 'x');
        // 300 bytes are far more than the current block needs to hold, so formatting has to grow
        // an existing string and still deliver everything.
        tovu_string_printf(s, "%s", expected.c_str());
        EXPECT_EQ(text(s), expected);
        // A short result in the now large block must replace all of the old text and return its
        // own length, not that of the block.
        EXPECT_EQ(tovu_string_printf(s, "%c%c", 'o', 'k'), 2);
        EXPECT_EQ(text(s), "ok");
        tovu_string_free(s);
        EXPECT_EQ(memmgr_get_free_heap(), heap_before);
    });
    EXPECT_CORE_PASSED(r);
}

// Texts of up to six bytes take no heap block; longer ones do, until reset releases it.
TEST(String, InlineStorage) {
    auto r = on_core([] {
        size_t base = memmgr_get_free_heap();
        // Measures while the string is alive and frees it afterwards, so the result is the object
        // plus its heap block, if it has one. The calls do not influence each other, because each
        // one starts again from base.
        auto cost = [base](const char* initial) {
            TovuString* s = tovu_string_alloc_set_str(initial);
            size_t used = base - memmgr_get_free_heap();
            tovu_string_free(s);
            return used;
        };
        // An empty text needs no block, so this is the price of the object alone and the yardstick
        // for the rest.
        size_t object = cost("");
        EXPECT_GT(object, 0u);
        // Six bytes still cost exactly the object, and the seventh makes a block necessary.
        // Changing the inline capacity means changing both texts.
        EXPECT_EQ(cost("abcdef"), object);
        EXPECT_GT(cost("abcdefg"), object);

        TovuString* s = tovu_string_alloc_set_str("a text that lives on the heap");
        tovu_string_reset(s);
        // The object is still allocated here, so equality shows that reset gave the block back
        // instead of keeping it for later use.
        EXPECT_EQ(base - memmgr_get_free_heap(), object);
        EXPECT_TRUE(tovu_string_empty(s));
        tovu_string_free(s);
        EXPECT_EQ(memmgr_get_free_heap(), base);
    });
    EXPECT_CORE_PASSED(r);
}

// Appends move the text a logarithmic number of times (the block grows by half again), a
// reserved block is never moved, and the text stays right throughout.
TEST(String, Growth) {
    auto r = on_core([] {
        TovuString* s = tovu_string_alloc();
        // Points into the inline storage at first, so the step onto the heap counts as the first
        // move.
        const char* last = tovu_string_get_cstr(s);
        int moves = 0;
        for (int i = 0; i < 10000; ++i) {
            tovu_string_push_back(s, char('a' + i % 26));
            // A changed address is the sign of a move. The saved pointer must be renewed each
            // time, since the old one is no longer valid.
            if (tovu_string_get_cstr(s) != last) {
                ++moves;
                last = tovu_string_get_cstr(s);
            }
        }
        EXPECT_EQ(tovu_string_size(s), 10000u);
        // Growing by half from a few bytes to 10000 takes about 18 steps, because 1.5 to the 18th
        // is near 1500. Growing by a fixed 16 bytes would take over 600, so the limit leaves room
        // for rounding but not for linear growth.
        EXPECT_LT(moves, 30);
        bool intact = true;
        for (size_t i = 0; i < 10000; ++i) {
            // The letters repeat every 26 positions, so a byte lost or doubled by a move shifts
            // all that follow. One flag collects the result, which avoids thousands of separate
            // failure messages.
            intact = intact && tovu_string_get_char(s, i) == char('a' + i % 26);
        }
        EXPECT_TRUE(intact);
        tovu_string_free(s);

        TovuString* reserved = tovu_string_alloc_set_str("ab");
        tovu_string_reserve(reserved, 1000);
        // Taken after the reserve, which itself moves the inline text to the heap. Only later
        // moves would break the promise.
        const char* block = tovu_string_get_cstr(reserved);
        EXPECT_EQ(text(reserved), "ab");
        // With the two bytes already there, 998 more fill the reserved 1000 exactly. The reserved
        // size therefore counts text bytes, and the terminator must have its own room on top.
        for (int i = 0; i < 998; ++i) {
            tovu_string_push_back(reserved, 'z');
        }
        EXPECT_EQ(tovu_string_get_cstr(reserved), block);
        EXPECT_EQ(tovu_string_size(reserved), 1000u);
        tovu_string_free(reserved);
    });
    EXPECT_CORE_PASSED(r);
}

// Move hands over inline and heap contents and frees the source object; copies are independent.
TEST(String, MoveAndCopy) {
    auto r = on_core([] {
        size_t base = memmgr_get_free_heap();
        // One text fits inline and has to be copied out of the source object; the other lies in a
        // heap block that can change owner.
        for (const char* content : {"short", "a text long enough for the heap"}) {
            SCOPED_TRACE(content);
            // The destination starts with a block of its own, which the move has to release.
            TovuString* destination = tovu_string_alloc_set_str("previous contents on the heap");
            TovuString* source = tovu_string_alloc_set_str(content);
            // The source object is gone after this call and must be neither used nor freed again.
            tovu_string_move(destination, source);
            EXPECT_EQ(text(destination), content);
            TovuString* copy = tovu_string_alloc_set(destination);
            // Writing to the copy while watching the original shows that the two do not share a
            // block.
            tovu_string_set_char(copy, 0, '#');
            EXPECT_EQ(text(destination), content);
            EXPECT_EQ(tovu_string_get_char(copy, 0), '#');
            tovu_string_free(copy);
            tovu_string_free(destination);
            // Checked in each round, so a leaked source object or a leaked old block is tied to
            // the content that caused it.
            EXPECT_EQ(memmgr_get_free_heap(), base);
        }
    });
    EXPECT_CORE_PASSED(r);
}

// The hash depends on the contents only, not on how the string got them.
TEST(String, Hash) {
    auto r = on_core([] {
        TovuString* fresh = tovu_string_alloc_set_str("abc");
        // Starts long and is then cut to "abc", so its block may keep spare room and old bytes
        // behind the terminator. Neither may enter the hash.
        TovuString* edited = tovu_string_alloc_set_str("a much longer text that shrinks");
        tovu_string_set_str(edited, "abc");
        EXPECT_EQ(tovu_string_hash(fresh), tovu_string_hash(edited));
        // Each text is near to "abc" in its own way: empty, another last byte, the same bytes
        // reordered, one byte more, and other case. Different texts may share a hash in general,
        // so the inequality is expected for these five only.
        const char* others[] = {"", "abd", "acb", "abcd", "ABC"};
        for (const char* other : others) {
            tovu_string_set_str(edited, other);
            EXPECT_NE(tovu_string_hash(fresh), tovu_string_hash(edited)) << other;
        }
        tovu_string_free(fresh);
        tovu_string_free(edited);
    });
    EXPECT_CORE_PASSED(r);
}

// Contract violations halt with the violated condition as the crash message.
TEST(String, ContractViolationsHalt) {
    // The message is the text of the condition as written in the string code, so renaming a
    // variable there also changes what is expected here.
    struct Violation {
        const char* message;
        void (*call)(TovuString* s);
    };
    // All calls work on "abc", of size 3, mostly with the first value that is out of range: index
    // 3 is refused although the terminator stands there, while a start of 3 would be allowed and 4
    // is not. Replacing 2 bytes at 2 fails because only 3 - 2 = 1 byte is left.
    const Violation violations[] = {
        {"index < string->size", [](TovuString* s) { tovu_string_get_char(s, 3); }},
        {"index < string->size", [](TovuString* s) { tovu_string_set_char(s, 7, 'x'); }},
        {"start <= string->size", [](TovuString* s) { tovu_string_search_str(s, "a", 4); }},
        {"start <= string->size", [](TovuString* s) { tovu_string_search_rchar(s, 'a', 4); }},
        {"position <= string->size && length <= string->size - position",
         [](TovuString* s) { tovu_string_replace_at(s, 2, 2, "x"); }},
        {"offset <= source->size", [](TovuString* s) { tovu_string_set_n(s, s, 4, 1); }},
        {"source != nullptr", [](TovuString* s) { tovu_string_set_str(s, nullptr); }},
        {"other != nullptr", [](TovuString* s) { tovu_string_cmp_str(s, nullptr); }},
        {"string != nullptr", [](TovuString*) { tovu_string_size(nullptr); }},
    };
    for (const Violation& v : violations) {
        SCOPED_TRACE(v.message);
        // A run of its own for every violation, since a halt ends the run. The reference capture
        // is fine because the run is over before the loop moves on.
        auto r = on_core([&v] {
            TovuString* s = tovu_string_alloc_set_str("abc");
            v.call(s);
            // Reached only if the violation went unnoticed, so a call that quietly returns is
            // reported by name.
            ADD_FAILURE() << "the call returned";
        });
        EXPECT_CRASH(r, v.message);
    }
}
