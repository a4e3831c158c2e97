// The toolbox on the emulated core: the path helpers, string-to-integer and the run-length
// encoder as tables of cases, CRC-32 continuation across buffers, the property output, the
// colour conversion, the low-pass filter, and the contract violations that halt.
#include "firmware_test.h"

#include "toolbox/color.h"
#include "toolbox/crc32_calc.h"
#include "toolbox/dsp.h"
#include "toolbox/md5_calc.h"
#include "toolbox/path.h"
#include "toolbox/property.h"
#include "toolbox/rle.h"
#include "toolbox/strint.h"
#include "tovu/core/memmgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;

namespace {

// Runs each test body on the emulated core without starting the kernel, and judges it twice:
// expectations inside the body compare values, and the check on the returned result covers the run
// itself. Most tests walk a table whose rows pair an input with the exact expected output, and
// outputs are filled with marker values first, so that a helper which wrongly writes, or fails to
// write, is noticed. Calls that must halt go through a separate runner with the same options,
// because nothing after the halt could be checked from inside.
FirmwareOptions reset_path() {
    FirmwareOptions options;
    options.start_kernel = false;
    return options;
}

CoreResult on_core(std::function<void()> body) {
    return dolv::test::run_firmware(std::move(body), reset_path());
}

// Takes the length from the string object rather than from a terminator, so a zero byte inside the
// text would show up in a comparison.
std::string text(const TovuString* s) {
    return std::string(tovu_string_get_cstr(s), tovu_string_size(s));
}

// ---- Paths

struct PathCase {
    const char* name;
    // Deferred on purpose: the table is built before any test runs, while the firmware strings
    // must be allocated on the core. Calling op inside the test body does that.
    std::function<std::string()> op;
    const char* expected;
};

// Runs fn on two firmware strings and returns both as "out|in". The out string starts as "unset",
// so a helper that never writes it is told apart from one that stores an empty string: cleaning
// "/" gives "unset|", while the dirname of "/ext" gives "|". The texts are copied before both
// strings are freed, which keeps the heap balanced for the check in the test.
std::string with_string(const char* initial, std::function<void(TovuString*, TovuString*)> fn) {
    TovuString* in = tovu_string_alloc_set_str(initial);
    TovuString* out = tovu_string_alloc_set_str("unset");
    fn(in, out);
    std::string result = text(out) + "|" + text(in);
    tovu_string_free(in);
    tovu_string_free(out);
    return result;
}

std::string cleanup(const char* p) {
    return with_string(p, [](TovuString* in, TovuString*) { path_cleanup(in); });
}
// The helper takes a C string, so the input string stays empty and the result ends in a bare "|".
std::string dirname(const char* p) {
    return with_string("", [p](TovuString*, TovuString* out) { path_extract_dirname(p, out); });
}
std::string filename(const char* p, bool trim) {
    return with_string(
        p, [trim](TovuString* in, TovuString* out) { path_extract_filename(in, out, trim); });
}
std::string no_ext(const char* p) {
    return with_string("",
                       [p](TovuString*, TovuString* out) { path_extract_filename_no_ext(p, out); });
}
// Returns the buffer rather than the "out|in" text. The capacity is what the helper is told, and
// must not exceed the 16 bytes that exist here. It counts the terminator: ".jpeg" with capacity 4
// leaves ".jp".
std::string extension(const char* p, size_t capacity) {
    char buffer[16];
    memset(buffer, 0, sizeof buffer);
    // Marker text that survives only if the helper finds no extension and leaves the buffer alone.
    strcpy(buffer, "untouched");
    with_string(p,
                [&](TovuString* in, TovuString*) { path_extract_extension(in, buffer, capacity); });
    return buffer;
}
std::string append(const char* p, const char* suffix) {
    return with_string(p, [suffix](TovuString* in, TovuString*) { path_append(in, suffix); });
}
std::string concat(const char* p, const char* suffix) {
    return with_string("",
                       [p, suffix](TovuString*, TovuString* out) { path_concat(p, suffix, out); });
}

// Results are "out|in": the out string (or "unset") and the string worked on (empty for the
// helpers that take a C string).
const PathCase kPathCases[] = {
    {"cleanup trims whitespace, then every trailing slash",
     [] { return cleanup(" \t/ext/a// \r\n"); }, "unset|/ext/a"},
    {"cleanup keeps inner slashes and a slash after trimmed space",
     [] { return cleanup("/ext//a/ "); }, "unset|/ext//a"},
    {"cleanup of the root gives empty", [] { return cleanup("/"); }, "unset|"},
    {"dirname of /ext/a/b/", [] { return dirname("/ext/a/b/"); }, "/ext/a|"},
    {"dirname of name", [] { return dirname("name"); }, "name|"},
    {"dirname of /ext", [] { return dirname("/ext"); }, "|"},
    {"filename of /name.txt", [] { return filename("/name.txt", false); }, "name.txt|/name.txt"},
    {"filename without slash", [] { return filename("a.b.c", true); }, "a.b|a.b.c"},
    {"filename with trim_ext keeps .hidden", [] { return filename("/ext/.hidden", true); },
     ".hidden|/ext/.hidden"},
    {"filename trimmed at the last dot", [] { return filename("/ext/fw.tar.gz", true); },
     "fw.tar|/ext/fw.tar.gz"},
    {"filename of a path ending in /", [] { return filename("/ext/", false); }, "|/ext/"},
    {"filename_no_ext of /ext/a/b.c.d", [] { return no_ext("/ext/a/b.c.d"); }, "b.c|"},
    {"filename_no_ext without a dot", [] { return no_ext("/ext/a.b/c"); }, "c|"},
    {"filename_no_ext of a name with only a leading dot", [] { return no_ext("/ext/.hidden"); },
     "|"},
    {"extension of x.ths", [] { return extension("x.ths", 16); }, ".ths"},
    {"extension in a folder name only leaves the buffer",
     [] { return extension("/ext/a.b/c", 16); }, "untouched"},
    {"extension without a dot leaves the buffer", [] { return extension("/ext/abc", 16); },
     "untouched"},
    {"extension truncated to the capacity", [] { return extension("/ext/f.jpeg", 4); }, ".jp"},
    {"extension with capacity 1 is empty", [] { return extension("/ext/f.jpeg", 1); }, ""},
    {"append trims both sides", [] { return append("/ext/update/ ", " /fw.bin/"); },
     "unset|/ext/update/fw.bin"},
    {"append of a nested suffix", [] { return append("/ext", "a/b"); }, "unset|/ext/a/b"},
    {"append to an empty path", [] { return append("", "ext"); }, "unset|/ext"},
    {"concat", [] { return concat("/ext/apps_data/", "/timer/\n"); }, "/ext/apps_data/timer|"},
};

TEST(ToolboxPath, Cases) {
    auto r = on_core([] {
        // Taken once before the whole table. Each case frees its own two strings, so a different
        // figure at the end means that a helper kept memory, though not in which case.
        size_t heap = memmgr_get_free_heap();
        for (const PathCase& c : kPathCases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.op(), c.expected);
        }
        EXPECT_EQ(memmgr_get_free_heap(), heap);
    });
    EXPECT_CORE_PASSED(r);
}

