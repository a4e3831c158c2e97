/**
 * @file canvas_i.h
 * The canvas's instance (for the module and its tests).
 */
#pragma once

#include "canvas.h"

struct Canvas {
    Widget base;
    lv_obj_t* canvas;        /**< the library canvas, showing draw_buf */
    lv_draw_buf_t* draw_buf; /**< width x height, RGB888 */
    Color fill_color;
    Color line_color;
    int32_t line_width;
    uint8_t fill_opacity;
    uint8_t line_opacity;
    lv_layer_t layer;     /**< where rectangles wait between begin and end */
    uint32_t draw_nested; /**< open begin calls */
};
