/**
 * @file anim_title_card.h
 * The animated title card: a widget as large as its parent showing an animated icon and, to its
 * right, a title in white, the two centred in the card. A wave animation can run once over the
 * whole card, added on top of it, and bounces the icon and the title a few pixels down as it
 * passes; the icon can play a range of its frames and the title can slide sideways. Spacing and
 * font come from the display's theme.
 *
 * All operations are called under the GUI lock; a null card halts.
 */
#pragma once

#include <stdint.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimTitleCard AnimTitleCard;

/** The class "widget-anim-title-card" (base widget_lvgl_class), 100 % x 100 % of the parent. */
extern const lv_obj_class_t anim_title_card_lvgl_class;
/** The class of the card's title, "anim-title-card-label" (base: the library's label), as large
 *  as its text. */
extern const lv_obj_class_t anim_title_card_label_lvgl_class;

/** Creates a card without icon or title under `parent` (null halts); the wave is loaded, hidden
 *  and stopped. */
AnimTitleCard* anim_title_card_alloc(Widget* parent);
void anim_title_card_free(AnimTitleCard* card);

/** The icon: a ".anim" file, stopped at its first frame (null halts). */
void anim_title_card_set_icon(AnimTitleCard* card, const char* path);
/** The title, copied (null halts). */
void anim_title_card_set_title(AnimTitleCard* card, const char* text);

/** Shows the wave and plays it once from its first frame; it hides itself at its end. */
void anim_title_card_run_background_anim(AnimTitleCard* card);
/** Plays the icon's frames start to stop once, at once (start above stop halts). */
void anim_title_card_run_icon_anim(AnimTitleCard* card, uint32_t start, uint32_t stop);
/** Slides the title horizontally from start to stop pixels (its translation) over duration
 *  milliseconds, at constant speed. */
void anim_title_card_run_title_anim(AnimTitleCard* card, int32_t start, int32_t stop,
                                    uint32_t duration);

#ifdef __cplusplus
}
#endif