// ---- String to integer

struct StrintCase {
    const char* text;
    bool is_signed;
    uint8_t base;
    StrintParseError error;
    // Wide enough for both result types, since INT32_MIN and UINT32_MAX do not fit together in 32
    // bits.
    int64_t value;   // when no error
    // Counted from the start of the text, with leading whitespace, sign and prefix included: "
    // -0x80000000" is 1 + 1 + 2 + 8 = 12.
    size_t consumed; // characters before the end pointer, when no error
};

constexpr auto kOk = StrintParseNoError;
constexpr auto kSign = StrintParseSignError;
constexpr auto kAbsent = StrintParseAbsentError;
constexpr auto kOverflow = StrintParseOverflowError;

// Base 0 picks the base from the prefix, and parsing stops at the first character that is no digit
// of that base. So "019" is octal, stops at the 9 and gives 1 after 2 characters, and "0B12" gives
// 1 after 3. An explicit base 10 still steps over "0x", so "0x10" gives 10 there. A prefix with no
// digit after it counts as an absent number, not as zero. A minus sign is an error for the
// unsigned parser even when digits follow.
const StrintCase kStrintCases[] = {
    {" -0x80000000", true, 0, kOk, INT32_MIN, 12},
    {"2147483647", true, 0, kOk, INT32_MAX, 10},
    {"2147483648", true, 0, kOverflow, 0, 0},
    {"-2147483649", true, 0, kOverflow, 0, 0},
    {"-2147483648", true, 10, kOk, INT32_MIN, 11},
    {"4294967295", false, 0, kOk, UINT32_MAX, 10},
    {"4294967296", false, 0, kOverflow, 0, 0},
    {"0xFFFFFFFF", false, 0, kOk, UINT32_MAX, 10},
    {"0x100000000", false, 0, kOverflow, 0, 0},
    {"99999999999999999999", false, 0, kOverflow, 0, 0},
    {"0", true, 0, kOk, 0, 1},
    {"-0", true, 0, kOk, 0, 2},
    {"-", true, 0, kAbsent, 0, 0},
    {"", false, 0, kAbsent, 0, 0},
    {"  \t\n", false, 0, kAbsent, 0, 0},
    {"0x", false, 0, kAbsent, 0, 0},
    {"0b", false, 0, kAbsent, 0, 0},
    {"abc", false, 10, kAbsent, 0, 0},
    {"+-1", true, 0, kSign, 0, 0},
    {"--1", true, 0, kSign, 0, 0},
    {"++1", false, 0, kSign, 0, 0},
    {"-1", false, 0, kSign, 0, 0},
    {"+7", false, 0, kOk, 7, 2},
    {"0x10", true, 10, kOk, 10, 4},
    {"010", true, 10, kOk, 10, 3},
    {"010", true, 0, kOk, 8, 3},
    {"019", true, 0, kOk, 1, 2},
    {"0b101", false, 0, kOk, 5, 5},
    {"0B12", false, 0, kOk, 1, 3},
    {"0X1f", false, 0, kOk, 31, 4},
    {"zz", false, 36, kOk, 35 * 36 + 35, 2},
    {"12ab", false, 10, kOk, 12, 2},
    {"12ab", false, 16, kOk, 0x12ab, 4},
    {"\v\f\r 42 tail", true, 0, kOk, 42, 6},
};

