/*
 * Turns a whole byte vector into a heatshrink bit stream in one forward pass. At each position,
 * encode follows a hash chain of earlier positions, keeps the longest match it finds, and sends
 * either a back-reference or a literal to BitWriter, which packs the bits into bytes. Positions it
 * has passed then join the chains, and the last, partly filled byte is flushed at the end.
 */
#include "heatshrink_encoder.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace heatshrink_test {

namespace {

class BitWriter {
public:
    void put(uint32_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) {
            byte_ = uint8_t((byte_ << 1) | ((value >> i) & 1u));
            if (++filled_ == 8) {
                out_.push_back(byte_);
                byte_ = 0;
                filled_ = 0;
            }
        }
    }
    std::vector<uint8_t> finish() {
        if (filled_ != 0) {
            // The shortest back-reference takes 1 + 4 + 3 = 8 bits, so at most 7 bits of padding
            // never read as a whole record.
            out_.push_back(uint8_t(byte_ << (8 - filled_))); // padded with zero bits
        }
        return std::move(out_);
    }

private:
    std::vector<uint8_t> out_;
    uint8_t byte_ = 0;
    unsigned filled_ = 0;
};

} // namespace

std::vector<uint8_t> encode(const std::vector<uint8_t>& input, unsigned window_bits,
                            unsigned lookahead_bits) {
    if (window_bits < 4 || window_bits > 15 || lookahead_bits < 3 ||
        lookahead_bits >= window_bits) {
        throw std::invalid_argument("no such heatshrink configuration");
    }
    const size_t window = size_t(1) << window_bits;
    const size_t longest = size_t(1) << lookahead_bits;
    // A back-reference pays off only when it is shorter than the literals it replaces.
    const size_t shortest = (1 + window_bits + lookahead_bits) / 9 + 1;
    // Candidates from a chain of earlier positions with the same three bytes (at most 256 of
    // them are tried), so that large inputs encode quickly.
    constexpr size_t kHashBits = 16;
    constexpr size_t kMaxTries = 256;
    constexpr size_t kNone = SIZE_MAX;
    std::vector<size_t> head(size_t(1) << kHashBits, kNone), prev(input.size(), kNone);
    auto hash = [&](size_t i) {
        uint32_t v = uint32_t(input[i]) << 16 | uint32_t(input[i + 1]) << 8 | input[i + 2];
        return size_t((v * 2654435761u) >> (32 - kHashBits));
    };
    auto insert = [&](size_t i) {
        if (i + 2 < input.size()) {
            size_t h = hash(i);
            prev[i] = head[h];
            head[h] = i;
        }
    };
    BitWriter bits;
    size_t at = 0;
    while (at < input.size()) {
        size_t best_length = 0, best_distance = 0;
        if (at + 2 < input.size()) {
            size_t tries = 0;
            // Chains run from the nearest position outwards, so the first one beyond the window
            // ends the search. A distance equal to the window still fits its field, being stored
            // less one.
            for (size_t from = head[hash(at)]; from != kNone && at - from <= window &&
                                               tries < kMaxTries;
                 from = prev[from], ++tries) {
                size_t n = 0;
                // Unequal bytes can share a hash, so the bytes themselves decide. A match may run
                // past `at`, since the decoder copies byte by byte.
                while (n < longest && at + n < input.size() && input[from + n] == input[at + n]) {
                    ++n;
                }
                if (n > best_length) {
                    best_length = n;
                    best_distance = at - from;
                    if (n == longest) {
                        break;
                    }
                }
            }
        }
        size_t step = 1;
        // With 8 and 4 bits a back-reference takes 13 bits, so `shortest` is 13 / 9 + 1 = 2: two
        // literals would take 18.
        if (best_length >= shortest) {
            bits.put(0, 1);
            bits.put(uint32_t(best_distance - 1), window_bits);
            bits.put(uint32_t(best_length - 1), lookahead_bits);
            step = best_length;
        } else {
            bits.put(1, 1);
            bits.put(input[at], 8);
        }
        // Inserted only after the search, or `at` would match itself at distance 0.
        for (size_t i = 0; i < step; ++i) {
            insert(at + i);
        }
        at += step;
    }
    return bits.finish();
}

} // namespace heatshrink_test
