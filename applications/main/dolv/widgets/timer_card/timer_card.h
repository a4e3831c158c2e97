/**
 * @file timer_card.h
 * The timer card of the back display: a header ("ACTIVE" between two indicator images), the
 * front display's picture mirrored at twice its size (144 x 32) in a black rounded box, and the
 * time left with "LEFT" below it. The copy follows the front display: it is redrawn at every
 * second refresh of the front, so the back display repaints it at half the front's rate; a
 * refresh whose copy was skipped and that no other follows within 40 ms is copied then.
 *
 * The card is 100 % wide and as high as its content; it needs the GUI service (record "gui"),
 * whose front display it mirrors. All operations are called under the GUI lock; a null card
 * halts.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TIMER_CARD_LEFT_IMAGE_PATH "/ext/apps_assets/dolv/images/active_indicator_left_28x7.bin"
#define TIMER_CARD_RIGHT_IMAGE_PATH "/ext/apps_assets/dolv/images/active_indicator_right_28x7.bin"

typedef struct TimerCard TimerCard;

/** The class "widget-timer-card" (base widget_lvgl_class), 100 % wide, as high as its content. */
extern const lv_obj_class_t timer_card_lvgl_class;

/** Creates the card under `parent` (null halts). */
TimerCard* timer_card_alloc(Widget* parent);
void timer_card_free(TimerCard* card);
Widget* timer_card_get_base(TimerCard* card);

/** Shows (opaque) or hides (transparent) the header's text and images. */
void timer_card_show_header(TimerCard* card, bool show);
/** Shows or hides the time and "LEFT". */
void timer_card_show_time(TimerCard* card, bool show);
/** The time left: "MM:SS" below an hour, "H:MM:SS" from an hour. */
void timer_card_set_time(TimerCard* card, uint32_t seconds);

#ifdef __cplusplus
}
#endif
