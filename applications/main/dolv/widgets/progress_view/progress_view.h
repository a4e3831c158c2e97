/**
 * @file progress_view.h
 * The progress view, the cycles screen: "DONE", a tick and "done/total" above a bar of the
 * cycles. The done part grows to its new end; unless every cycle is done, the next cycle's part
 * blinks.
 *
 * The view fills its parent. All operations are called under the GUI lock; a null view halts.
 */
#pragma once

#include <stdint.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PROGRESS_VIEW_TICK_IMAGE_PATH "/ext/apps_assets/dolv/images/tick_red_6x5.bin"

typedef struct ProgressView ProgressView;

/** The class "widget-progress-view" (base widget_lvgl_class), 100 % x 100 % of the parent. */
extern const lv_obj_class_t progress_view_lvgl_class;

/** Creates the view under `parent` (null halts). */
ProgressView* progress_view_alloc(Widget* parent);
void progress_view_free(ProgressView* view);
Widget* progress_view_get_base(ProgressView* view);

/** Shows `done` of `total` cycles; more done than the total shows the total. */
void progress_view_set_progress(ProgressView* view, uint32_t done, uint32_t total);

#ifdef __cplusplus
}
#endif
