#include "rle.h"

#include "tovu/core/check.h"

#include <string.h>

namespace {

constexpr size_t kMaxRun = 127;
// Equal neighbouring pairs that a literal run may hold before it ends ahead of them: one more
// makes five equal blocks in a row, which a repeat run takes.
constexpr size_t kMaxPendingPairs = 3;

struct Blocks {
    const uint8_t* data;
    size_t size;
    size_t count; // whole blocks from the current position on
    bool equal(size_t a, size_t b) const {
        return memcmp(data + a * size, data + b * size, size) == 0;
    }
};

// Equal blocks starting at the first one, counting it.
size_t repeat_count(const Blocks& b) {
    size_t r = 1;
    while (r < b.count && r < kMaxRun && b.equal(r, 0)) {
        ++r;
    }
    return r;
}

// Blocks of the literal run starting at the first one.
size_t literal_count(const Blocks& b) {
    size_t n = 0;
    size_t pending = 0;
    for (size_t j = 0; j < b.count; ++j) {
        if (j + 1 == b.count) {
            n += pending + 1;
            break;
        }
        if (!b.equal(j, j + 1)) {
            n += pending + 1;
            pending = 0;
        } else if (++pending > kMaxPendingPairs) {
            break;
        }
        if (n > kMaxRun - 1) {
            break;
        }
    }
    return n > kMaxRun ? kMaxRun : n;
}

} // namespace

bool rle_compress(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_capacity,
                  size_t block_size, size_t* dst_len) {
    tovu_check(src != nullptr && dst != nullptr && dst_len != nullptr);
    tovu_check(dst_capacity > src_len);
    tovu_check(block_size > 0);
    size_t in = 0;
    size_t out = 0;
    while (in < src_len) {
        if (src_len - in < block_size) {
            break;
        }
        Blocks blocks{src + in, block_size, (src_len - in) / block_size};
        size_t r = repeat_count(blocks);
        size_t count;
        size_t data_blocks;
        uint8_t head;
        if (r >= 3) {
            count = r;
            data_blocks = 1;
            head = uint8_t(r);
        } else {
            count = literal_count(blocks);
            data_blocks = count;
            head = uint8_t(0x80u | count);
        }
        size_t run_bytes = 1 + data_blocks * block_size;
        if (out + run_bytes >= dst_capacity) {
            *dst_len = 0;
            return false;
        }
        dst[out] = head;
        memcpy(dst + out + 1, src + in, data_blocks * block_size);
        out += run_bytes;
        in += count * block_size;
    }
    *dst_len = out;
    return true;
}
