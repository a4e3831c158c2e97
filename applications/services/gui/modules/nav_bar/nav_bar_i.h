/**
 * @file nav_bar_i.h
 * The navigation bar's instance (for the module and its tests).
 */
#pragma once

#include "nav_bar.h"
#include "tovu/core/tovu_string.h"

#include <stddef.h>

/** The locations, oldest first: a growable array of owned strings. */
typedef struct {
    TovuString** items;
    size_t count;
    size_t capacity;
} LocationStack_t;

struct NavBar {
    Widget base;
    lv_obj_t* header_image;      /**< a library image, hidden without a header image */
    lv_obj_t* header_label;      /**< a library label, hidden without a header text */
    lv_obj_t* breadcrumbs_label; /**< a library label with recolour markup, hidden while empty */
    LocationStack_t locations;
};
