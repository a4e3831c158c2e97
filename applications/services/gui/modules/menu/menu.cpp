// The menu: a widget with a column of items and a focus group of its own. The items are library
// objects of their own class; their parts (icon, sub-label, arrow) follow the item's focus so the
// themes can show them on the selected item only.
#include "menu_i.h"

#include "tovu/core/check.h"

namespace {

constexpr const char* kArrowText = ">";

void menu_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void menu_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void menu_item_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void menu_item_lvgl_event(const lv_obj_class_t* class_p, lv_event_t* e);

Menu* menu_of(lv_obj_t* obj) { return reinterpret_cast<Menu*>(obj); }
MenuItem* menu_item_of(lv_obj_t* obj) { return reinterpret_cast<MenuItem*>(obj); }

lv_obj_t* menu_obj(Menu* menu) {
    tovu_check(menu != nullptr);
    return &menu->base.base;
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
bool menu_input_feed(Widget* widget, const InputEvent* event) {
    Menu* menu = reinterpret_cast<Menu*>(widget);
    if (event->type != InputTypeShort) {
        return false;
    }
    switch (event->key) {
    case InputKeyUp:
        lv_group_focus_next(menu->group);
        return true;
    case InputKeyDown:
        lv_group_focus_prev(menu->group);
        return true;
    case InputKeyOk:
    case InputKeyStart: {
        lv_obj_t* focused = lv_group_get_focused(menu->group);
        if (focused != nullptr) {
            MenuItem* item = menu_item_of(focused);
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

void menu_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Menu* menu = menu_of(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    menu->group = lv_group_create();
    lv_group_set_wrap(menu->group, false);
    lv_obj_add_event_cb(obj, scroll_begin_callback, LV_EVENT_SCROLL_BEGIN, nullptr);
    widget_set_input_feed_callback(&menu->base, menu_input_feed);
}

void menu_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Menu* menu = menu_of(obj);
    lv_group_delete(menu->group);
    menu->group = nullptr;
}

void menu_item_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    MenuItem* item = menu_item_of(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    item->icon = create_obj(&menu_icon_lvgl_class, obj);
    item->label = lv_label_create(obj);
    lv_label_set_text(item->label, "");
    lv_obj_set_flex_grow(item->label, 1);
    item->sub_label = create_obj(&menu_sublabel_lvgl_class, obj);
    lv_label_set_text(item->sub_label, "");
    lv_label_set_long_mode(item->sub_label, LV_LABEL_LONG_CLIP);
    item->arrow = create_obj(&menu_arrow_lvgl_class, obj);
    lv_label_set_text(item->arrow, "");
}

void menu_item_set_parts_focused(MenuItem* item, bool focused) {
    lv_obj_t* parts[] = {item->icon, item->sub_label, item->arrow};
    for (lv_obj_t* part : parts) {
        if (focused) {
            lv_obj_add_state(part, LV_STATE_FOCUSED);
        } else {
            lv_obj_remove_state(part, LV_STATE_FOCUSED);
        }
    }
}

void menu_item_lvgl_event(const lv_obj_class_t*, lv_event_t* e) {
    if (lv_obj_event_base(&menu_item_lvgl_class, e) != LV_RESULT_OK) {
        return;
    }
    lv_event_code_t code = lv_event_get_code(e);
    if (code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) {
        return;
    }
    auto* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    menu_item_set_parts_focused(menu_item_of(obj), code == LV_EVENT_FOCUSED);
}

} // namespace

extern "C" {

const lv_obj_class_t menu_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = menu_lvgl_constructor,
    .destructor_cb = menu_lvgl_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-menu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(Menu),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t menu_item_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = menu_item_lvgl_constructor,
    .destructor_cb = nullptr,
    .event_cb = menu_item_lvgl_event,
    .user_data = nullptr,
    .name = "menu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(MenuItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t menu_icon_lvgl_class = {
    .base_class = &lv_image_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "menu-icon",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = 0, // the library image's
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t menu_sublabel_lvgl_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "menu-sublabel",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = 0, // the library label's
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t menu_arrow_lvgl_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "menu-arrow",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = 0, // the library label's
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

Menu* menu_alloc(Widget* parent) {
    tovu_check(parent != nullptr);
    return menu_of(create_obj(&menu_lvgl_class, &parent->base));
}

void menu_free(Menu* menu) { lv_obj_delete(menu_obj(menu)); }

Widget* menu_get_base(Menu* menu) {
    tovu_check(menu != nullptr);
    return &menu->base;
}

void menu_add_item(Menu* menu, const char* label, const char* sub_label, const void* icon,
                   uint32_t index, MenuItemCallback callback, void* context) {
    lv_obj_t* obj = menu_obj(menu);
    tovu_check(label != nullptr);
    tovu_check(icon != nullptr);
    MenuItem* item = menu_item_of(create_obj(&menu_item_lvgl_class, obj));
    item->index = index;
    item->callback = callback;
    item->context = context;
    lv_image_set_src(item->icon, icon);
    lv_label_set_text(item->label, label);
    if (sub_label != nullptr) {
        if (sub_label[0] != '\0') {
            lv_label_set_text(item->sub_label, sub_label);
        }
        lv_label_set_text_static(item->arrow, kArrowText);
    }
    lv_group_add_obj(menu->group, &item->base);
}

void menu_set_selected_item_index(Menu* menu, uint32_t position) {
    tovu_check(menu != nullptr);
    tovu_check(position < lv_group_get_obj_count(menu->group));
    lv_group_focus_obj(lv_group_get_obj_by_index(menu->group, position));
}

} // extern "C"
