/**
 * @file pause_overlay_i.h
 * The pause overlay's instance (for the module and its tests).
 */
#pragma once

#include "pause_overlay.h"

#include "anim_image.h"
#include "image.h"
#include "snap_image.h"

struct PauseOverlay {
    Widget base;
    SnapImage* snap;   /**< the frozen picture, blurred and dimmed */
    AnimImage* mask;   /**< a flash added over everything */
    lv_obj_t* layout;  /**< the pause sign and "PAUSED", centred */
    Image* pause_img;  /**< blinks */
};

/** The blink of the pause sign, the slide of the sign and the fade-out, in ms. */
#define PAUSE_OVERLAY_BLINK_MS 666
#define PAUSE_OVERLAY_BLINK_DELAY_MS 416
#define PAUSE_OVERLAY_SLIDE_MS 333
#define PAUSE_OVERLAY_SLIDE_DELAY_MS 83
#define PAUSE_OVERLAY_FADE_MS 200
