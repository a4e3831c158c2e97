// The submenu: a widget with a column of text items and a focus group of its own. The items are
// library objects of their own class; their cursor follows the item's focus so the themes can
// show it on the selected item only.
#include "submenu_i.h"

#include "tovu/core/check.h"

namespace {

constexpr const char* kCursorText = "▹";

Submenu* submenu_of(lv_obj_t* obj) { return reinterpret_cast<Submenu*>(obj); }
SubmenuItem* submenu_item_of(lv_obj_t* obj) { return reinterpret_cast<SubmenuItem*>(obj); }

lv_obj_t* submenu_obj(Submenu* submenu) {
    tovu_check(submenu != nullptr);
    return &submenu->base.base;
}

lv_obj_t* create_obj(const lv_obj_class_t* object_class, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(object_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Every scroll of the list is immediate: the animation the library is about to start gets no
// duration (a scroll without animation carries none).
void scroll_begin_callback(lv_event_t* e) {
    auto* anim = static_cast<lv_anim_t*>(lv_event_get_param(e));
    if (anim != nullptr) {
        lv_anim_set_duration(anim, 0);
    }
}

// Short Up: next item, Short Down: previous item (the group stops at the ends); Short Ok or
// Start: the focused item's callback. These are consumed, with or without items or callback.
bool submenu_input_feed(Widget* widget, const InputEvent* event) {
    Submenu* submenu = reinterpret_cast<Submenu*>(widget);
    if (event->type != InputTypeShort) {
        return false;
    }
    switch (event->key) {
    case InputKeyUp:
        lv_group_focus_next(submenu->group);
        return true;
    case InputKeyDown:
        lv_group_focus_prev(submenu->group);
        return true;
    case InputKeyOk:
    case InputKeyStart: {
        lv_obj_t* focused = lv_group_get_focused(submenu->group);
        if (focused != nullptr) {
            SubmenuItem* item = submenu_item_of(focused);
            if (item->callback != nullptr) {
                item->callback(item->index, item->context);
            }
        }
        return true;
    }
    default:
        return false;
    }
}

void submenu_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Submenu* submenu = submenu_of(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    submenu->group = lv_group_create();
    lv_group_set_wrap(submenu->group, false);
    lv_obj_add_event_cb(obj, scroll_begin_callback, LV_EVENT_SCROLL_BEGIN, nullptr);
    widget_set_input_feed_callback(&submenu->base, submenu_input_feed);
}

void submenu_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Submenu* submenu = submenu_of(obj);
    lv_group_delete(submenu->group);
    submenu->group = nullptr;
}

void submenu_item_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SubmenuItem* item = submenu_item_of(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    item->cursor = create_obj(&submenu_cursor_lvgl_class, obj);
    lv_label_set_text_static(item->cursor, kCursorText);
    item->label = lv_label_create(obj);
    lv_label_set_text(item->label, "");
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
}

void submenu_item_lvgl_event(const lv_obj_class_t*, lv_event_t* e) {
    if (lv_obj_event_base(&submenu_item_lvgl_class, e) != LV_RESULT_OK) {
        return;
    }
    lv_event_code_t code = lv_event_get_code(e);
    auto* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    if (code == LV_EVENT_FOCUSED) {
        lv_obj_add_state(submenu_item_of(obj)->cursor, LV_STATE_FOCUSED);
    } else if (code == LV_EVENT_DEFOCUSED) {
        lv_obj_remove_state(submenu_item_of(obj)->cursor, LV_STATE_FOCUSED);
    }
}

} // namespace

extern "C" {

const lv_obj_class_t submenu_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = submenu_lvgl_constructor,
    .destructor_cb = submenu_lvgl_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-submenu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(Submenu),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t submenu_item_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = submenu_item_lvgl_constructor,
    .destructor_cb = nullptr,
    .event_cb = submenu_item_lvgl_event,
    .user_data = nullptr,
    .name = "submenu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(SubmenuItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t submenu_cursor_lvgl_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "submenu-cursor",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = 0, // the library label's
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

Submenu* submenu_alloc(Widget* parent) {
    tovu_check(parent != nullptr);
    return submenu_of(create_obj(&submenu_lvgl_class, &parent->base));
}

void submenu_free(Submenu* submenu) { lv_obj_delete(submenu_obj(submenu)); }

Widget* submenu_get_base(Submenu* submenu) {
    tovu_check(submenu != nullptr);
    return &submenu->base;
}

void submenu_add_item(Submenu* submenu, const char* label, uint32_t index,
                      SubmenuItemCallback callback, void* context) {
    lv_obj_t* obj = submenu_obj(submenu);
    tovu_check(label != nullptr);
    SubmenuItem* item = submenu_item_of(create_obj(&submenu_item_lvgl_class, obj));
    item->index = index;
    item->callback = callback;
    item->context = context;
    lv_label_set_text(item->label, label);
    lv_group_add_obj(submenu->group, &item->base);
}

} // extern "C"
