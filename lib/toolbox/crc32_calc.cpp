/*
 * Folds each byte into the CRC as two table lookups, low nibble first, with the table built at
 * compile time.
 */
#include "crc32_calc.h"

#include "tovu/core/check.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

struct NibbleTable {
    uint32_t entry[16];
    constexpr NibbleTable() : entry() {
        for (uint32_t i = 0; i < 16; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 4; ++k) {
                c = (c & 1u) ? (c >> 1) ^ kPolynomial : c >> 1;
            }
            entry[i] = c;
        }
    }
};

constexpr NibbleTable kTable;

} // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t length) {
    tovu_check(buffer != nullptr || length == 0);
    const auto* p = static_cast<const uint8_t*>(buffer);
    // Undoes the complement of the previous result, so chained calls equal one call over the
    // joined buffers; a start of 0 becomes 0xFFFFFFFF.
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) {
        crc = kTable.entry[(crc ^ p[i]) & 0x0Fu] ^ (crc >> 4);
        crc = kTable.entry[(crc ^ (p[i] >> 4)) & 0x0Fu] ^ (crc >> 4);
    }
    return ~crc;
}
