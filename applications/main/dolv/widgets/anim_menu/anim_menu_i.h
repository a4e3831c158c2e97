/**
 * @file anim_menu_i.h
 * The animated menu's instance (for the module and its tests).
 */
#pragma once

#include "anim_menu.h"

#include "anim_image_i.h"

struct AnimMenu {
    AnimImage base;
    AnimMenuCallback callback;
    void* context;
    uint32_t idle_frames;
    uint32_t transition_frames;
    uint32_t current_idx; /**< the selected item */
};

/** Item k's idle frames, and the transition frames that follow them; zero counts halt. */
AnimMenuFrameRange anim_menu_idle_range(uint32_t idle_frames, uint32_t transition_frames,
                                        uint32_t item);
AnimMenuFrameRange anim_menu_transition_range(uint32_t idle_frames, uint32_t transition_frames,
                                              uint32_t item);
