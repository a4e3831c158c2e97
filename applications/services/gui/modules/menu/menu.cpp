// The menu: a widget with a column of items and a focus group of its own. The items are library
// objects of their own class; their parts (icon, sub-label, arrow) follow the item's focus so the
// themes can show them on the selected item only.
#include "menu_i.h"

#include "focus_list.h"

#include "tovu/core/check.h"

namespace {

constexpr const char* kArrowText = ">";

// The casts hold because the library object is the first member, the same address as
// `&menu->base.base`, in an instance the class sizes with `sizeof(Menu)`.
Menu* menu_of(lv_obj_t* obj) { return reinterpret_cast<Menu*>(obj); }
MenuItem* menu_item_of(lv_obj_t* obj) { return reinterpret_cast<MenuItem*>(obj); }

lv_obj_t* menu_obj(Menu* menu) {
    tovu_check(menu != nullptr);
    return &menu->base.base;
}

bool menu_input_feed(Widget* widget, const InputEvent* event) {
    lv_group_t* group = reinterpret_cast<Menu*>(widget)->group;
    return focus_list_input(group, event, focus_list_call_item<MenuItem>, nullptr);
}

// Runs inside `menu_alloc`, so the group exists before `menu_add_item` can put an item in it.
void menu_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Menu* menu = menu_of(obj);
    menu->group = focus_list_init(&menu->base, menu_input_feed);
}

// Runs however the menu is deleted, also with its parent; the library has deleted the items by
// then.
void menu_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    focus_list_deinit(&menu_of(obj)->group);
}

// The parts are created in the order a flex layout places them: icon, label, sub-label, arrow. The
// empty texts matter, since a library label may start with a placeholder and `menu_add_item`
// leaves sub-label and arrow alone when it gets no sub-label.
void menu_item_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    MenuItem* item = menu_item_of(obj);
    focus_list_item_init(obj);
    item->icon = widget_create_obj(&menu_icon_lvgl_class, obj);
    item->label = lv_label_create(obj);
    lv_label_set_text(item->label, "");
    // The label takes the width the other parts leave.
    lv_obj_set_flex_grow(item->label, 1);
    item->sub_label = widget_create_obj(&menu_sublabel_lvgl_class, obj);
    lv_label_set_text(item->sub_label, "");
    // A sub-label too long for its space is cut, not wrapped onto another line.
    lv_label_set_long_mode(item->sub_label, LV_LABEL_LONG_CLIP);
    item->arrow = widget_create_obj(&menu_arrow_lvgl_class, obj);
    lv_label_set_text(item->arrow, "");
}

// Icon, sub-label and arrow follow the item's focus.
void menu_item_lvgl_event(const lv_obj_class_t*, lv_event_t* e) {
    bool focused = false;
    if (lv_obj_t* obj = focus_list_item_focus_changed(&menu_item_lvgl_class, e, &focused)) {
        MenuItem* item = menu_item_of(obj);
        lv_obj_t* parts[] = {item->icon, item->sub_label, item->arrow};
        for (lv_obj_t* part : parts) {
            // The library does not pass an object's state on to its children, so a style for
            // focused parts needs it set on each.
            lv_obj_set_state(part, LV_STATE_FOCUSED, focused);
        }
    }
}

} // namespace

extern "C" {

constinit const lv_obj_class_t menu_lvgl_class = focus_list_class(
    "widget-menu", sizeof(Menu), menu_lvgl_constructor, menu_lvgl_destructor);
constinit const lv_obj_class_t menu_item_lvgl_class = focus_list_item_class(
    "menu-item", sizeof(MenuItem), menu_item_lvgl_constructor, menu_item_lvgl_event);

constinit const lv_obj_class_t menu_icon_lvgl_class =
    widget_part_class(&lv_image_class, "menu-icon");
constinit const lv_obj_class_t menu_sublabel_lvgl_class =
    widget_part_class(&lv_label_class, "menu-sublabel");
constinit const lv_obj_class_t menu_arrow_lvgl_class =
    widget_part_class(&lv_label_class, "menu-arrow");

Menu* menu_alloc(Widget* parent) {
    return menu_of(widget_alloc_of_class(&menu_lvgl_class, parent));
}

void menu_free(Menu* menu) { lv_obj_delete(menu_obj(menu)); }

Widget* menu_get_base(Menu* menu) {
    tovu_check(menu != nullptr);
    return &menu->base;
}

// A null `sub_label` gives neither sub-label nor arrow, "" gives the arrow alone, and "On" gives
// both.
void menu_add_item(Menu* menu, const char* label, const char* sub_label, const void* icon,
                   uint32_t index, MenuItemCallback callback, void* context) {
    lv_obj_t* obj = menu_obj(menu);
    tovu_check(label != nullptr);
    tovu_check(icon != nullptr);
    MenuItem* item = menu_item_of(widget_create_obj(&menu_item_lvgl_class, obj));
    // The caller's own number, independent of the item's position in the menu.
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
    // Added last: the library focuses the first object of an empty group at once, and the item is
    // complete by then.
    lv_group_add_obj(menu->group, &item->base);
}

// Positions count from 0 in the order of adding: with three items 2 is the last and 3 halts, and
// an empty menu halts for any position.
void menu_set_selected_item_index(Menu* menu, uint32_t position) {
    tovu_check(menu != nullptr);
    tovu_check(position < lv_group_get_obj_count(menu->group));
    lv_group_focus_obj(lv_group_get_obj_by_index(menu->group, position));
}

} // extern "C"
