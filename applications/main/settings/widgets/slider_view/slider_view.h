/**
 * @file slider_view.h
 * The slider view: a number within a range, shown as a bar, as the value between the arrows
 * "<" and ">" (with an optional suffix), and as an image chosen by the value (a loudspeaker with
 * and without sound, say). Its input feed takes Short events only: Up adds the step and Down
 * subtracts it, never beyond the limits, and each change is reported to the callback; an arrow
 * is shown disabled while the value stands at its limit, where the key is not consumed.
 *
 * Every operation is called under the GUI lock and halts on a null slider view.
 */
#pragma once

#include "lvgl.h"
#include "toolbox/color.h"
#include "widget.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SliderView SliderView;

/** The value changed by a key: the new value and the callback's context (GUI thread). */
typedef void (*SliderViewCallback)(int32_t value, void* context);

/** The class "widget-slider-view" (base widget_lvgl_class), 100 % x 100 % of the parent. */
extern const lv_obj_class_t slider_view_lvgl_class;
/** The class of its bar, "slider-view-bar" (base: the library's bar), 100 % x 100 %. */
extern const lv_obj_class_t slider_view_bar_lvgl_class;
/** The class of the row of arrows and value, "slider-view-text-container" (plain object). */
extern const lv_obj_class_t slider_view_text_container_lvgl_class;
/** The class of the arrows and the value, "slider-view-arrow-label" (the library's label). */
extern const lv_obj_class_t slider_view_arrow_label_lvgl_class;
/** The class of the level images, "slider-view-image" (the library's image). */
extern const lv_obj_class_t slider_view_image_lvgl_class;

/** A slider view under `parent` (null halts): the bar's range (0 to 100), step 1, value 0, no
 *  callback, suffix or level image. */
SliderView* slider_view_alloc(Widget* parent);
/** Deletes it with its children. */
void slider_view_free(SliderView* slider_view);
Widget* slider_view_get_base(SliderView* slider_view);

/** Appends a hidden image of `path` (null halts) shown while the value is at least `level` and
 *  no image added before it qualifies. */
void slider_view_add_level_image(SliderView* slider_view, int32_t level, const char* path);
/** The text shown after the value, copied; null for none. */
void slider_view_set_suffix(SliderView* slider_view, const char* suffix);
/** The bar's indicator as a horizontal gradient from `start` to `end`. */
void slider_view_set_bar_gradient(SliderView* slider_view, Color start, Color end);
/** The limits (max below min halts); the value is cut into them. */
void slider_view_set_range(SliderView* slider_view, int32_t min, int32_t max);
/** The change of one key (0 or below halts). */
void slider_view_set_step(SliderView* slider_view, int32_t step);
/** The value, cut into the limits; the callback is not called. */
void slider_view_set_value(SliderView* slider_view, int32_t value);
int32_t slider_view_get_value(SliderView* slider_view);
/** The callback of the keys' changes (null: none). */
void slider_view_set_callback(SliderView* slider_view, SliderViewCallback callback,
                              void* context);

#ifdef __cplusplus
}
#endif