TEST(ToolboxStrint, Table) {
    auto r = on_core([] {
        for (const StrintCase& c : kStrintCases) {
            SCOPED_TRACE(std::string("\"") + c.text + "\" base " + std::to_string(c.base) +
                         (c.is_signed ? " int32" : " uint32"));
            // Starts as null so that a failed parse which moved the end pointer can be seen.
            char* end = nullptr;
            StrintParseError e;
            int64_t value;
            if (c.is_signed) {
                // Marker value; it must still be there after an error. No row expects 12345 as a
                // real result.
                int32_t v = 12345;
                e = strint_to_int32(c.text, &end, &v, c.base);
                value = v;
            } else {
                uint32_t v = 12345;
                e = strint_to_uint32(c.text, &end, &v, c.base);
                value = v;
            }
            EXPECT_EQ(e, c.error);
            if (c.error == kOk) {
                EXPECT_EQ(value, c.value);
                // Guards the subtraction below. A failed ASSERT returns from the lambda, so the
                // remaining rows are skipped as well.
                ASSERT_NE(end, nullptr);
                EXPECT_EQ(size_t(end - c.text), c.consumed);
            } else {
                EXPECT_EQ(value, 12345) << "the value is stored only on success";
                EXPECT_EQ(end, nullptr) << "the end pointer is set only on success";
            }
        }
        // The outputs are optional.
        EXPECT_EQ(strint_to_uint32("5", nullptr, nullptr, 0), kOk);
    });
    EXPECT_CORE_PASSED(r);
}

// ---- CRC-32

