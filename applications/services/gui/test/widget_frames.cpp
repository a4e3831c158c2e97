#include "widget_frames.h"

#include "frame_ref.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace widget_test {

uint32_t hex(lv_color_t c) {
    return lv_color_to_u32(c) & 0xFFFFFF;
}

void expect_frame_in(const std::string& ref_dir, const uint8_t* frame, int32_t w, int32_t h,
                     lv_color_format_t cf, const std::string& name) {
    ASSERT_NE(frame, nullptr) << name << ": no frame";
    // <module>/test/ref: the copies go to a folder named after the module
    std::filesystem::path module =
        std::filesystem::path(ref_dir).parent_path().parent_path().filename();
    std::filesystem::path out;
    const char* env = std::getenv("DOLV_TEST_OUTPUT");
    if (env != nullptr && *env != '\0') {
        out = std::filesystem::path(env) / "gui" / module;
        std::error_code ec;
        std::filesystem::create_directories(out, ec);
        EXPECT_FALSE(ec) << out << ": " << ec.message();
        lvtest::write_png((out / (name + ".png")).string(), frame, w, h, cf);
    } else {
        out = std::filesystem::path(testing::TempDir());
    }
    // an actual frame of an earlier run that differed would tell of a fault no longer there
    std::filesystem::path actual = out / (name + ".actual.png");
    std::error_code gone;
    std::filesystem::remove(actual, gone);
    lvtest::expect_frame_file(frame, w, h, cf, ref_dir + "/" + name + ".png", actual.string());
}

} // namespace widget_test
