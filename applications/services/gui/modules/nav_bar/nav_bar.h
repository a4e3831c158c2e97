/**
 * @file nav_bar.h
 * The navigation bar: a row with an optional header image, an optional header text and the
 * breadcrumb trail of the locations pushed so far, oldest first, the last one in white. It takes
 * no key events.
 *
 * Every operation is called under the GUI lock and halts on a null bar.
 */
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NavBar NavBar;

/** The class "widget-nav-bar" (base widget_lvgl_class), 100 % wide, as high as its content. */
extern const lv_obj_class_t nav_bar_lvgl_class;

/** Creates a bar with no header and no locations under `parent` (null halts). */
NavBar* nav_bar_alloc(Widget* parent);
/** Deletes the bar and frees its locations. */
void nav_bar_free(NavBar* nav_bar);
Widget* nav_bar_get_base(NavBar* nav_bar);

/** Shows the image at `path`; null hides the image. */
void nav_bar_set_header_image(NavBar* nav_bar, const char* path);
/** Shows a copy of `text`; null hides the header text. */
void nav_bar_set_header_text(NavBar* nav_bar, const char* text);

/** Appends a copy of `name` (required) to the trail. */
void nav_bar_push_location(NavBar* nav_bar, const char* name);
/** Removes the last location; with none left this halts. */
void nav_bar_pop_location(NavBar* nav_bar);

#ifdef __cplusplus
}
#endif
