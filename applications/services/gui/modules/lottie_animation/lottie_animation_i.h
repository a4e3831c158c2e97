/**
 * @file lottie_animation_i.h
 * The Lottie animation's instance and its frame callback (for the module and its tests).
 */
#pragma once

#include <stdint.h>

#include "lottie_animation.h"
#include "lottie_service.h"

struct LottieAnimation {
    Widget base;
    lv_obj_t* canvas;               /**< the library canvas, showing canvas_buf */
    uint32_t* canvas_buf;           /**< the shown frame, ARGB8888 premultiplied */
    uint32_t canvas_buf_size;       /**< bytes */
    LottieServiceTask* lottie_task; /**< renders the frames */
};

/** The task's callback, in the Lottie service's thread: copies the frame (canvas_buf_size bytes)
 *  into the widget's buffer and redraws the widget when the GUI lock can be taken within 16 ms,
 *  and drops it otherwise. A null frame or context halts. */
void lottie_animation_update_callback(const uint32_t* frame, void* context);
