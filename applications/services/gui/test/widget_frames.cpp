#include "widget_frames.h"

#include "frame_ref.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace widget_test {

uint32_t hex(lv_color_t c) {
    return lv_color_to_u32(c) & 0xFFFFFF;
}

void expect_frame_in(const std::string& ref_dir, const uint8_t* frame, int32_t w, int32_t h,
                     lv_color_format_t cf, const std::string& name) {
    ASSERT_NE(frame, nullptr) << name << ": no frame";
    // <module>/test/ref: the copies go to a folder named after the module
    std::string module =
        std::filesystem::path(ref_dir).parent_path().parent_path().filename().string();
    lvtest::expect_frame_named(frame, w, h, cf, ref_dir, "gui/" + module, name);
}

} // namespace widget_test
