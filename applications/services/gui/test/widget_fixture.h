// The common set-up of the widget modules' tests on the emulated core: the graphics library on
// the device's two displays (lvtest::start), each with the firmware's theme, the displays' root
// widgets, colours as 0xRRGGBB, and screenshots against the module's reference pictures.
#pragma once

#include "widget_frames.h"

#include "lvgl_test.h"
#include "widget.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace widget_test {

struct Displays {
    lvtest::Display front; // 72 x 16 RGB888, the default display
    lvtest::Display back;  // 160 x 80 L8
};

// Starts the library afresh on both displays, each with the firmware's theme.
Displays* start();
// The same without themes: the library's own look, for what a module sets by itself.
Displays* start_unthemed();

// The display's active screen as the root widget of its tree.
Widget* root(const lvtest::Display& d);

// Marks the whole screen of the display for redrawing and draws it now, laid out first.
void redraw(lvtest::Display& d);

// The display's last frame against <ref_dir>/<name>.png (see widget_frames.h).
void expect_frame_in(const std::string& ref_dir, const lvtest::Display& d, const std::string& name);

// One picture of a table of screenshots: `show` puts widgets on the display's root widget; the
// picture is taken on the front display as "front_<name>" and on the back one as "back_<name>",
// or on one of them only.
struct Screenshot {
    const char* name;
    void (*show)(Widget* root, const lvtest::Display& d);
    bool front = true;
    bool back = true;
};

// Shows each case on an empty screen of each of its displays, compares the picture with
// <ref_dir>/<display>_<name>.png and empties the screen again (deleting the widgets).
void expect_screenshots_in(const std::string& ref_dir, Displays* d,
                           std::initializer_list<Screenshot> shots);

#ifdef GUI_WIDGET_TEST_REF_DIR
// Redraws the display and compares its frame with the module's own reference picture.
inline void expect_screenshot(lvtest::Display& d, const std::string& name) {
    redraw(d);
    expect_frame_in(GUI_WIDGET_TEST_REF_DIR, d, name);
}

// A table of screenshots against the module's own reference pictures.
inline void expect_screenshots(Displays* d, std::initializer_list<Screenshot> shots) {
    expect_screenshots_in(GUI_WIDGET_TEST_REF_DIR, d, shots);
}
#endif

} // namespace widget_test
