/**
 * @file image_i.h
 * The image's instance (for the module and its tests).
 */
#pragma once

#include "image.h"

struct Image {
    Widget base;
    lv_obj_t* image; /**< the library image */
};
