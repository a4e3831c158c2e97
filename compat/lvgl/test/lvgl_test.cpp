/*
 * Runs the library on a virtual clock and captures what it draws. start comes first, since it
 * initialises the library and installs the tick; refresh then draws at once, and flush_cb copies
 * the buffer into the Display's frame, which expect_frame compares with a reference image.
 * flush_cb finds its Display through the display's user data.
 */
#include "lvgl_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tovu/core/check.h"

// The library stops on a broken contract (an allocation that fails, an unsupported buffer set-up)
// through the C library's abort, which is the firmware's own in its build: it halts as the
// firmware's does.
extern "C" void dolv_fw_abort(void) {
    tovu_crash("AbortHandler");
}

#ifndef LVGL_TEST_REF_DIR
#error "LVGL_TEST_REF_DIR must name the folder of the reference images"
#endif

namespace lvtest {

uint32_t now_ms = 0;

namespace {

uint32_t tick() { return now_ms; }

void flush_cb(lv_display_t* disp, const lv_area_t* area, uint8_t* px) {
    Display* d = static_cast<Display*>(lv_display_get_user_data(disp));
    EXPECT_EQ(px, d->buf);
    d->areas.push_back(*area);
    // One refresh may flush several areas, so the copy waits for the last, when the buffer holds
    // the complete picture: 72 * 16 * 3 = 3456 bytes for the front display.
    if (lv_display_flush_is_last(disp)) {
        d->frame.assign(px, px + d->w * d->h * lv_color_format_get_size(d->cf));
        d->flushes++;
        d->flush_ticks.push_back(lv_tick_get());
    }
    lv_display_flush_ready(disp);
}

// Shared by all themes from theme_with: a later call changes the style that apply_cb adds for
// earlier ones too.
const lv_style_t* theme_style;

void apply_cb(lv_theme_t*, lv_obj_t* obj) {
    // Exact class match, so widgets of derived classes get no style.
    if (lv_obj_get_class(obj) == &lv_obj_class) {
        lv_obj_add_style(obj, theme_style, 0);
    }
}

} // namespace

void Display::refresh() {
    areas.clear();
    lv_refr_now(disp);
}

Display make_display(int32_t w, int32_t h, lv_color_format_t cf) {
    Display d;
    d.w = w;
    d.h = h;
    d.cf = cf;
    uint32_t size = uint32_t(w * h) * lv_color_format_get_size(cf);
    d.buf = static_cast<uint8_t*>(lv_malloc_zeroed(size));
    d.disp = lv_display_create(w, h);
    lv_display_set_color_format(d.disp, cf);
    lv_display_set_buffers(d.disp, d.buf, nullptr, size, LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(d.disp, flush_cb);
    return d;
}

void start(Display* front, Display* back) {
    lv_init();
    now_ms = 0;
    lv_tick_set_cb(tick);
    if (front != nullptr) {
        *front = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        // Set here because make_display returns by value; the caller's Display must stay at this
        // address while flushes can happen.
        lv_display_set_user_data(front->disp, front);
    }
    if (back != nullptr) {
        *back = make_display(160, 80, LV_COLOR_FORMAT_L8);
        lv_display_set_user_data(back->disp, back);
    }
}

lv_theme_t* theme_with(lv_display_t* disp, const lv_style_t* style) {
    static lv_theme_t th;
    memset(&th, 0, sizeof th);
    th.disp = disp;
    th.apply_cb = apply_cb;
    th.font_normal = &lv_font_tiny5_8;
    theme_style = style;
    return &th;
}

void expect_frame(const Display& d, const std::string& name) {
    // Stops before the comparison if nothing was flushed, as frame is then empty.
    ASSERT_EQ(d.frame.size(), size_t(d.w * d.h * lv_color_format_get_size(d.cf))) << name << ": no frame";
    expect_frame_file(d.frame.data(), d.w, d.h, d.cf,
                      std::string(LVGL_TEST_REF_DIR) + "/" + name + ".png",
                      testing::TempDir() + name + ".actual.png");
}

} // namespace lvtest
