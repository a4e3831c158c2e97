/**
 * @file anim_title_card_i.h
 * The animated title card's instance and its bounce table (for the module and its tests).
 */
#pragma once

#include "anim_title_card.h"

#include "anim_image.h"

/** One step of the bounce: the vertical offset of icon and title from the frame of the wave at
 *  which the step runs, and the wave's frame of the next step. */
typedef struct {
    uint32_t next_frame_idx;
    int32_t offset;
} AnimTitleCardBackgroundFrame;

/** The wave's frame of the first step. */
#define ANIM_TITLE_CARD_BACKGROUND_FIRST_FRAME 2
#define ANIM_TITLE_CARD_BACKGROUND_FRAMES_COUNT 6

extern const AnimTitleCardBackgroundFrame
    background_anim_frames[ANIM_TITLE_CARD_BACKGROUND_FRAMES_COUNT];

/** The wave's file on the card. */
#define ANIM_TITLE_CARD_BACKGROUND_PATH "/ext/apps_assets/gui/animations/wave_invitation_72x16.anim"

struct AnimTitleCard {
    Widget base;
    AnimImage* background_anim_image; /**< the wave, outside the row, hidden while it rests */
    AnimImage* icon_anim_image;       /**< first in the row */
    lv_obj_t* title_label;            /**< a label of anim_title_card_label_lvgl_class, second */
    uint32_t background_anim_frame_idx; /**< the row of background_anim_frames to come */
};
