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

Widget* root(const lvtest::Display& d) { return reinterpret_cast<Widget*>(d.screen()); }

void redraw(lvtest::Display& d) {
    lv_obj_update_layout(d.screen());
    lv_obj_invalidate(d.screen());
    d.refresh();
}

void expect_frame_in(const std::string& ref_dir, const lvtest::Display& d, const std::string& name) {
    ASSERT_EQ(d.frame.size(), size_t(d.w * d.h) * lv_color_format_get_size(d.cf)) << name << ": no frame";
    expect_frame_in(ref_dir, d.frame.data(), d.w, d.h, d.cf, name);
}

} // namespace widget_test
