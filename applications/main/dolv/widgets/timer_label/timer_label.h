/**
 * @file timer_label.h
 * The timer label: the time left above "LEFT". Below an hour it reads minutes and seconds
 * ("MM:SS"); from an hour hours and minutes ("H:MM") with the seconds small beside them, in a
 * condensed font from 10 hours. At 0 it blinks three times.
 *
 * The label is as large as its content. All operations are called under the GUI lock; a null
 * label halts.
 */
#pragma once

#include <stdint.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimerLabel TimerLabel;

/** The class "widget-timer-label" (base widget_lvgl_class), as large as its content. */
extern const lv_obj_class_t timer_label_lvgl_class;

/** Creates the label under `parent` (null halts), showing no time yet. */
TimerLabel* timer_label_alloc(Widget* parent);
void timer_label_free(TimerLabel* label);
Widget* timer_label_get_base(TimerLabel* label);

void timer_label_set_time(TimerLabel* label, uint32_t seconds);

#ifdef __cplusplus
}
#endif
