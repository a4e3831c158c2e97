// Whole frames of the device's two displays (72 x 16 RGB888 and 160 x 80 L8) as PNG files, and
// compared with reference PNG files. Needs only the library's types: tests of the whole firmware
// use it as well as those of the library alone.
#pragma once

#include "lvgl.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lvtest {

// The frame of w x h pixels in the display's format as PNG pixels: RGB for RGB888 (the buffer
// holds blue, green, red), grey for L8. Other formats are a failure (empty result).
std::vector<uint8_t> png_pixels(const uint8_t* frame, int32_t w, int32_t h, lv_color_format_t cf);

// Writes the frame to `path` as a PNG file; a failure names the path if it cannot.
void write_png(const std::string& path, const uint8_t* frame, int32_t w, int32_t h,
               lv_color_format_t cf);

// Compares the frame with the PNG file `ref_path`; DOLV_UPDATE_REFERENCES=1 writes the reference
// instead. On a difference the frame is written to `actual_path`, which the failure names with
// the first differing pixel.
void expect_frame_file(const uint8_t* frame, int32_t w, int32_t h, lv_color_format_t cf,
                       const std::string& ref_path, const std::string& actual_path);

// Compares the frame with <ref_dir>/<name>.png as above and copies it to
// $DOLV_TEST_OUTPUT/<output_folder>/<name>.png for people to look at. A differing frame is written
// beside the copy as <name>.actual.png (in the test's temporary folder without DOLV_TEST_OUTPUT);
// an actual frame of an earlier run is removed first.
void expect_frame_named(const uint8_t* frame, int32_t w, int32_t h, lv_color_format_t cf,
                        const std::string& ref_dir, const std::string& output_folder,
                        const std::string& name);

} // namespace lvtest
