/*
 * Converts a raw frame to PNG channel order once and uses that form both for saving and for
 * comparing. png_pixels feeds write_png and expect_frame_file; expect_frame_named picks the paths
 * and hands over to those two. Problems surface as GoogleTest failures, not return values, so a
 * caller carries on after a mismatch.
 */
#include "frame_ref.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace lvtest {

namespace {

bool is_rgb(lv_color_format_t cf) {
    return cf == LV_COLOR_FORMAT_RGB888;
}

} // namespace

std::vector<uint8_t> png_pixels(const uint8_t* frame, int32_t w, int32_t h, lv_color_format_t cf) {
    std::vector<uint8_t> px;
    if (cf != LV_COLOR_FORMAT_RGB888 && cf != LV_COLOR_FORMAT_L8) {
        ADD_FAILURE() << "frame of colour format " << int(cf)
                      << ": only RGB888 and L8 become PNG files";
        return px;
    }
    size_t n = size_t(w) * size_t(h);
    if (is_rgb(cf)) {
        // Swaps the outer bytes of each pixel: 10, 20, 30 in the buffer becomes 30, 20, 10.
        px.reserve(n * 3);
        for (size_t i = 0; i < n * 3; i += 3) {
            px.push_back(frame[i + 2]);
            px.push_back(frame[i + 1]);
            px.push_back(frame[i]);
        }
    } else {
        px.assign(frame, frame + n);
    }
    return px;
}

void write_png(const std::string& path, const uint8_t* frame, int32_t w, int32_t h,
               lv_color_format_t cf) {
    std::vector<uint8_t> px = png_pixels(frame, w, h, cf);
    // An unsupported format has already been reported by png_pixels.
    if (px.empty()) {
        return;
    }
    unsigned err =
        lodepng::encode(path, px, unsigned(w), unsigned(h), is_rgb(cf) ? LCT_RGB : LCT_GREY, 8);
    EXPECT_EQ(err, 0u) << path << ": " << lodepng_error_text(err);
}

void expect_frame_file(const uint8_t* frame, int32_t w, int32_t h, lv_color_format_t cf,
                       const std::string& ref_path, const std::string& actual_path) {
    std::vector<uint8_t> px = png_pixels(frame, w, h, cf);
    ASSERT_FALSE(px.empty()) << ref_path;
    const char* update = getenv("DOLV_UPDATE_REFERENCES");
    // Only the exact value "1" rewrites; this returns before decoding, so the reference need not
    // exist yet.
    if (update != nullptr && strcmp(update, "1") == 0) {
        write_png(ref_path, frame, w, h, cf);
        return;
    }
    LodePNGColorType type = is_rgb(cf) ? LCT_RGB : LCT_GREY;
    std::vector<uint8_t> ref;
    unsigned rw = 0, rh = 0;
    // Decoding to the frame's own colour type at 8 bits gives both vectors the same layout.
    unsigned err = lodepng::decode(ref, rw, rh, ref_path, type, 8);
    ASSERT_EQ(err, 0u) << ref_path << ": " << lodepng_error_text(err);
    // Equal sizes here make both vectors equally long, which the search below relies on.
    ASSERT_EQ(rw, unsigned(w)) << ref_path;
    ASSERT_EQ(rh, unsigned(h)) << ref_path;
    if (ref == px) {
        return;
    }
    size_t bpp = is_rgb(cf) ? 3 : 1;
    size_t first = 0;
    // Needs no bounds check, as the vectors are known to differ. In a 72-wide RGB frame, byte 220
    // is pixel 73, so x 1, y 1.
    while (ref[first] == px[first]) {
        first++;
    }
    write_png(actual_path, frame, w, h, cf);
    ADD_FAILURE() << ref_path << ": the frame differs, first at x " << (first / bpp) % size_t(w)
                  << " y " << (first / bpp) / size_t(w) << "; actual frame in " << actual_path;
}

void expect_frame_named(const uint8_t* frame, int32_t w, int32_t h, lv_color_format_t cf,
                        const std::string& ref_dir, const std::string& output_folder,
                        const std::string& name) {
    std::filesystem::path out;
    const char* env = getenv("DOLV_TEST_OUTPUT");
    if (env != nullptr && *env != '\0') {
        out = std::filesystem::path(env) / output_folder;
        std::error_code ec;
        std::filesystem::create_directories(out, ec);
        EXPECT_FALSE(ec) << out << ": " << ec.message();
        // Written before comparing, so the copy exists whether or not the frame matches.
        write_png((out / (name + ".png")).string(), frame, w, h, cf);
    } else {
        out = std::filesystem::path(testing::TempDir());
    }
    // an actual frame of an earlier run that differed would tell of a fault no longer there
    std::filesystem::path actual = out / (name + ".actual.png");
    // Left unread: having no old file to remove is normal.
    std::error_code gone;
    std::filesystem::remove(actual, gone);
    expect_frame_file(frame, w, h, cf, ref_dir + "/" + name + ".png", actual.string());
}

} // namespace lvtest
