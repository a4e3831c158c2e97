/**
 * @file progress_bar_i.h
 * The progress bar's instance (for the module and its tests).
 */
#pragma once

#include "progress_bar.h"

#include "anim_image.h"

struct ProgressBar {
    Widget base;
    AnimImage* bar;
    int32_t prev_offset; /**< pixels of the width the bar image lies left of the trough */
};

#define PROGRESS_BAR_WIDTH 70
#define PROGRESS_BAR_HEIGHT 1
/** The frames played at every update. */
#define PROGRESS_BAR_LAST_FRAME 59
