/**
 * @file desktop_overlay.h
 * The desktop's transition overlay on the front display's System layer: shown, it fades the
 * display to black in 135 ms and then plays the switch effect of its direction; hidden, it
 * reveals what lies below through a multiply mask of its direction (or at once, for None).
 * For the desktop's thread; the overlay takes the GUI lock itself.
 */
#pragma once

#include "gui.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DESKTOP_OVERLAY_SWITCH_ANIM_PATH                                                           \
    "/ext/apps_assets/desktop/animations/switch_effect_transition_72x16.anim"
#define DESKTOP_OVERLAY_MASK_ANIM_PATH                                                             \
    "/ext/apps_assets/desktop/animations/hosizontal_mask_transition_72x16.anim"

/** How the overlay comes and goes. */
typedef enum : uint8_t {
    DesktopOverlayTransitionTypeUp = 0,
    DesktopOverlayTransitionTypeDown = 1,
    DesktopOverlayTransitionTypeNone = 2, /**< show: only marked shown; hide: no mask */
} DesktopOverlayTransitionType;

typedef struct DesktopOverlay DesktopOverlay;

/** Builds the overlay, hidden, on the front System layer of `gui` (null halts). */
DesktopOverlay* desktop_overlay_alloc(Gui* gui);

/** Up or Down: fade to black, then the switch effect of that direction once. None only marks the
 *  overlay shown. A type above None halts. */
void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType type);

/** Ends the fade (the switch effect no longer follows it) and takes the black away; Up or Down
 *  then play the mask of that direction once. A type above None halts. */
void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType type);

/** True from a show until the next hide. */
bool desktop_overlay_show_requested(DesktopOverlay* overlay);

#ifdef __cplusplus
}
#endif
