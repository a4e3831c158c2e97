/**
 * @file submenu.h
 * The submenu: a column of text items, each behind a cursor "▹" that the themes show on the
 * selected item only, with its own focus group (wrap-around off) that no library input device
 * drives: the submenu's input feed moves the focus on Short Up (next item) and Short Down
 * (previous item) and calls the focused item's callback on Short Ok or Start. Those four are
 * consumed, every other event is passed on.
 *
 * Every operation is called under the GUI lock and halts on a null submenu.
 */
#pragma once

#include <stdint.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Submenu Submenu;

/** An item was chosen: its index as given to submenu_add_item, and its context. */
typedef void (*SubmenuItemCallback)(uint32_t index, void* context);

/** The class "widget-submenu" (base widget_lvgl_class), 100 % x 100 % of the parent. */
extern const lv_obj_class_t submenu_lvgl_class;
/** The class "submenu-item" (plain object), 100 % wide, as high as its content. */
extern const lv_obj_class_t submenu_item_lvgl_class;
/** The class "submenu-cursor" (library label), as large as its content. */
extern const lv_obj_class_t submenu_cursor_lvgl_class;

/** Creates an empty submenu under `parent` (null halts). */
Submenu* submenu_alloc(Widget* parent);
/** Deletes the submenu with its items and its focus group. */
void submenu_free(Submenu* submenu);
Widget* submenu_get_base(Submenu* submenu);

/** Appends an item (the first one added is focused); `label` is required and copied.
 *  `callback` may be null: Ok on the item is then consumed and does nothing. */
void submenu_add_item(Submenu* submenu, const char* label, uint32_t index,
                      SubmenuItemCallback callback, void* context);

#ifdef __cplusplus
}
#endif
