/**
 * @file progress_view_i.h
 * The progress view's instance (for the module and its tests).
 */
#pragma once

#include "progress_view.h"

struct ProgressView {
    Widget base;
    lv_obj_t* progress_label; /**< "done/total" */
    lv_obj_t* done_bar;       /**< the cycles done */
    lv_obj_t* next_bar;       /**< the next cycle, blinking */
    lv_obj_t* slider;         /**< the one-pixel line between them */
};

#define PROGRESS_VIEW_GROW_MS 500
#define PROGRESS_VIEW_GROW_DELAY_MS 500
#define PROGRESS_VIEW_BLINK_MS 1000
#define PROGRESS_VIEW_BLINK_DELAY_MS 700
/** The next bar's blink, from dark to its own colour. */
#define PROGRESS_VIEW_FILLER_COLOR 0x333333
#define PROGRESS_VIEW_NEXT_COLOR 0x6F6F6F
