/*
 * Brings the graphics library up on a pair of displays, lets a test put widgets on a screen, then
 * draws that screen and compares the frame with a stored picture. Both start functions hand out
 * the same static pair, so a second start reuses those objects and pointers from an earlier start
 * see the new state.
 */
#include "widget_fixture.h"

#include "lvgl_addons/lv_themes.h"

#include <gtest/gtest.h>

namespace widget_test {

Displays* start_unthemed() {
    static Displays d;
    lvtest::start(&d.front, &d.back);
    return &d;
}

Displays* start() {
    Displays* d = start_unthemed();
    lv_display_set_theme(d->front.disp, lv_theme_front_alloc(d->front.disp));
    lv_display_set_theme(d->back.disp, lv_theme_back_alloc(d->back.disp));
    return d;
}

Widget* root(const lvtest::Display& d) {
    return reinterpret_cast<Widget*>(d.screen());
}

void redraw(lvtest::Display& d) {
    lv_obj_update_layout(d.screen());
    lv_obj_invalidate(d.screen());
    d.refresh();
}

void expect_frame_in(const std::string& ref_dir, const lvtest::Display& d,
                     const std::string& name) {
    // The raw pointer passed on below carries no length, so the byte count is checked first: 72 x
    // 16 x 3 = 3456 on the front display.
    ASSERT_EQ(d.frame.size(), size_t(d.w * d.h) * lv_color_format_get_size(d.cf))
        << name << ": no frame";
    expect_frame_in(ref_dir, d.frame.data(), d.w, d.h, d.cf, name);
}

void expect_screenshots_in(const std::string& ref_dir, Displays* d,
                           std::initializer_list<Screenshot> shots) {
    for (const Screenshot& shot : shots) {
        for (lvtest::Display* display : {&d->front, &d->back}) {
            bool front = display == &d->front;
            if (!(front ? shot.front : shot.back)) {
                continue;
            }
            std::string name = std::string(front ? "front_" : "back_") + shot.name;
            SCOPED_TRACE(name);
            ASSERT_EQ(lv_obj_get_child_count(display->screen()), 0u)
                << name << ": the screen is not empty";
            shot.show(root(*display), *display);
            redraw(*display);
            expect_frame_in(ref_dir, *display, name);
            // Without this the next shot on the same display would fail the empty-screen check
            // above.
            lv_obj_clean(display->screen());
        }
    }
}

} // namespace widget_test
