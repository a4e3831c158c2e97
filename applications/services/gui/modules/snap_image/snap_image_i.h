/**
 * @file snap_image_i.h
 * The snap image's instance (for the module and its tests).
 */
#pragma once

#include "snap_image.h"

struct SnapImage {
    Widget base;
    lv_obj_t* canvas;     /**< the library canvas, showing canvas_buf */
    uint8_t* canvas_buf;  /**< one frame of the display */
    uint8_t effect_strength[SnapImageEffectMax]; /**< 0: off */
};

/** One pass of the box blur over an RGB888 buffer of w x h pixels, rows of `stride` bytes. */
void snap_image_box_blur_3x3(uint8_t* buf, int32_t w, int32_t h, uint32_t stride);