TEST(ToolboxCrc32, KnownValuesAndContinuation) {
    auto r = on_core([] {
        EXPECT_EQ(crc32_calc_buffer(0, "abc", 3), 0x352441C2u);
        EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926u);
        // With length 0 the pointer is not needed, and the starting value comes back unchanged.
        // The last check below shows the same for a running value.
        EXPECT_EQ(crc32_calc_buffer(0, nullptr, 0), 0u);
        // A computation goes on across buffers by passing the previous result.
        uint32_t part = crc32_calc_buffer(0, "1234", 4);
        EXPECT_EQ(crc32_calc_buffer(part, "56789", 5), 0xCBF43926u);
        EXPECT_EQ(crc32_calc_buffer(part, nullptr, 0), part);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(ToolboxMd5, DigestTextAndReadError) {
    auto r = on_core([] {
        struct Source {
            const char* data;
            size_t left;
            // Tells the reader how to end: with a plain end of data, or with an error once all the
            // bytes have been handed over.
            bool fail_at_end;
        };
        // The lambda captures nothing, so it converts to the plain function pointer that the MD5
        // code takes; its state travels through the context pointer instead.
        Md5CalcRead read = [](void* ctx, uint8_t* buffer, size_t size, bool* error) -> size_t {
            auto* s = static_cast<Source*>(ctx);
            // The error is raised only on the call that returns 0, after the three bytes were
            // delivered. A digest routine that took every 0 for a normal end would wrongly report
            // success for the failing source.
            if (s->left == 0) {
                *error = s->fail_at_end;
                return 0;
            }
            size_t n = s->left < size ? s->left : size;
            memcpy(buffer, s->data, n);
            s->data += n;
            s->left -= n;
            return n;
        };
        uint8_t digest[16];
        // The reader moves the pointer and uses up the count, so a source serves one computation
        // only; the failing case below needs a new one.
        Source abc{"abc", 3, false};
        ASSERT_TRUE(md5_calc_pieces(read, &abc, digest));
        TovuString* s = tovu_string_alloc();
        md5_digest_to_string(digest, s);
        EXPECT_EQ(text(s), "900150983cd24fb0d6963f7d28e17f72");
        Source failing{"abc", 3, true};
        EXPECT_FALSE(md5_calc_pieces(read, &failing, digest));
        tovu_string_free(s);
    });
    EXPECT_CORE_PASSED(r);
}

// ---- Run-length encoding

// Decodes an encoding back into blocks (the screen stream's client does the same).
std::vector<uint8_t> rle_decode(const uint8_t* data, size_t size, size_t block) {
    // Expects a complete encoding: the position is compared with the size only at control bytes,
    // not while a run's blocks are copied.
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < size) {
        uint8_t c = data[i++];
        // Below 0x80 the control byte is a repeat count and one block follows: 0x04 and 3 bytes
        // give 12 bytes. From 0x80 up, the low seven bits count literal blocks: 0x85 is followed
        // by 5 blocks, 15 bytes at block size 3.
        if (c < 0x80) {
            for (unsigned k = 0; k < c; ++k) {
                out.insert(out.end(), data + i, data + i + block);
            }
            // A repeat run stores its block once, so the input moves on by one block however often
            // it was written out.
            i += block;
        } else {
            size_t n = size_t(c - 0x80) * block;
            out.insert(out.end(), data + i, data + i + n);
            i += n;
        }
    }
    return out;
}

struct RleCase {
    const char* name;
    std::vector<uint8_t> input;
    size_t block;
    std::vector<uint8_t> expected; // the encoding (empty: only the round trip is checked)
};

// Builds blocks that can be recognised in a dump: id 1 at block size 3 is 10 11 12 in hex, and id
// 2 is 20 21 22. Ids and block sizes stay below 16 here, so different ids never give equal blocks.
std::vector<uint8_t> blocks(std::initializer_list<uint8_t> ids, size_t block) {
    std::vector<uint8_t> v;
    for (uint8_t id : ids) {
        for (size_t k = 0; k < block; ++k) {
            v.push_back(uint8_t(id * 16 + k));
        }
    }
    return v;
}

// Takes the first vector by value, so the caller's copy is left as it was and calls can be nested.
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> repeat(uint8_t id, size_t count, size_t block) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i < count; ++i) {
        v = cat(v, blocks({id}, block));
    }
    return v;
}

