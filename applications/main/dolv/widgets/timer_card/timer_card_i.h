/**
 * @file timer_card_i.h
 * The timer card's instance (for the module and its tests).
 */
#pragma once

#include "timer_card.h"

#include "image.h"

struct TimerCard {
    Widget base;
    lv_display_t* display;        /**< the front display, whose refreshes the card follows */
    Image* left_image;
    Image* right_image;
    lv_obj_t* top_static_text;    /**< "ACTIVE" */
    lv_obj_t* mirror_image;       /**< shows mirror_image_dsc at 144 x 32 */
    lv_obj_t* bottom_timer_text;  /**< the time left */
    lv_obj_t* bottom_static_text; /**< "LEFT" */
    lv_image_dsc_t mirror_image_dsc; /**< over the front display's draw buffer */
    uint32_t refresh_count;       /**< front refreshes seen */
    lv_timer_t* catch_up_timer;   /**< redraws a copy skipped by a last front refresh */
};

/** The front picture's size on the card and the scales that give it (256 is 1:1). */
#define TIMER_CARD_MIRROR_WIDTH 144
#define TIMER_CARD_MIRROR_HEIGHT 32
#define TIMER_CARD_MIRROR_SCALE_X 512
#define TIMER_CARD_MIRROR_SCALE_Y 513
/** A front refresh whose copy was skipped and that no other follows within this time has its
 *  copy drawn all the same (ms: more than two of the GUI's refresh periods). */
#define TIMER_CARD_CATCH_UP_MS 40
