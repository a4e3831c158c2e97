/**
 * @file var_item_list_i.h
 * The variable item list's instances (for the module and its tests).
 */
#pragma once

#include "l10n.h"
#include "var_item_list.h"

typedef struct VarItemEditor VarItemEditor;

struct VarItemList {
    Widget base;
    lv_group_t* group;
    VarItemEditor* edited; /**< the editor in edit mode, or null */
};

typedef struct {
    char** text;
    uint32_t count;
} VarItemSelectorChoices;

struct VarItemEditor {
    lv_obj_t base;
    lv_obj_t* arrow_left;
    lv_obj_t* text;
    lv_obj_t* arrow_right;
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t value;
    uint32_t flags;
    char* suffix;
    VarItemSelectorChoices* choices;
    VarItemChangeCallback callback;
    void* context;
    VarItemType type;
    L10nContext* l10n;
};

struct VarItem {
    lv_obj_t base;
    lv_obj_t* cursor;
    lv_obj_t* label;
    VarItemEditor* editor;
};
