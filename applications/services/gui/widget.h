/**
 * @file widget.h
 * The base of every screen element: a graphics-library object of the class widget_lvgl_class
 * with an optional input feed.
 *
 * The GUI service offers each key event to the widgets on a layer (widget_input); a widget that
 * is visible gives it to its own feed first, then to each of its widget children, and finally to
 * the default scrolling rule. Widget modules derive their classes from widget_lvgl_class and put
 * the Widget first in their instance, so any of them can be handed around as a Widget.
 *
 * Every operation is called under the GUI lock; all but widget_set_input_feed_callback and
 * widget_input halt on a null widget.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "input.h"
#include "lvgl.h"
#include "toolbox/color.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Widget Widget;

/** A widget's own key handling: returns true when it consumed the event. */
typedef bool (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

struct Widget {
    lv_obj_t base; /**< the library object: a Widget is also an lv_obj_t */
    WidgetInputFeedCallback input_feed_callback;
};

/** Same values as the library's alignments. */
typedef enum __attribute__((packed)) {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMax = 10,
} Align;

/** Same values as the library's scrollbar modes. */
typedef enum __attribute__((packed)) {
    WidgetScrollBarModeOff = 0,
    WidgetScrollBarModeOn = 1,
    WidgetScrollBarModeActive = 2,
    WidgetScrollBarModeAuto = 3,
    WidgetScrollBarModeCount = 4,
} WidgetScrollBarMode;

/** Same values as the library's blend modes. */
typedef enum __attribute__((packed)) {
    WidgetBlendModeNormal = 0,
    WidgetBlendModeAdditive = 1,
    WidgetBlendModeSubtractive = 2,
    WidgetBlendModeMultiply = 3,
    WidgetBlendModeDifference = 4,
    WidgetBlendModesCount = 5,
} WidgetBlendMode;

/** The class "widget": plain object base, scrollbar off, 100 % x 100 % of the parent. */
extern const lv_obj_class_t widget_lvgl_class;

/** Creates a widget under `parent` (a layer root or any widget; null halts), styled by the
 *  display's theme. */
Widget* widget_alloc(Widget* parent);
/** Deletes the widget and all its children (their destructors run). */
void widget_free(Widget* widget);

void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(Widget* widget);
/** Keeps the widget out of (true) or in (false) its parent's flex layout. */
void widget_set_ignore_layout(Widget* widget, bool ignore);

/** Library coordinates: pixels, LV_PCT() or LV_SIZE_CONTENT. */
void widget_set_width(Widget* widget, int32_t width);
void widget_set_height(Widget* widget, int32_t height);
void widget_set_size(Widget* widget, int32_t width, int32_t height);
/** The current size in pixels. */
int32_t widget_get_width(Widget* widget);
int32_t widget_get_height(Widget* widget);

/** Position relative to the alignment point. */
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
void widget_set_pos_y(Widget* widget, int32_t y);
/** A value above AlignCenter halts. */
void widget_set_align(Widget* widget, Align align);
/** A value above WidgetScrollBarModeAuto halts. */
void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode);

/** Background colour and opacity (0.0 to 1.0, times 255 truncated) of the main part. */
void widget_set_background_color(Widget* widget, Color color, float opacity);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
/** A value above WidgetBlendModeDifference halts. */
void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode);

/** Stores the widget's input feed; null removes it. */
void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback);

/** The path of a key event into the widget's tree; returns true when it was consumed. */
bool widget_input(Widget* widget, const InputEvent* event);

/** The default scrolling rule: with the scrollbar on, a Short Up or Down scrolls the content by
 *  an eighth of the display's height (bounded) and is consumed. */
bool widget_input_feed_default(Widget* widget, const InputEvent* event);

#ifdef __cplusplus
}
#endif
