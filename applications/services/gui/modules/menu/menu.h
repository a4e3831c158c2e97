/**
 * @file menu.h
 * The menu: a column of items, each an icon, a label, an optional sub-label and an arrow, with
 * its own focus group (wrap-around off) that no library input device drives: the menu's input
 * feed moves the focus on Short Up (next item) and Short Down (previous item) and calls the
 * focused item's callback on Short Ok or Start. Those four are consumed, every other event is
 * passed on. The themes show the icon, sub-label and arrow of the selected item only.
 *
 * Every operation is called under the GUI lock and halts on a null menu.
 */
#pragma once

#include <stdint.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Menu Menu;

/** An item was chosen: its index as given to menu_add_item, and its context. */
typedef void (*MenuItemCallback)(uint32_t index, void* context);

/** The class "widget-menu" (base widget_lvgl_class), 100 % x 100 % of the parent. */
extern const lv_obj_class_t menu_lvgl_class;
/** The class "menu-item" (plain object), 100 % wide, as high as its content. */
extern const lv_obj_class_t menu_item_lvgl_class;
/** The class "menu-icon" (library image), as large as its content. */
extern const lv_obj_class_t menu_icon_lvgl_class;
/** The class "menu-sublabel" (library label), as large as its content. */
extern const lv_obj_class_t menu_sublabel_lvgl_class;
/** The class "menu-arrow" (library label), as large as its content. */
extern const lv_obj_class_t menu_arrow_lvgl_class;

/** Creates an empty menu under `parent` (null halts). */
Menu* menu_alloc(Widget* parent);
/** Deletes the menu with its items and its focus group. */
void menu_free(Menu* menu);
Widget* menu_get_base(Menu* menu);

/**
 * Appends an item; the first one added is focused. `label` and `icon` (an image source: a
 * descriptor or a path) are required. With a sub-label (null: none) the arrow ">" shows too,
 * also when the sub-label is empty; the texts are copied. `callback` may be null: Ok on the item
 * is then consumed and does nothing.
 */
void menu_add_item(Menu* menu, const char* label, const char* sub_label, const void* icon,
                   uint32_t index, MenuItemCallback callback, void* context);

/** Focuses the item at `position` in the order of adding; a position not below the number of
 *  items halts. */
void menu_set_selected_item_index(Menu* menu, uint32_t position);

#ifdef __cplusplus
}
#endif
