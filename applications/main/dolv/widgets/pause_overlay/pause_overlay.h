/**
 * @file pause_overlay.h
 * The pause overlay of the running timer: shown, it freezes a blurred and dimmed copy of the
 * front picture, slides in a blinking pause sign with "PAUSED" and plays a flash over it;
 * hidden, it fades out in 200 ms.
 *
 * The overlay fills its parent and starts hidden. All operations are called under the GUI lock;
 * a null overlay halts.
 */
#pragma once

#include <stdbool.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PAUSE_OVERLAY_IMAGE_PATH "/ext/apps_assets/dolv/images/pause_5x5.bin"
#define PAUSE_OVERLAY_MASK_PATH "/ext/apps_assets/dolv/animations/transition_pause_72x16.anim"

typedef struct PauseOverlay PauseOverlay;

/** The class "widget-pause-overlay" (base widget_lvgl_class), 100 % x 100 % of the parent. */
extern const lv_obj_class_t pause_overlay_lvgl_class;

/** Creates the hidden overlay under `parent` (null halts). */
PauseOverlay* pause_overlay_alloc(Widget* parent);
void pause_overlay_free(PauseOverlay* overlay);
Widget* pause_overlay_get_base(PauseOverlay* overlay);

/** Shows the overlay over the current front picture, or fades it out. */
void pause_overlay_show(PauseOverlay* overlay, bool show);

#ifdef __cplusplus
}
#endif
