// Helpers of the graphics library's tests: the library started on the emulated core with the
// runtime's OS layer, the two displays of the device (72 x 16 RGB888 and 160 x 80 L8) in direct
// mode, frames captured at flush, and whole frames compared with reference PNG files.
#pragma once

#include "frame_ref.h"
#include "lvgl.h"
#include "lvgl_addons/fonts.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lvtest {

// A display of the device's kind with its one direct-mode buffer; every flush copies the whole
// frame into `frame` and counts it.
struct Display {
    lv_display_t* disp = nullptr;
    uint8_t* buf = nullptr;
    int32_t w = 0;
    int32_t h = 0;
    lv_color_format_t cf = LV_COLOR_FORMAT_UNKNOWN;
    std::vector<uint8_t> frame;
    int flushes = 0;
    std::vector<uint32_t> flush_ticks;  // lv_tick_get() at each frame
    std::vector<lv_area_t> areas;  // areas of the last refresh's flushes

    lv_obj_t* screen() const { return lv_display_get_screen_active(disp); }
    // Lays out and draws what was invalidated now, as the refresh timer would.
    void refresh();
};

// The time the library sees: lv_tick_get returns this (virtual, moved only by the tests).
extern uint32_t now_ms;

// lv_init with the tick on now_ms; then the front (72 x 16 RGB888, created first, so default)
// and back (160 x 80 L8) displays.
void start(Display* front, Display* back);
Display make_display(int32_t w, int32_t h, lv_color_format_t cf);

// The frame as PNG pixels: RGB for RGB888 (the buffer holds blue, green, red), grey for L8.
// Compares with test/ref/<name>.png; DOLV_UPDATE_REFERENCES=1 writes the reference instead.
// On a difference the actual frame is written next to the test's output and named in the
// failure, with the first differing pixel.
void expect_frame(const Display& d, const std::string& name);

// A simple theme that adds the given style to the main part of every plain object and screen.
lv_theme_t* theme_with(lv_display_t* disp, const lv_style_t* style);

} // namespace lvtest
