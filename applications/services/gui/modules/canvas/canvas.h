/**
 * @file canvas.h
 * The canvas: a widget that draws into a buffer of its own (RGB888, width x height) shown by a
 * library canvas. A caller draws between canvas_draw_begin and canvas_draw_end: pixels and lines
 * go straight into the buffer, rectangles are queued and drawn at the outermost end, which also
 * redraws the canvas on its display. Begin and end pairs nest.
 *
 * All operations are called under the GUI lock; a null canvas halts.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "toolbox/color.h"
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Canvas Canvas;

/** The class "widget-canvas" (base widget_lvgl_class), as large as its buffer. */
extern const lv_obj_class_t canvas_lvgl_class;

/** Creates a canvas of width x height pixels under `parent` (null halts); a width or height
 *  not above 0 halts. Fill and line colour white, line width 1, both opacities full. */
Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height);
void canvas_free(Canvas* canvas);
Widget* canvas_get_base(Canvas* canvas);

/** Opens a drawing (nested calls count). */
void canvas_draw_begin(Canvas* canvas);
/** Closes a drawing; the outermost end draws the queued rectangles and redraws the canvas.
 *  An end without a begin halts. */
void canvas_draw_end(Canvas* canvas);

/** Sets the whole buffer to black (zero); not redrawn until the end. */
void canvas_clear(Canvas* canvas);
void canvas_set_fill_color(Canvas* canvas, Color color);
void canvas_set_line_color(Canvas* canvas, Color color);
/** The border width of rectangles. */
void canvas_set_line_width(Canvas* canvas, int32_t width);
/** Fills the whole canvas with the fill colour. */
void canvas_fill(Canvas* canvas);
/** One pixel at full opacity; a pixel outside the canvas is ignored. */
void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color);
/** A one-pixel line in the line colour from (x1, y1) to (x2, y2), both ends included. */
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
/** A rectangle with a border of the line width in the line colour and, when `fill`, the fill
 *  colour inside; drawn at the outermost end. Called outside a drawing it halts. */
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height,
                      bool fill);

#ifdef __cplusplus
}
#endif
