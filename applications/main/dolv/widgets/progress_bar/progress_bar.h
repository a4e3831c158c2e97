/**
 * @file progress_bar.h
 * The progress bar: a 70 x 1 trough with an animated bar image that slides in from the left as
 * the fraction grows; every update plays the bar's 60 frames once.
 *
 * All operations are called under the GUI lock; a null bar halts.
 */
#pragma once

#include "toolbox/color.h"
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressBar ProgressBar;

typedef struct {
    const char* file_path; /**< the bar's ".anim" file, 71 x 1 with at least 60 frames */
    Color trough_color;
} ProgressBarPreset;

/** The class "widget-progress-bar" (base widget_lvgl_class), 70 x 1 pixels. */
extern const lv_obj_class_t progress_bar_lvgl_class;

/** Creates an empty bar under `parent` (null halts). */
ProgressBar* progress_bar_alloc(Widget* parent);
void progress_bar_free(ProgressBar* bar);
Widget* progress_bar_get_base(ProgressBar* bar);

/** Loads the bar's file (stopped) and sets the trough colour; a null preset or path halts. */
void progress_bar_set_preset(ProgressBar* bar, const ProgressBarPreset* preset);
/** Shows the fraction of the bar's width (cut into 0 to 1; not a number counts as 0) and plays
 *  the bar's frames once. */
void progress_bar_set_value(ProgressBar* bar, float fraction);

#ifdef __cplusplus
}
#endif
