// Display reads as PNG images (lodepng), carried in an answer line as base64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dolv::bench {

// An 8-bit grey image (row by row) as a PNG file in base64; false when the encoder fails.
bool encode_grey_png_base64(const std::vector<uint8_t>& grey, unsigned width, unsigned height,
                            std::string& out);

std::string base64_encode(const uint8_t* data, size_t size);

} // namespace dolv::bench
