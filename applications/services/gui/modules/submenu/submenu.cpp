// The submenu: a widget with a column of text items and a focus group of its own. The items are
// library objects of their own class; their cursor follows the item's focus so the themes can
// show it on the selected item only.
#include "submenu_i.h"

#include "focus_list.h"

#include "tovu/core/check.h"

namespace {

constexpr const char* kCursorText = "▹";

// These casts hold only while the library object stays the very first thing in Submenu and
// SubmenuItem, so base must remain their first member.
Submenu* submenu_of(lv_obj_t* obj) { return reinterpret_cast<Submenu*>(obj); }
SubmenuItem* submenu_item_of(lv_obj_t* obj) { return reinterpret_cast<SubmenuItem*>(obj); }

// Checks before taking the address, since a member's address taken from a null submenu would no
// longer compare as null.
lv_obj_t* submenu_obj(Submenu* submenu) {
    tovu_check(submenu != nullptr);
    return &submenu->base.base;
}

bool submenu_input_feed(Widget* widget, const InputEvent* event) {
    lv_group_t* group = reinterpret_cast<Submenu*>(widget)->group;
    return focus_list_input(group, event, focus_list_call_item<SubmenuItem>, nullptr);
}

// The group has to exist before submenu_add_item, which puts each new item into it.
void submenu_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Submenu* submenu = submenu_of(obj);
    submenu->group = focus_list_init(&submenu->base, submenu_input_feed);
}

void submenu_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    focus_list_deinit(&submenu_of(obj)->group);
}

// The cursor is created first and so is child 0, ahead of the label. Index, callback and context
// are filled in later by submenu_add_item.
void submenu_item_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SubmenuItem* item = submenu_item_of(obj);
    focus_list_item_init(obj);
    item->cursor = widget_create_obj(&submenu_cursor_lvgl_class, obj);
    // The static variant keeps the pointer instead of copying, which suits a literal that outlives
    // every item.
    lv_label_set_text_static(item->cursor, kCursorText);
    item->label = lv_label_create(obj);
    // A new library label starts with placeholder text; this clears it.
    lv_label_set_text(item->label, "");
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
}

// The cursor follows the item's focus.
void submenu_item_lvgl_event(const lv_obj_class_t*, lv_event_t* e) {
    bool focused = false;
    // A null result means there is no focus change to show. The cursor is not in the group itself,
    // so the item's state has to be copied to it.
    if (lv_obj_t* obj = focus_list_item_focus_changed(&submenu_item_lvgl_class, e, &focused)) {
        lv_obj_set_state(submenu_item_of(obj)->cursor, LV_STATE_FOCUSED, focused);
    }
}

} // namespace

extern "C" {

constinit const lv_obj_class_t submenu_lvgl_class = focus_list_class(
    "widget-submenu", sizeof(Submenu), submenu_lvgl_constructor, submenu_lvgl_destructor);
constinit const lv_obj_class_t submenu_item_lvgl_class = focus_list_item_class(
    "submenu-item", sizeof(SubmenuItem), submenu_item_lvgl_constructor, submenu_item_lvgl_event);

constinit const lv_obj_class_t submenu_cursor_lvgl_class =
    widget_part_class(&lv_label_class, "submenu-cursor");

Submenu* submenu_alloc(Widget* parent) {
    return submenu_of(widget_alloc_of_class(&submenu_lvgl_class, parent));
}

// Deleting the object runs the class destructor, which releases the group.
void submenu_free(Submenu* submenu) { lv_obj_delete(submenu_obj(submenu)); }

Widget* submenu_get_base(Submenu* submenu) {
    tovu_check(submenu != nullptr);
    return &submenu->base;
}

void submenu_add_item(Submenu* submenu, const char* label, uint32_t index,
                      SubmenuItemCallback callback, void* context) {
    lv_obj_t* obj = submenu_obj(submenu);
    // Checked before the item is created, so a null label never leaves a half-built row.
    tovu_check(label != nullptr);
    SubmenuItem* item = submenu_item_of(widget_create_obj(&submenu_item_lvgl_class, obj));
    item->index = index;
    item->callback = callback;
    item->context = context;
    lv_label_set_text(item->label, label);
    // Joining comes last: the library focuses the first object added to an empty group at once,
    // and by then the item is complete.
    lv_group_add_obj(submenu->group, &item->base);
}

} // extern "C"
