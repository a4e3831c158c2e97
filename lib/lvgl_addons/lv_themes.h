// The themes of the two displays: each styles the firmware's widget classes and a few of the
// graphics library's classes, for the 72 x 16 colour LED matrix (front) or the 160 x 80 grey
// OLED (back). Set one on its display with lv_display_set_theme; themes are never freed.
#pragma once

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

lv_theme_t* lv_theme_front_alloc(lv_display_t* display);
lv_theme_t* lv_theme_back_alloc(lv_display_t* display);

#ifdef __cplusplus
}
#endif
