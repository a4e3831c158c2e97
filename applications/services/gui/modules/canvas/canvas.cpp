// The canvas: a widget whose only child is a library canvas over a draw buffer of the widget's,
// with a library layer open between the outermost begin and end.

#include "canvas_i.h"

#include "widget_i.h"

#include "tovu/core/check.h"

#include <stdlib.h>

namespace {

// The cast holds only while base stays the first member of Canvas and the library object the first
// member of Widget.
Canvas* canvas_of(lv_obj_t* obj) { return reinterpret_cast<Canvas*>(obj); }

Canvas* checked(Canvas* canvas) {
    tovu_check(canvas != nullptr);
    return canvas;
}

lv_color_t lv_color_of(Color color) { return lv_color_make(color.red, color.green, color.blue); }

// Runs inside widget_alloc_of_class, before canvas_alloc has made the buffer. It leaves draw_buf
// and draw_nested alone: they start at zero because the library clears a new object's memory.
void canvas_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Canvas* canvas = canvas_of(obj);
    canvas->canvas = lv_canvas_create(obj);
    canvas->fill_color = color_hex_to_rgb(0xFFFFFF);
    canvas->line_color = color_hex_to_rgb(0xFFFFFF);
    canvas->line_width = 1;
    canvas->fill_opacity = LV_OPA_COVER;
    canvas->line_opacity = LV_OPA_COVER;
}

// The library canvas is deleted with the widget, before this runs; only the buffer is left.
void canvas_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Canvas* canvas = canvas_of(obj);
    // Null when the widget goes away before canvas_alloc has stored a buffer.
    if (canvas->draw_buf != nullptr) {
        lv_draw_buf_destroy(canvas->draw_buf);
    }
}

} // namespace

constinit const lv_obj_class_t canvas_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = canvas_lvgl_constructor,
    .destructor_cb = canvas_lvgl_destructor,
    .name = "widget-canvas",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(Canvas),
});

Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height) {
    tovu_check(parent != nullptr);
    // a negative size would wrap into a huge buffer
    tovu_check(width > 0 && height > 0);
    lv_obj_t* obj = widget_alloc_of_class(&canvas_lvgl_class, parent);
    Canvas* canvas = canvas_of(obj);
    // The last argument, a stride of 0, lets the library work out the bytes per row.
    canvas->draw_buf = lv_draw_buf_create(uint32_t(width), uint32_t(height), LV_COLOR_FORMAT_RGB888,
                                          0);
    tovu_check(canvas->draw_buf != nullptr);
    lv_canvas_set_draw_buf(canvas->canvas, canvas->draw_buf);
    return canvas;
}

void canvas_free(Canvas* canvas) { lv_obj_delete(&checked(canvas)->base.base); }

Widget* canvas_get_base(Canvas* canvas) { return &checked(canvas)->base; }

void canvas_draw_begin(Canvas* canvas) {
    checked(canvas);
    if (canvas->draw_nested == 0) {
        // The library's drawing code looks up the display being refreshed, and a drawing can start
        // outside any refresh, so the canvas's own display is named first.
        lv_refr_set_disp_refreshing(lv_obj_get_display(canvas->canvas));
        // Only the outermost begin does this; initialising the layer again would lose rectangles
        // already queued.
        lv_canvas_init_layer(canvas->canvas, &canvas->layer);
    }
    canvas->draw_nested++;
}

void canvas_draw_end(Canvas* canvas) {
    checked(canvas);
    // The counter is unsigned, so an unmatched end would wrap it to a huge depth.
    tovu_check(canvas->draw_nested > 0);
    canvas->draw_nested--;
    if (canvas->draw_nested > 0) {
        return;
    }
    // Finishing the layer also marks the canvas for redraw. With nothing queued, pixels and lines
    // already in the buffer still need that mark.
    if (canvas->layer.draw_task_head != nullptr) {
        lv_canvas_finish_layer(canvas->canvas, &canvas->layer);
    } else {
        lv_obj_invalidate(canvas->canvas);
    }
}

void canvas_clear(Canvas* canvas) {
    // the buffer is the canvas's own, wherever the canvas sits on the display
    lv_draw_buf_clear(checked(canvas)->draw_buf, nullptr);
}

void canvas_set_fill_color(Canvas* canvas, Color color) { checked(canvas)->fill_color = color; }

void canvas_set_line_color(Canvas* canvas, Color color) { checked(canvas)->line_color = color; }

void canvas_set_line_width(Canvas* canvas, int32_t width) { checked(canvas)->line_width = width; }

// Takes effect at once, so a rectangle queued earlier in the same drawing still ends up on top.
void canvas_fill(Canvas* canvas) {
    checked(canvas);
    lv_canvas_fill_bg(canvas->canvas, lv_color_of(canvas->fill_color), canvas->fill_opacity);
}

void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color) {
    checked(canvas);
    if (x < 0 || y < 0 || x >= int32_t(canvas->draw_buf->header.w) ||
        y >= int32_t(canvas->draw_buf->header.h)) {
        return;
    }
    // Marks nothing for redraw, which spares lines a call per pixel; the outermost end does it.
    lv_canvas_set_px_no_invalidate(canvas->canvas, x, y, lv_color_of(color), LV_OPA_COVER);
}

void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    checked(canvas);
    // 64 bits: the differences of two far-apart 32-bit ends do not fit in 32
    int64_t dx = llabs(int64_t(x2) - x1);
    int64_t dy = llabs(int64_t(y2) - y1);
    // With equal ends the step is -1 but never taken: for dx = 0, e2 stays at or below -dy.
    int32_t step_x = x2 > x1 ? 1 : -1;
    int32_t step_y = y2 > y1 ? 1 : -1;
    // From (0, 0) to (3, 1), dx = 3, dy = 1 and error starts at 2. e2 = 4 moves x only, to (1, 0);
    // e2 = 2 moves both, to (2, 1); e2 = 6 moves x, to (3, 1).
    int64_t error = dx - dy;
    int32_t x = x1;
    int32_t y = y1;
    for (;;) {
        canvas_draw_pixel(canvas, x, y, canvas->line_color);
        if (x == x2 && y == y2) {
            break;
        }
        // Taken once, so both tests judge the same error and a step can be diagonal.
        int64_t e2 = 2 * error;
        if (e2 > -dy) {
            error -= dy;
            x += step_x;
        }
        if (e2 < dx) {
            error += dx;
            y += step_y;
        }
    }
}

void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height,
                      bool fill) {
    checked(canvas);
    // The layer is initialised only while a drawing is open.
    tovu_check(canvas->draw_nested > 0);
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.radius = 0;
    // Width and colours are read now, so later setters don't alter a queued rectangle.
    dsc.border_width = canvas->line_width;
    dsc.border_color = lv_color_of(canvas->line_color);
    dsc.border_opa = canvas->line_opacity;
    dsc.border_side = LV_BORDER_SIDE_FULL;
    dsc.bg_opa = fill ? canvas->fill_opacity : lv_opa_t(LV_OPA_TRANSP);
    dsc.bg_color = lv_color_of(canvas->fill_color);
    // Area ends are inclusive: x = 0 with width 6 covers columns 0 to 5.
    const lv_area_t area = {x, y, x + width - 1, y + height - 1};
    lv_draw_rect(&canvas->layer, &dsc, &area);
}
