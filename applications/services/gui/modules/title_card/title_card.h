/**
 * @file title_card.h
 * The title card: a widget as large as its parent showing an icon and, to its right, a title in
 * white, the two centred in the card. Spacing and font come from the display's theme.
 *
 * All operations are called under the GUI lock; a null card halts.
 */
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TitleCard TitleCard;

/** The class "widget-title-card" (base widget_lvgl_class), 100 % x 100 % of the parent. */
extern const lv_obj_class_t title_card_lvgl_class;
/** The class of the card's title, "title-card-label" (base: the library's label), as large as
 *  its text. */
extern const lv_obj_class_t title_card_label_lvgl_class;

/** Creates a card without icon or title under `parent` (null halts). */
TitleCard* title_card_alloc(Widget* parent);
void title_card_free(TitleCard* card);

/** The icon: a picture file read through the library's drive (null halts). */
void title_card_set_icon(TitleCard* card, const char* path);
/** The title, copied (null halts). */
void title_card_set_title(TitleCard* card, const char* text);

#ifdef __cplusplus
}
#endif
