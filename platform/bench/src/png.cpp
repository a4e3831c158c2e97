/*
 * Encodes a grey image as a PNG in memory and hands those bytes to the base64 step, writing the
 * output string only after the size check and the encoding have passed.
 */
#include "png.h"

#include <lodepng.h>

namespace dolv::bench {

std::string base64_encode(const uint8_t* data, size_t size) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit digits. Bytes missing at the end count as
        // zero and their digits become '=': the single byte 0x4D gives "TQ==".
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < size) {
            v |= uint32_t(data[i + 1]) << 8;
        }
        if (i + 2 < size) {
            v |= data[i + 2];
        }
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < size ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < size ? kDigits[v & 63] : '=';
    }
    return out;
}

bool encode_grey_png_base64(const std::vector<uint8_t>& grey, unsigned width, unsigned height,
                            std::string& out) {
    // Widened to size_t before multiplying, so the product is not cut to unsigned.
    if (grey.size() != size_t(width) * height) {
        return false;
    }
    // Always 8-bit grey (no conversion to a smaller format), so that images compare as they are.
    lodepng::State state;
    state.info_raw.colortype = LCT_GREY;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = LCT_GREY;
    state.info_png.color.bitdepth = 8;
    state.encoder.auto_convert = 0;
    std::vector<unsigned char> png;
    if (lodepng::encode(png, grey, width, height, state) != 0) {
        return false;
    }
    out = base64_encode(png.data(), png.size());
    return true;
}

} // namespace dolv::bench
