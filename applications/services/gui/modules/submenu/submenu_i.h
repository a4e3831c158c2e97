/**
 * @file submenu_i.h
 * The submenu's instances (for the module and its tests).
 */
#pragma once

#include "submenu.h"

struct Submenu {
    Widget base;
    lv_group_t* group; /**< the items, in the order of adding */
};

typedef struct {
    lv_obj_t base;
    lv_obj_t* cursor; /**< a submenu cursor */
    lv_obj_t* label;  /**< a plain label */
    uint32_t index;
    SubmenuItemCallback callback;
    void* context;
} SubmenuItem;
