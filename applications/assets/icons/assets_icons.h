/**
 * @file assets_icons.h
 * Pictures built into the firmware (made at build time from the text pictures of this folder).
 */
#pragma once

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

/** 9 x 9, one bit a pixel: 0 transparent, 1 opaque magenta; a frame with a cross inside. Shown
 *  where an image or animation could not be loaded. */
extern const lv_image_dsc_t I_load_error_9x9;

#ifdef __cplusplus
}
#endif
