// Internals of this project's own implementation of LVGL 9's public API (written from the
// library's public documentation), of our own design.
// The image object's record, which the canvas class extends.
#pragma once

#include "lv_image_private.h"

struct lv_image_t {
    lv_obj_t obj;
    const void* src;   /* as given; for files our own copy of the path */
    lv_image_decoded dec;
    lv_point_t offset;
    int32_t rotation;
    int32_t scale_x;
    int32_t scale_y;
    lv_point_t pivot; /* pixels or LV_PCT of the image's size */
    uint8_t src_type;
    uint8_t align;
    uint8_t antialias : 1;
};

/* The source changed in place (a canvas's buffer): size and redraw. */
void lv_image_src_changed(lv_obj_t* obj);
