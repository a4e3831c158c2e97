/**
 * @file menu_i.h
 * The menu's instances (for the module and its tests).
 */
#pragma once

#include "menu.h"

struct Menu {
    Widget base;
    lv_group_t* group; /**< the items, in the order of adding */
};

typedef struct {
    lv_obj_t base;
    lv_obj_t* icon;      /**< a menu icon */
    lv_obj_t* label;     /**< a plain label */
    lv_obj_t* sub_label; /**< a menu sub-label */
    lv_obj_t* arrow;     /**< a menu arrow */
    uint32_t index;
    MenuItemCallback callback;
    void* context;
} MenuItem;
