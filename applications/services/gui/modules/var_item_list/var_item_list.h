/**
 * @file var_item_list.h
 * The variable item list: a column of items, each a cursor, a label and an editor showing the
 * item's value between two arrows. Its focus group (wrap-around off) is driven by the list's
 * input feed, Short events only: Up and Down move the focus, or step the value while an editor is
 * edited; Ok or Start enter and leave edit mode; Back leaves edit mode and calls the change
 * callback (not consumed when nothing is edited). The change callback also runs at every step.
 *
 * Every operation is called under the GUI lock and halts on a null list or item.
 */
#pragma once

#include <stdint.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VarItemList VarItemList;
typedef struct VarItem VarItem;

typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

typedef enum __attribute__((packed)) {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
    VarItemTypeMax = 4,
} VarItemType;

/** The minimum is shown as the infinity sign. */
#define VarItemFlagMinIsInf 1U
/** The maximum is shown as the infinity sign. */
#define VarItemFlagMaxIsInf 2U

typedef struct {
    const char* key;
    int32_t value;
} VarItemKeyValue;

extern const lv_obj_class_t var_item_list_lvgl_class;   /**< "widget-var-item-list" */
extern const lv_obj_class_t var_item_lvgl_class;        /**< "var-item" */
extern const lv_obj_class_t var_item_editor_lvgl_class; /**< "var-item-editor" */
extern const lv_obj_class_t var_item_cursor_lvgl_class; /**< "var-item-cursor" */
extern const lv_obj_class_t var_item_arrow_lvgl_class;  /**< "var-item-arrow" */

VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* list);
Widget* var_item_list_get_base(VarItemList* list);

/** A number from min to max in steps (max below min, or a range that is not a multiple of the
 *  step, halts); shown with the suffix when one is given. */
VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix,
                                   int32_t min, int32_t max, int32_t step,
                                   VarItemChangeCallback callback, void* context);
/** A duration in minutes, the same checks as the spinbox. */
VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn,
                                   int32_t max_mn, int32_t step_mn, VarItemChangeCallback callback,
                                   void* context);
/** One of `count` (above 0) choice texts, copied; the value is the choice's index. */
VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char* const* choices, uint32_t count,
                                    VarItemChangeCallback callback, void* context);
/** The same with the keys of the pairs as the choice texts. */
VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label,
                                              const char* suffix, const VarItemKeyValue* pairs,
                                              uint32_t count, VarItemChangeCallback callback,
                                              void* context);
/** On (1) or off (0). */
VarItem* var_item_list_add_switch(VarItemList* list, const char* label,
                                  VarItemChangeCallback callback, void* context);

/** Outside the range or off the step halts; shows the value (no callback). */
void var_item_set_value(VarItem* item, int32_t value);
/** Selects the first choice whose pair has `value`; a value not among them halts. */
void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* pairs, int32_t value);
int32_t var_item_get_value(VarItem* item);
void var_item_set_flags(VarItem* item, uint32_t flags);

#ifdef __cplusplus
}
#endif