// The rows pin down when equal blocks become a repeat run. At the start of a run three are enough
// and two are not. Once a literal run is open, four equal blocks stay inside it and five end it.
// So 1 2 2 2 2 3 is a single run of 6 literals, while one more 2 splits it into a literal of 1, a
// repeat of 5 and a literal of 1.
std::vector<RleCase> rle_cases() {
    std::vector<uint8_t> b1 = blocks({1}, 3), b2 = blocks({2}, 3), b3 = blocks({3}, 3);
    std::vector<RleCase> cases = {
        {"four equal blocks: one repeat run", repeat(1, 4, 3), 3, cat({0x04}, b1)},
        {"five different blocks: one literal run", blocks({1, 2, 3, 4, 5}, 3), 3,
         cat({0x85}, blocks({1, 2, 3, 4, 5}, 3))},
        {"two equal blocks stay literal", blocks({1, 1, 2}, 3), 3,
         cat({0x83}, blocks({1, 1, 2}, 3))},
        {"three equal blocks repeat", blocks({1, 1, 1, 2}, 3), 3,
         cat(cat({0x03}, b1), cat({0x81}, b2))},
        {"four equal blocks inside a literal run stay in it", blocks({1, 2, 2, 2, 2, 3}, 3), 3,
         cat({0x86}, blocks({1, 2, 2, 2, 2, 3}, 3))},
        {"five equal blocks end the literal run before them", blocks({1, 2, 2, 2, 2, 2, 3}, 3), 3,
         cat(cat(cat({0x81}, b1), cat({0x05}, b2)), cat({0x81}, b3))},
        {"a trailing partial block is not encoded", cat(repeat(1, 3, 3), {9, 9}), 3,
         cat({0x03}, b1)},
        {"less than one block gives nothing", {7, 7}, 3, {}},
        {"two-byte blocks", blocks({1, 1, 1, 1, 2}, 2), 2,
         cat(cat({0x04}, blocks({1}, 2)), cat({0x81}, blocks({2}, 2)))},
        {"a repeat run holds at most 127 blocks", repeat(1, 130, 3), 3,
         cat(cat({0x7F}, b1), cat({0x03}, b1))},
    };
    // 130 blocks that all differ from their neighbours: 127 literal, then 3.
    std::vector<uint8_t> alternating;
    // Ids 1 and 2 take turns, so no two neighbours are equal and no repeat run can start.
    for (int i = 0; i < 130; ++i) {
        alternating = cat(alternating, blocks({uint8_t(i % 2 + 1)}, 3));
    }
    // 0xFF is 0x80 + 127, the longest literal run a control byte can express. The first 381 bytes
    // follow it, then 0x83 and the last 9 bytes.
    std::vector<uint8_t> expect = {0xFF};
    expect.insert(expect.end(), alternating.begin(), alternating.begin() + 127 * 3);
    expect.push_back(0x83);
    expect.insert(expect.end(), alternating.begin() + 127 * 3, alternating.end());
    cases.push_back({"a literal run holds at most 127 blocks", alternating, 3, expect});
    return cases;
}

TEST(ToolboxRle, Runs) {
    auto r = on_core([] {
        for (const RleCase& c : rle_cases()) {
            SCOPED_TRACE(c.name);
            // The encoder halts unless the destination is larger than the source, and the extra 8
            // bytes leave room for the smallest inputs: 2 bytes of input get 12.
            std::vector<uint8_t> out(c.input.size() * 2 + 8, 0xEE);
            // Marker value: the encoder has to store the length itself, even when it is 0.
            size_t length = 12345;
            ASSERT_TRUE(rle_compress(c.input.data(), c.input.size(), out.data(), out.size(),
                                     c.block, &length));
            // Cuts off the filler so that the comparison covers just the bytes reported as
            // written.
            out.resize(length);
            // Compared for each row, so an empty expected list demands an empty encoding, as with
            // two bytes at block size 3.
            EXPECT_EQ(out, c.expected);
            // Rounds down to whole blocks, since a partial one at the end is dropped: 11 bytes at
            // block size 3 count as 9.
            size_t whole = c.input.size() / c.block * c.block;
            EXPECT_EQ(rle_decode(out.data(), out.size(), c.block),
                      std::vector<uint8_t>(c.input.begin(), c.input.begin() + whole));
        }
    });
    EXPECT_CORE_PASSED(r);
}

