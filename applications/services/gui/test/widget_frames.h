// What the widget modules' tests need of the graphics library alone, also in tests of the whole
// firmware: colours as 0xRRGGBB, and screenshots. A frame of one of the two displays (72 x 16
// RGB888 front, 160 x 80 L8 back) compared with the module's reference picture test/ref/<name>.png
// and copied to $DOLV_TEST_OUTPUT/gui/<module>/<name>.png for people to look at.
//
// A test target gets its module's reference folder with gui_widget_test_references(<target>);
// DOLV_UPDATE_REFERENCES=1 writes the references instead of comparing. On a difference the
// actual frame is written beside the copy as <name>.actual.png and named in the failure.
#pragma once

#include "lvgl.h"

#include <cstdint>
#include <string>

namespace widget_test {

// The colour as 0xRRGGBB.
uint32_t hex(lv_color_t c);

// The frame of w x h pixels in the display's format, against <ref_dir>/<name>.png.
void expect_frame_in(const std::string& ref_dir, const uint8_t* frame, int32_t w, int32_t h,
                     lv_color_format_t cf, const std::string& name);

#ifdef GUI_WIDGET_TEST_REF_DIR
// The frame against the module's own reference picture.
inline void expect_frame(const uint8_t* frame, int32_t w, int32_t h, lv_color_format_t cf,
                         const std::string& name) {
    expect_frame_in(GUI_WIDGET_TEST_REF_DIR, frame, w, h, cf, name);
}
#endif

} // namespace widget_test
