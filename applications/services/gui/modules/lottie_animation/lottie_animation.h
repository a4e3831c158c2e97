/**
 * @file lottie_animation.h
 * The Lottie animation: a widget that plays a Lottie file. The Lottie service renders the frames
 * in its own thread (ARGB8888, premultiplied); the widget copies each one into its buffer under
 * the GUI lock and shows it in a library canvas as large as the animation. A frame that cannot
 * get the GUI lock within 16 ms is dropped, so a busy GUI never holds up the service.
 *
 * All operations are called under the GUI lock; a null widget halts.
 */
#pragma once

#include <stdbool.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LottieAnimation LottieAnimation;

/** The class "widget-lottie-animation" (base widget_lvgl_class), as large as its content. */
extern const lv_obj_class_t lottie_animation_lvgl_class;

/** Creates an empty animation under `parent` (null halts), with a task of the Lottie service
 *  (the record "lottie"). */
LottieAnimation* lottie_animation_alloc(Widget* parent);
/** Deletes the widget; the service renders no more frames for it. */
void lottie_animation_free(LottieAnimation* widget);

/** Loads the Lottie file at `path` (null halts), sizes the widget to the animation and starts
 *  it; false when the file is missing or no animation (the widget keeps what it showed). */
bool lottie_animation_set_source(LottieAnimation* widget, const char* path);
/** Overrides slots of the loaded animation with a slot document (null halts); false when the
 *  service refuses it. */
bool lottie_animation_override_slot(LottieAnimation* widget, const char* slot);

#ifdef __cplusplus
}
#endif
