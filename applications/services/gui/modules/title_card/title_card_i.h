/**
 * @file title_card_i.h
 * The title card's instance (for the module and its tests).
 */
#pragma once

#include "title_card.h"

struct TitleCard {
    Widget base;
    lv_obj_t* icon_image;  /**< the library image, first in the row */
    lv_obj_t* title_label; /**< a label of title_card_label_lvgl_class, second */
};
