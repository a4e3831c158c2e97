/**
 * @file desktop_overlay_i.h
 * The transition overlay's instance (for the desktop and its tests).
 */
#pragma once

#include "desktop_overlay.h"

#include "anim_image.h"

/** The fade to black before the switch effect. */
#define DESKTOP_OVERLAY_FADE_MS 135U

struct DesktopOverlay {
    Gui* gui;
    Widget* fade_out_widget;      /**< black, the whole front display; hidden while idle */
    AnimImage* switch_anim_image; /**< after the fade; hides itself when its range ends */
    AnimImage* mask_anim_image;   /**< multiply blend; hides itself when its range ends */
    DesktopOverlayTransitionType show_transition_type;
    bool show_requested;
    bool switch_anim_loaded; /**< the card's files: an image that did not load is never shown */
    bool mask_anim_loaded;
};
