/**
 * @file snap_image.h
 * The snap image: a widget as large as its display that shows a copy of the display's last
 * rendered frame, taken by snap_image_capture_display, with optional effects applied to the
 * copy: a 3 x 3 box blur (one pass for each 127 of strength) and a dimming. Effects need a
 * colour display (RGB888, the front one); on the grey back display only a plain capture works.
 * The widget is deleted with its parent.
 *
 * All operations are called under the GUI lock; a null image halts.
 */
#pragma once

#include <stdint.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SnapImage SnapImage;

typedef enum __attribute__((packed)) {
    SnapImageEffectBlur = 0,
    SnapImageEffectDim = 1,
    SnapImageEffectMax = 2,
} SnapImageEffect;

/** The class "widget-snap-image" (base widget_lvgl_class), as large as its content. */
extern const lv_obj_class_t snap_image_lvgl_class;

/** Creates a black snapshot under `parent` (null halts). */
SnapImage* snap_image_alloc(Widget* parent);

/** The effect's strength for the next capture, 0 turning it off; an effect above
 *  SnapImageEffectDim halts. */
void snap_image_set_effect(SnapImage* image, SnapImageEffect effect, uint8_t strength);
/** Copies the display's last frame, applies the effects that are on (blur, then dim; on a
 *  display that is not RGB888 an effect halts) and redraws the widget. */
void snap_image_capture_display(SnapImage* image);

#ifdef __cplusplus
}
#endif
