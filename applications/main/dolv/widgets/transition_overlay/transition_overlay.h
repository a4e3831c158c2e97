/**
 * @file transition_overlay.h
 * The transition overlay: covers a change of screen on the front display. It is prepared
 * (transition_overlay_show) before the old screen goes: it freezes a copy of the current front
 * picture while the new screen is built underneath. Started (transition_overlay_start), it
 * reveals the new screen through a colour that fades in and out, or through an animated mask
 * blended over the picture, and hides itself at the end. The Press effect moves the frozen
 * picture and the pressed widget 3 pixels down and back meanwhile.
 *
 * The overlay fills its parent and starts hidden. All operations are called under the GUI lock;
 * a null overlay halts.
 */
#pragma once

#include <stdint.h>

#include "toolbox/color.h"
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TransitionOverlay TransitionOverlay;

typedef enum __attribute__((packed)) {
    TransitionOverlayTypeColor = 0,
    TransitionOverlayTypeMask = 1,
    TransitionOverlayTypeMax = 2,
} TransitionOverlayType;

typedef enum __attribute__((packed)) {
    TransitionOverlayBlendModeNormal = 0,
    TransitionOverlayBlendModeMultiply = 1,
    TransitionOverlayBlendModeAdd = 2,
    TransitionOverlayBlendModeMax = 3,
} TransitionOverlayBlendMode;

typedef struct {
    uint32_t in_ms;  /**< until the new screen lies under the colour or mask */
    uint32_t out_ms; /**< from there until the overlay is gone */
} TransitionOverlayTimings;

typedef enum __attribute__((packed)) {
    TransitionOverlayEffectNone = 0,
    TransitionOverlayEffectPress = 1,
    TransitionOverlayEffectMax = 2,
} TransitionOverlayEffect;

typedef struct {
    TransitionOverlayType type;
    TransitionOverlayBlendMode blend_mode;
    TransitionOverlayTimings timings;
    TransitionOverlayEffect effect;
    union {
        Color color;           /**< Color: the colour faded in and out */
        const char* file_path; /**< Mask: the ".anim" mask file (kept by pointer) */
    };
} TransitionOverlayPreset;

/** The class "widget-transition-overlay" (base widget_lvgl_class), 100 % x 100 % of the parent. */
extern const lv_obj_class_t transition_overlay_lvgl_class;

/** Creates the hidden overlay under `parent` (null halts). */
TransitionOverlay* transition_overlay_alloc(Widget* parent);
void transition_overlay_free(TransitionOverlay* overlay);
Widget* transition_overlay_get_base(TransitionOverlay* overlay);

/** The widget that the Press effect moves with the frozen picture (null: none). */
void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget);
/** Copies the preset (null, or a type, blend mode or effect out of range, halts); a Color
 *  preset sets the colour, a Mask preset loads its file, stopped. */
void transition_overlay_set_preset(TransitionOverlay* overlay, const TransitionOverlayPreset* preset);
/** Prepares a transition: stops one that runs, freezes the current front picture and shows the
 *  overlay over everything below it. */
void transition_overlay_show(TransitionOverlay* overlay);
/** Runs the prepared transition; nothing happens when none was prepared (the overlay is
 *  hidden). A Mask preset with the Normal blend mode halts. */
void transition_overlay_start(TransitionOverlay* overlay);

#ifdef __cplusplus
}
#endif
