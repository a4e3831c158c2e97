// Internals of this project's own implementation of LVGL 9's public API (written from the
// library's public documentation), of our own design.
// Images decoded for drawing, shared by the image and canvas classes and the draw functions.
#pragma once

#include "lv_draw_private.h"

/* A source ready to draw: the pixels in their own format. Descriptors in memory are used in
   place (the caller keeps them alive); files and PNG data are decoded into memory owned here. */
struct lv_image_decoded {
    lv_image_header_t header;
    const uint8_t* data;    /* the first row of pixels */
    const uint8_t* palette; /* indexed formats */
    uint8_t* owned;         /* lv_malloc'd memory that holds them, or null */
};

/* Decodes a path or a descriptor; on failure logs a warning, returns LV_RESULT_INVALID and
   leaves `out` empty. */
lv_result_t lv_image_decode(const void* src, lv_image_decoded* out);
void lv_image_decoded_free(lv_image_decoded* d);
/* The image task's pixel fields from a decoded image (the transform fields are left alone). */
void lv_image_task_set_pixels(lv_image_task_dsc* t, const lv_image_decoded* d);
/* Bytes that w x h pixels of cf take with the given stride, the palette included; 0 when
   beyond 32 bits. */
uint64_t lv_image_data_size(lv_color_format_t cf, uint32_t stride, uint32_t h);
