// Internals of this project's own implementation of LVGL 9's public API (written from the
// library's public documentation), of our own design.
// The renderer's buffers, shared by the task executors: layers of 32-bit pixels with straight
// alpha, and the parameters of an image task.
#pragma once

#include "lv_private.h"

struct px32 {
    uint8_t b, g, r, a;
};

struct draw_task;

/* Tasks queued for a layer of its own (a canvas layer) instead of the refresh's list. */
struct task_list {
    draw_task* tasks;
    uint32_t count;
    uint32_t cap;
};

struct draw_layer {
    lv_area_t area;
    px32* buf;
    task_list* own_tasks; /* null: the tasks go to the area being refreshed */
};

/* An image to draw: its pixels in their own format, placed at the task's area (the image at
   1:1) and scaled about the pivot (relative to the area's top-left; 256 = 1:1). */
struct lv_image_task_dsc {
    const uint8_t* data;    /* the first row of pixels */
    const uint8_t* palette; /* indexed formats: blue, green, red, alpha a colour */
    uint32_t stride;
    int32_t w;
    int32_t h;
    uint8_t cf;
    bool premultiplied;
    bool antialias;
    int32_t scale_x;
    int32_t scale_y;
    lv_point_t pivot;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
};

/* Puts a colour with coverage alpha onto a layer pixel (straight alpha) with a blend mode. */
void lv_draw_px_blend(px32* d, lv_color_t c, uint32_t alpha, uint8_t mode);
/* Runs on the render thread: the image onto the target within clip. */
void lv_draw_image_execute(draw_layer* target, const lv_area_t* clip, const lv_area_t* area,
                           const lv_image_task_dsc* img, lv_opa_t opa, uint8_t blend_mode);
/* Queues an image task (the image's pixels must outlive the tasks' execution). */
void lv_draw_image_task(lv_layer_t* layer, const lv_image_task_dsc* img, const lv_area_t* area, lv_opa_t opa,
                        uint8_t blend_mode);

/* A canvas layer gets its task list with the first task queued on it (call this just before
   queuing one): false when the layer has no target (a canvas without a buffer). */
bool lv_draw_layer_ready(lv_layer_t* layer);
static inline bool lv_draw_layer_usable(const lv_layer_t* layer) {
    return layer->target != nullptr || layer->canvas != nullptr;
}
/* Layers of their own: tasks queued on them run when lv_draw_layer_execute is called (on the
   render thread, with the GUI thread waiting), onto the buffer the caller has put in `buf`. */
draw_layer* lv_draw_layer_create(int32_t w, int32_t h);
void lv_draw_layer_execute(draw_layer* layer);
void lv_draw_layer_delete(draw_layer* layer);
bool lv_draw_layer_has_tasks(const draw_layer* layer);