TEST(ToolboxRle, FramesRoundTripAndTheSizeLimit) {
    auto r = on_core([] {
        // A front frame (72 x 16 RGB) of noise with flat stretches, through the stream's 7000-byte
        // destination: the encoding decodes back to the frame.
        constexpr size_t kFrame = 72 * 16 * 3;
        std::vector<uint8_t> frame(kFrame);
        // A fixed seed makes the frame the same on each run.
        uint32_t seed = 12345;
        for (size_t i = 0; i < kFrame; i += 3) {
            seed = seed * 1103515245u + 12345u;
            // In every 40 blocks the first 20 are flat and the other 20 noisy, so both kinds of
            // run occur, with many changes between them.
            bool flat = (i / 3) % 40 < 20;
            for (size_t k = 0; k < 3; ++k) {
                // Uses bits 8 to 31 of the generator and leaves out the lowest byte, whose bits
                // repeat after short periods in a generator of this kind.
                frame[i + k] = flat ? 0x10 : uint8_t(seed >> (8 * k + 8));
            }
        }
        std::vector<uint8_t> out(7000);
        size_t length = 0;
        ASSERT_TRUE(rle_compress(frame.data(), kFrame, out.data(), out.size(), 3, &length));
        // The flat half must save more than the control bytes cost, so the result has to be
        // smaller than the 3456-byte frame.
        EXPECT_LT(length, kFrame);
        EXPECT_EQ(rle_decode(out.data(), length, 3), frame);

        // A frame that needs 7000 bytes or more: false, length 0. 2333 different blocks in
        // literal runs of 127 take 2333 * 3 + 19 = 7018 bytes.
        std::vector<uint8_t> noisy(6999);
        // Each block holds its own number modulo 256 three times, so neighbours always differ. The
        // first byte is also mixed with the count of completed rounds of 256: block 0 is 00 00 00
        // and block 256 is 01 00 00.
        for (size_t i = 0; i < noisy.size(); ++i) {
            noisy[i] = uint8_t(i / 3);
            if (i % 3 == 0) {
                noisy[i] ^= uint8_t(i / 768);
            }
        }
        // Proves that the input is what the size calculation assumes; one equal pair would weaken
        // the case without any other sign.
        for (size_t i = 0; i + 3 < noisy.size(); i += 3) {
            ASSERT_NE(memcmp(&noisy[i], &noisy[i + 3], 3), 0) << i;
        }
        length = 99;
        // The 7000-byte destination is larger than the 6999-byte source, so the contract is kept
        // and the encoder must return false instead of halting.
        EXPECT_FALSE(rle_compress(noisy.data(), noisy.size(), out.data(), out.size(), 3, &length));
        EXPECT_EQ(length, 0u);

        // An encoding of exactly capacity - 1 bytes still fits: 4 literal blocks (13 bytes).
        std::vector<uint8_t> four = blocks({1, 2, 3, 4}, 3);
        std::vector<uint8_t> small(14);
        EXPECT_TRUE(rle_compress(four.data(), four.size(), small.data(), 14, 3, &length));
        EXPECT_EQ(length, 13u);
        // The encoding needs 13 bytes and gets 13, but the encoder wants one byte to spare. As 13
        // is still more than the 12 source bytes, this too is a refusal and not a halt.
        EXPECT_FALSE(rle_compress(four.data(), four.size(), small.data(), 13, 3, &length));
        EXPECT_EQ(length, 0u);
    });
    EXPECT_CORE_PASSED(r);
}

// ---- Property output, colour, low-pass

struct Collected {
    std::vector<std::string> items;
};

void collect(const char* key, const char* value, bool last, void* context) {
    // Copies the texts at once, because one context with a single key string and a single value
    // string serves all the calls.
    static_cast<Collected*>(context)->items.push_back(std::string(key) + "=" + value +
                                                      (last ? " (last)" : ""));
}

