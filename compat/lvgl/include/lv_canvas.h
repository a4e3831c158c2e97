// This project's own implementation of LVGL 9's public API, written from the library's public
// documentation; none of the library's own source is copied.
// Canvases: image objects that show a draw buffer the program writes into, pixel by pixel or by
// drawing rectangles, labels and images into a layer over the buffer.
#include "lvgl.h"
#include "lv_image.h"

#ifndef LV_CANVAS_H
#define LV_CANVAS_H

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t lv_canvas_class;
lv_obj_t* lv_canvas_create(lv_obj_t* parent);
/* Shows buf, w x h pixels of cf with the library's stride (indexed formats: the palette first). */
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf);
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj);
const void* lv_canvas_get_buf(lv_obj_t* obj);
lv_image_dsc_t* lv_canvas_get_image(lv_obj_t* obj);
void lv_canvas_set_palette(lv_obj_t* obj, uint8_t index, lv_color32_t color);
/* Writes one pixel in the buffer's format (indexed: the index is color.blue; A8: the opacity)
   and invalidates the canvas; outside the buffer nothing happens. */
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
/* The same write without invalidating, for many pixels followed by one invalidation. */
void lv_canvas_set_px_no_invalidate(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y);
/* Fills the whole buffer with the colour (indexed: the index color.blue) and opacity. */
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa);
/* A layer over the buffer; what is drawn into it lands in the buffer at lv_canvas_finish_layer,
   which also invalidates the canvas. The layer holds memory only once something is drawn into
   it (draw_task_head not null), so a layer with nothing drawn needs no finishing. */
void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer);
void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t* layer);

#ifdef __cplusplus
}
#endif

#endif
