/**
 * @file overview_label.h
 * The overview label: "WORK" and "REST" above their durations ("25m", "1h", "1:30"), in two
 * columns that light up one after the other, work first, and fade back to grey.
 *
 * The label fills its parent. All operations are called under the GUI lock; a null label halts.
 */
#pragma once

#include <stdint.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OverviewLabel OverviewLabel;

typedef enum __attribute__((packed)) {
    OverviewLabelColumnIdxWork = 0,
    OverviewLabelColumnIdxRest = 1,
    OverviewLabelColumnIdxMax = 2,
} OverviewLabelColumnIdx;

/** The class "widget-overview-label" (base widget_lvgl_class), 100 % x 100 % of the parent. */
extern const lv_obj_class_t overview_label_lvgl_class;

/** Creates the label under `parent` (null halts) and starts its animations. */
OverviewLabel* overview_label_alloc(Widget* parent);
void overview_label_free(OverviewLabel* label);
Widget* overview_label_get_base(OverviewLabel* label);

/** The durations in minutes: below an hour "Nm", whole hours "Nh", else "H:MM". */
void overview_label_set_intervals(OverviewLabel* label, uint32_t work_time_mn,
                                  uint32_t rest_time_mn);

#ifdef __cplusplus
}
#endif
