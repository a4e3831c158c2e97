/**
 * @file slider_view_i.h
 * The slider view's instance (for the module and its tests).
 */
#pragma once

#include "slider_view.h"

#include <stddef.h>

typedef struct {
    int32_t level;
    lv_obj_t* image;
} LevelImage;

struct SliderView {
    Widget base;
    lv_obj_t* bar;
    lv_obj_t* left_arrow_label;
    lv_obj_t* value_label;
    lv_obj_t* right_arrow_label;
    lv_obj_t* active_image; /**< the level image shown, or null */
    LevelImage* level_images; /**< in the order added, on the runtime heap */
    size_t level_image_count;
    char* suffix; /**< owned copy, or null */
    int32_t min_value;
    int32_t max_value;
    int32_t step;
    int32_t value;
    SliderViewCallback callback;
    void* context;
};
