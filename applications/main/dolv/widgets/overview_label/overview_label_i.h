/**
 * @file overview_label_i.h
 * The overview label's instance (for the module and its tests).
 */
#pragma once

#include "overview_label.h"

typedef struct {
    lv_obj_t* top_label;    /**< "WORK" or "REST" */
    lv_obj_t* bottom_label; /**< the duration */
} OverviewLabelColumn;

struct OverviewLabel {
    Widget base;
    OverviewLabelColumn columns[OverviewLabelColumnIdxMax];
};

/** Each column lights up over 250 ms, 1000 ms after the one before, holds 750 ms and fades
 *  back over 250 ms. */
#define OVERVIEW_LABEL_FADE_MS 250
#define OVERVIEW_LABEL_STAGGER_MS 1000
#define OVERVIEW_LABEL_HOLD_MS 750
#define OVERVIEW_LABEL_GREY 0x3F444D
