// A heatshrink encoder of the tests' own: greedy LZSS over the whole input, written from the
// format (see heatshrink_decoder.h). It makes the compressed archives the firmware's decoder
// reads; its output is checked against an independent decoder (the npm package heatshrink-ts).
#pragma once

#include <cstdint>
#include <vector>

namespace heatshrink_test {

std::vector<uint8_t> encode(const std::vector<uint8_t>& input, unsigned window_bits,
                            unsigned lookahead_bits);

} // namespace heatshrink_test