TEST(ToolboxProperty, KeysFromPartsAndFormattedValues) {
    auto r = on_core([] {
        Collected got;
        // Filled by position: key string, value string, callback, separator, last flag and the
        // callback's context. The test allocates the two strings and frees them at the end.
        PropertyValueContext ctx = {
            tovu_string_alloc(), tovu_string_alloc(), collect, '_', false, &got};
        // The number says how many of the following arguments are key parts, and the value comes
        // after them. A null format takes the value as a plain string; otherwise the arguments
        // left over are formatted.
        property_value_out(&ctx, nullptr, 3, "u5", "firmware", "commit", "abc123");
        property_value_out(&ctx, "%d", 2, "u5", "target", 47);
        ctx.sep = '.';
        ctx.last = true;
        property_value_out(&ctx, "%08lx%s", 1, "uid", 0xABCDUL, "!");
        // With no key parts the key is empty, and the callback is still called.
        property_value_out(&ctx, nullptr, 0, "");
        EXPECT_EQ(got.items, (std::vector<std::string>{"u5_firmware_commit=abc123", "u5_target=47",
                                                       "uid=0000abcd! (last)", "= (last)"}));
        tovu_string_free(ctx.key);
        tovu_string_free(ctx.value);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(ToolboxColorAndFilter, Values) {
    auto r = on_core([] {
        Color c = color_hex_to_rgb(0x123456);
        EXPECT_EQ(c.red, 0x12);
        EXPECT_EQ(c.green, 0x34);
        EXPECT_EQ(c.blue, 0x56);
        // Fixes the layout in memory as blue, green, red without padding, the reverse of how the
        // hex number reads.
        static_assert(offsetof(Color, blue) == 0 && offsetof(Color, red) == 2 &&
                      sizeof(Color) == 3);
        c = color_hex_to_rgb(0xFFFFFF);
        // The fields are added as int, so the sum reaches 765 without wrapping.
        EXPECT_EQ(c.red + c.green + c.blue, 3 * 255);

        // The coefficient is the weight of the previous output: 10 * 0.25 + 0 * 0.75 = 2.5. At 0
        // the filter passes the input through, and at 1 it holds the old value.
        EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 0.0f, 0.75f), 2.5f);
        EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 4.0f, 0.0f), 10.0f);
        EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 4.0f, 1.0f), 4.0f);
        // A step input settles on the input.
        float y = 0;
        // The distance to the input shrinks by a factor of 0.9 per step; 0.9 to the power 200 is
        // about 7e-10, far below the tolerance.
        for (int i = 0; i < 200; ++i) {
            y = dsp_low_pass(1.0f, y, 0.9f);
        }
        EXPECT_NEAR(y, 1.0f, 1e-6);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Toolbox, ContractViolationsHalt) {
    static const dolv::test::HaltCase cases[] = {
        {"colour above 0xFFFFFF", [] { color_hex_to_rgb(0x1000000); }, "tovu_check failed"},
        {"rle destination not larger than the source",
         [] {
             // Six bytes into six: an equal size already breaks the rule that the destination must
             // be larger.
             uint8_t src[6] = {}, dst[6];
             size_t n;
             rle_compress(src, 6, dst, 6, 3, &n);
         },
         "tovu_check failed"},
        {"rle without a destination",
         [] {
             // The stated capacity of 7 would be enough for 6 bytes, so the null destination is
             // the only thing wrong with the call.
             uint8_t src[6] = {};
             size_t n;
             rle_compress(src, 6, nullptr, 7, 3, &n);
         },
         "tovu_check failed"},
        {"strint base 1", [] { strint_to_uint32("1", nullptr, nullptr, 1); }, "tovu_check failed"},
        {"strint of null", [] { strint_to_int32(nullptr, nullptr, nullptr, 0); },
         "tovu_check failed"},
        {"path helper without a string", [] { path_append(nullptr, "x"); }, "tovu_check failed"},
        {"extension capacity 0",
         [] {
             // The string is not freed, since the call two lines down is expected to halt.
             // Capacity 0 has no room even for the terminator.
             TovuString* s = tovu_string_alloc_set_str("a.b");
             char c;
             path_extract_extension(s, &c, 0);
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(cases, reset_path());
}

} // namespace
