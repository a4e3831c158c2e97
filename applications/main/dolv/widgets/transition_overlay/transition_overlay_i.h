/**
 * @file transition_overlay_i.h
 * The transition overlay's instance (for the module and its tests).
 */
#pragma once

#include "transition_overlay.h"

#include "anim_image.h"
#include "snap_image.h"

struct TransitionOverlay {
    Widget base;
    SnapImage* snap;      /**< the frozen picture */
    AnimImage* mask;      /**< Mask presets: blended over what lies below */
    lv_obj_t* color;      /**< Color presets: a plain object filling the overlay */
    Widget* press_widget; /**< moved by the Press effect with the snapshot */
    TransitionOverlayPreset preset;
};

/** The Press effect's depth in pixels. */
#define TRANSITION_OVERLAY_PRESS_PX 3
