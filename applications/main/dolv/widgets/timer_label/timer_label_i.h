/**
 * @file timer_label_i.h
 * The timer label's instance (for the module and its tests).
 */
#pragma once

#include "timer_label.h"

struct TimerLabel {
    Widget base;
    lv_obj_t* top_layout;    /**< the row of the main and the seconds label */
    lv_obj_t* main_label;    /**< "MM:SS" or "H:MM" */
    lv_obj_t* seconds_label; /**< "SS" from an hour, else hidden */
    lv_obj_t* bottom_label;  /**< "LEFT" */
};

/** The blink at 0: each way in ms, after a delay, three times. */
#define TIMER_LABEL_BLINK_MS 166
#define TIMER_LABEL_BLINK_DELAY_MS 500
#define TIMER_LABEL_BLINK_COUNT 3
