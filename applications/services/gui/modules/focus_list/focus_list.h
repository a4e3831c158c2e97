/**
 * @file focus_list.h
 * The core of the menu, the submenu and the variable item list (C++ only): a widget with a
 * column of items and a focus group of its own, without wrap-around, that no library input
 * device drives; the list's input feed moves the focus. Every scroll of the list is immediate.
 */
#pragma once

#include "widget_i.h"

/** The class of a list: a widget, 100 % x 100 % of the parent. */
constexpr lv_obj_class_t focus_list_class(const char* name, uint32_t instance_size,
                                          void (*constructor_cb)(const lv_obj_class_t*, lv_obj_t*),
                                          void (*destructor_cb)(const lv_obj_class_t*, lv_obj_t*)) {
    return widget_class({
        .base_class = &widget_lvgl_class,
        .constructor_cb = constructor_cb,
        .destructor_cb = destructor_cb,
        .name = name,
        .width_def = LV_PCT(100),
        .height_def = LV_PCT(100),
        .instance_size = instance_size,
    });
}

/** The class of a list's items: a plain library object, 100 % wide, as high as its content. */
constexpr lv_obj_class_t focus_list_item_class(const char* name, uint32_t instance_size,
                                               void (*constructor_cb)(const lv_obj_class_t*,
                                                                      lv_obj_t*),
                                               void (*event_cb)(const lv_obj_class_t*,
                                                                lv_event_t*)) {
    return widget_class({
        .base_class = &lv_obj_class,
        .constructor_cb = constructor_cb,
        .event_cb = event_cb,
        .name = name,
        .width_def = LV_PCT(100),
        .height_def = LV_SIZE_CONTENT,
        .instance_size = instance_size,
    });
}

/** From the list's constructor: column flow, immediate scrolls, the input feed; returns the new
 *  focus group (wrap-around off). */
lv_group_t* focus_list_init(Widget* list, WidgetInputFeedCallback input_feed);
/** From the list's destructor: deletes the group and clears it. */
void focus_list_deinit(lv_group_t** group);

/** From an item's constructor: row flow, not scrollable, scrolls the list to itself when
 *  focused. */
void focus_list_item_init(lv_obj_t* item);
/** From an item's event callback, after the library's handling for `item_class`: the item when
 *  it gained or lost the focus (`focused` tells which), else null. */
lv_obj_t* focus_list_item_focus_changed(const lv_obj_class_t* item_class, lv_event_t* e,
                                        bool* focused);

/** The focused item was chosen. */
typedef void (*FocusListChooseCallback)(lv_obj_t* item, void* context);

/**
 * The list's keys, Short events only: Up focuses the next item and Down the previous one (the
 * group stops at the ends); Ok or Start calls `choose` with the focused item (with no items
 * nothing happens). These are consumed; every other key or type is not.
 */
bool focus_list_input(lv_group_t* group, const InputEvent* event, FocusListChooseCallback choose,
                      void* context);

/** A `choose` for items with `index`, `callback` and `context`: calls the item's callback, if it
 *  has one, with its index and context. */
template <typename Item>
void focus_list_call_item(lv_obj_t* obj, void*) {
    Item* item = reinterpret_cast<Item*>(obj);
    if (item->callback != nullptr) {
        item->callback(item->index, item->context);
    }
}
