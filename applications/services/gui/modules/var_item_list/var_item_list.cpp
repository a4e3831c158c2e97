// The variable item list: a widget with a column of items and a focus group of its own. Each
// item holds an editor (arrows around the value's text) that the list's input feed steps while
// it is in edit mode.
#include "var_item_list_i.h"

#include "gui.h"
#include "lvgl_addons/fonts.h"

#include "tovu/core/check.h"
#include "tovu/core/record.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr const char* kCursorText = "▹";
constexpr const char* kInfinity = "∞";

enum : L10nKey {
    kKeyMinutes = 0,
    kKeyHours = 1,
    kKeyHoursMinutes = 2,
    kKeyOn = 3,
    kKeyOff = 4,
};

VarItemList* list_of(lv_obj_t* obj) { return reinterpret_cast<VarItemList*>(obj); }
VarItem* item_of(lv_obj_t* obj) { return reinterpret_cast<VarItem*>(obj); }
VarItemEditor* editor_of(lv_obj_t* obj) { return reinterpret_cast<VarItemEditor*>(obj); }

lv_obj_t* list_obj(VarItemList* list) {
    tovu_check(list != nullptr);
    return &list->base.base;
}

VarItemEditor* item_editor(VarItem* item) {
    tovu_check(item != nullptr);
    return item->editor;
}

lv_obj_t* create_obj(const lv_obj_class_t* object_class, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(object_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

char* copy_text(const char* text) {
    const size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(size));
    tovu_check(copy != nullptr);
    memcpy(copy, text, size);
    return copy;
}

void set_state(lv_obj_t* obj, lv_state_t state, bool on) {
    if (on) {
        lv_obj_add_state(obj, state);
    } else {
        lv_obj_remove_state(obj, state);
    }
}

void scroll_begin_callback(lv_event_t* e) {
    auto* anim = static_cast<lv_anim_t*>(lv_event_get_param(e));
    if (anim != nullptr) {
        lv_anim_set_duration(anim, 0);
    }
}

// ---- the editor ----

void var_item_editor_update(VarItemEditor* editor) {
    set_state(editor->arrow_left, LV_STATE_DISABLED, editor->value == editor->min);
    set_state(editor->arrow_right, LV_STATE_DISABLED, editor->value == editor->max);
    if ((editor->value == editor->min && (editor->flags & VarItemFlagMinIsInf) != 0) ||
        (editor->value == editor->max && (editor->flags & VarItemFlagMaxIsInf) != 0)) {
        lv_label_set_text_static(editor->text, kInfinity);
        return;
    }
    const long value = editor->value;
    switch (editor->type) {
    case VarItemTypeSpinbox:
        if (editor->suffix != nullptr) {
            lv_label_set_text_fmt(editor->text, "%ld %s", value, editor->suffix);
        } else {
            lv_label_set_text_fmt(editor->text, "%ld", value);
        }
        break;
    case VarItemTypeTimebox: {
        const int hours = static_cast<int>(editor->value / 60);
        const int minutes = static_cast<int>(editor->value % 60);
        if (hours == 0) {
            lv_label_set_text(editor->text, l10n_get(editor->l10n, kKeyMinutes, minutes));
        } else if (minutes == 0) {
            lv_label_set_text(editor->text, l10n_get(editor->l10n, kKeyHours, hours));
        } else {
            lv_label_set_text(editor->text,
                              l10n_get(editor->l10n, kKeyHoursMinutes, hours, minutes));
        }
        break;
    }
    case VarItemTypeSelector: {
        tovu_check(editor->choices != nullptr);
        tovu_check(editor->value >= 0 &&
                   static_cast<uint32_t>(editor->value) < editor->choices->count);
        const char* choice = editor->choices->text[editor->value];
        if (editor->suffix != nullptr) {
            lv_label_set_text_fmt(editor->text, "%s %s", choice, editor->suffix);
        } else {
            lv_label_set_text(editor->text, choice);
        }
        break;
    }
    case VarItemTypeSwitch:
        lv_label_set_text(editor->text,
                          l10n_get(editor->l10n, editor->value != 0 ? kKeyOn : kKeyOff));
        break;
    default:
        tovu_crash("Unknown item type");
    }
}

void var_item_editor_changed(VarItemEditor* editor) {
    if (editor->callback != nullptr) {
        editor->callback(item_of(lv_obj_get_parent(&editor->base)), editor->context);
    }
}

void var_item_editor_increment(VarItemEditor* editor) {
    if (editor->value < editor->max) {
        editor->value += editor->step;
        var_item_editor_changed(editor);
        var_item_editor_update(editor);
    }
}

void var_item_editor_decrement(VarItemEditor* editor) {
    if (editor->value > editor->min) {
        editor->value -= editor->step;
        var_item_editor_changed(editor);
        var_item_editor_update(editor);
    }
}

void var_item_editor_set_suffix(VarItemEditor* editor, const char* suffix) {
    tovu_check(editor->type != VarItemTypeTimebox && editor->type != VarItemTypeSwitch);
    tovu_check(editor->suffix == nullptr);
    editor->suffix = suffix != nullptr ? copy_text(suffix) : nullptr;
}

void var_item_editor_set_choices(VarItemEditor* editor, const char* const* texts,
                                 const VarItemKeyValue* pairs, uint32_t count) {
    tovu_check(editor->type == VarItemTypeSelector);
    tovu_check(editor->choices == nullptr);
    auto* choices = static_cast<VarItemSelectorChoices*>(malloc(sizeof(VarItemSelectorChoices)));
    tovu_check(choices != nullptr);
    choices->text = static_cast<char**>(malloc(count * sizeof(char*)));
    tovu_check(choices->text != nullptr);
    for (uint32_t i = 0; i < count; i++) {
        const char* text = texts != nullptr ? texts[i] : pairs[i].key;
        tovu_check(text != nullptr);
        choices->text[i] = copy_text(text);
    }
    choices->count = count;
    editor->choices = choices;
}

void var_item_editor_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemEditor* editor = editor_of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    const bool front = lv_theme_get_font_normal(obj) == &lv_font_tiny5_8;
    editor->arrow_left = create_obj(&var_item_arrow_lvgl_class, obj);
    lv_label_set_text_static(editor->arrow_left, front ? "◃" : "<");
    editor->text = lv_label_create(obj);
    lv_label_set_text(editor->text, "");
    editor->arrow_right = create_obj(&var_item_arrow_lvgl_class, obj);
    lv_label_set_text_static(editor->arrow_right, front ? "▹" : ">");
}

void var_item_editor_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemEditor* editor = editor_of(obj);
    free(editor->suffix);
    editor->suffix = nullptr;
    if (editor->choices != nullptr) {
        for (uint32_t i = 0; i < editor->choices->count; i++) {
            free(editor->choices->text[i]);
        }
        free(editor->choices->text);
        free(editor->choices);
        editor->choices = nullptr;
    }
}

// ---- the item ----

void var_item_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItem* item = item_of(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    item->cursor = create_obj(&var_item_cursor_lvgl_class, obj);
    lv_label_set_text_static(item->cursor, kCursorText);
    item->label = lv_label_create(obj);
    lv_label_set_text(item->label, "");
    lv_obj_set_flex_grow(item->label, 1);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
    item->editor = editor_of(create_obj(&var_item_editor_lvgl_class, obj));
}

void var_item_lvgl_event(const lv_obj_class_t*, lv_event_t* e) {
    if (lv_obj_event_base(&var_item_lvgl_class, e) != LV_RESULT_OK) {
        return;
    }
    lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_FOCUSED || code == LV_EVENT_DEFOCUSED) {
        auto* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
        set_state(item_of(obj)->cursor, LV_STATE_FOCUSED, code == LV_EVENT_FOCUSED);
    }
}

void var_item_set_editing(VarItemList* list, VarItem* item, bool editing) {
    set_state(&item->editor->base, LV_STATE_EDITED, editing);
    set_state(&item->base, LV_STATE_FOCUSED, !editing);
    set_state(item->cursor, LV_STATE_EDITED, editing);
    set_state(item->cursor, LV_STATE_FOCUSED, !editing);
    list->edited = editing ? item->editor : nullptr;
}

VarItem* var_item_alloc(VarItemList* list, const char* label, VarItemChangeCallback callback,
                        void* context) {
    lv_obj_t* obj = list_obj(list);
    tovu_check(label != nullptr);
    VarItem* item = item_of(create_obj(&var_item_lvgl_class, obj));
    lv_group_add_obj(list->group, &item->base);
    lv_label_set_text(item->label, label);
    item->editor->callback = callback;
    item->editor->context = context;
    item->editor->l10n = gui_get_l10n_context(static_cast<Gui*>(tovu_record_open(RECORD_GUI)));
    tovu_record_close(RECORD_GUI);
    return item;
}

void var_item_set_range(VarItemEditor* editor, VarItemType type, int32_t min, int32_t max,
                        int32_t step) {
    editor->type = type;
    editor->min = min;
    editor->max = max;
    editor->step = step;
    editor->value = min;
}

// Checked before the item exists, so a halt leaves no half-made item behind.
void check_range(int32_t min, int32_t max, int32_t step) {
    if (max < min) {
        tovu_crash("Range error: min > max");
    }
    if (step <= 0 || ((static_cast<int64_t>(max) - min) % step) != 0) {
        tovu_crash("Step error: range must be evenly divisible");
    }
}

// ---- the list ----

bool var_item_list_input_feed(Widget* widget, const InputEvent* event) {
    VarItemList* list = reinterpret_cast<VarItemList*>(widget);
    if (event->type != InputTypeShort) {
        return false;
    }
    VarItemEditor* edited = list->edited;
    switch (event->key) {
    case InputKeyUp:
        if (edited != nullptr) {
            var_item_editor_increment(edited);
        } else {
            lv_group_focus_next(list->group);
        }
        return true;
    case InputKeyDown:
        if (edited != nullptr) {
            var_item_editor_decrement(edited);
        } else {
            lv_group_focus_prev(list->group);
        }
        return true;
    case InputKeyOk:
    case InputKeyStart:
        if (edited != nullptr) {
            var_item_set_editing(list, item_of(lv_obj_get_parent(&edited->base)), false);
        } else if (lv_obj_t* focused = lv_group_get_focused(list->group)) {
            var_item_set_editing(list, item_of(focused), true);
        }
        return true;
    case InputKeyBack:
        if (edited == nullptr) {
            return false;
        }
        var_item_set_editing(list, item_of(lv_obj_get_parent(&edited->base)), false);
        var_item_editor_changed(edited);
        return true;
    default:
        return false;
    }
}

void var_item_list_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemList* list = list_of(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    list->group = lv_group_create();
    lv_group_set_wrap(list->group, false);
    list->edited = nullptr;
    lv_obj_add_event_cb(obj, scroll_begin_callback, LV_EVENT_SCROLL_BEGIN, nullptr);
    widget_set_input_feed_callback(&list->base, var_item_list_input_feed);
}

void var_item_list_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemList* list = list_of(obj);
    lv_group_delete(list->group);
    list->group = nullptr;
}

constexpr lv_obj_class_t make_class(const lv_obj_class_t* base, void (*ctor)(const lv_obj_class_t*, lv_obj_t*),
                                    void (*dtor)(const lv_obj_class_t*, lv_obj_t*),
                                    void (*event)(const lv_obj_class_t*, lv_event_t*), const char* name,
                                    int32_t width, int32_t height, uint32_t size) {
    return lv_obj_class_t{
        .base_class = base,
        .constructor_cb = ctor,
        .destructor_cb = dtor,
        .event_cb = event,
        .user_data = nullptr,
        .name = name,
        .width_def = width,
        .height_def = height,
        .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
        .instance_size = size,
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    };
}

} // namespace

extern "C" {

const lv_obj_class_t var_item_list_lvgl_class =
    make_class(&widget_lvgl_class, var_item_list_lvgl_constructor, var_item_list_lvgl_destructor,
               nullptr, "widget-var-item-list", LV_PCT(100), LV_PCT(100), sizeof(VarItemList));
const lv_obj_class_t var_item_lvgl_class =
    make_class(&lv_obj_class, var_item_lvgl_constructor, nullptr, var_item_lvgl_event, "var-item",
               LV_PCT(100), LV_SIZE_CONTENT, sizeof(VarItem));
const lv_obj_class_t var_item_editor_lvgl_class =
    make_class(&lv_obj_class, var_item_editor_lvgl_constructor, var_item_editor_lvgl_destructor,
               nullptr, "var-item-editor", LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(VarItemEditor));
// the library label's instance
const lv_obj_class_t var_item_cursor_lvgl_class =
    make_class(&lv_label_class, nullptr, nullptr, nullptr, "var-item-cursor", LV_SIZE_CONTENT,
               LV_SIZE_CONTENT, 0);
const lv_obj_class_t var_item_arrow_lvgl_class =
    make_class(&lv_label_class, nullptr, nullptr, nullptr, "var-item-arrow", LV_SIZE_CONTENT,
               LV_SIZE_CONTENT, 0);

VarItemList* var_item_list_alloc(Widget* parent) {
    tovu_check(parent != nullptr);
    return list_of(create_obj(&var_item_list_lvgl_class, &parent->base));
}

void var_item_list_free(VarItemList* list) { lv_obj_delete(list_obj(list)); }

Widget* var_item_list_get_base(VarItemList* list) {
    tovu_check(list != nullptr);
    return &list->base;
}

VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix,
                                   int32_t min, int32_t max, int32_t step,
                                   VarItemChangeCallback callback, void* context) {
    check_range(min, max, step);
    VarItem* item = var_item_alloc(list, label, callback, context);
    var_item_set_range(item->editor, VarItemTypeSpinbox, min, max, step);
    var_item_editor_set_suffix(item->editor, suffix);
    var_item_editor_update(item->editor);
    return item;
}

VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn,
                                   int32_t max_mn, int32_t step_mn, VarItemChangeCallback callback,
                                   void* context) {
    check_range(min_mn, max_mn, step_mn);
    VarItem* item = var_item_alloc(list, label, callback, context);
    var_item_set_range(item->editor, VarItemTypeTimebox, min_mn, max_mn, step_mn);
    var_item_editor_update(item->editor);
    return item;
}

VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char* const* choices, uint32_t count,
                                    VarItemChangeCallback callback, void* context) {
    tovu_check(choices != nullptr && count > 0);
    VarItem* item = var_item_alloc(list, label, callback, context);
    var_item_set_range(item->editor, VarItemTypeSelector, 0, static_cast<int32_t>(count - 1), 1);
    var_item_editor_set_choices(item->editor, choices, nullptr, count);
    var_item_editor_set_suffix(item->editor, suffix);
    var_item_editor_update(item->editor);
    return item;
}

VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label,
                                              const char* suffix, const VarItemKeyValue* pairs,
                                              uint32_t count, VarItemChangeCallback callback,
                                              void* context) {
    tovu_check(pairs != nullptr && count > 0);
    VarItem* item = var_item_alloc(list, label, callback, context);
    var_item_set_range(item->editor, VarItemTypeSelector, 0, static_cast<int32_t>(count - 1), 1);
    var_item_editor_set_choices(item->editor, nullptr, pairs, count);
    var_item_editor_set_suffix(item->editor, suffix);
    var_item_editor_update(item->editor);
    return item;
}

VarItem* var_item_list_add_switch(VarItemList* list, const char* label,
                                  VarItemChangeCallback callback, void* context) {
    VarItem* item = var_item_alloc(list, label, callback, context);
    var_item_set_range(item->editor, VarItemTypeSwitch, 0, 1, 1);
    var_item_editor_update(item->editor);
    return item;
}

void var_item_set_value(VarItem* item, int32_t value) {
    VarItemEditor* editor = item_editor(item);
    tovu_check(value >= editor->min && value <= editor->max);
    tovu_check(value % editor->step == 0);
    if (value != editor->value) {
        editor->value = value;
        var_item_editor_update(editor);
    }
}

void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* pairs, int32_t value) {
    VarItemEditor* editor = item_editor(item);
    tovu_check(pairs != nullptr);
    int32_t index = editor->max + 1; // not found: out of range
    for (int32_t i = editor->min; i <= editor->max; i++) {
        if (pairs[i].value == value) {
            index = i;
            break;
        }
    }
    var_item_set_value(item, index);
}

int32_t var_item_get_value(VarItem* item) { return item_editor(item)->value; }

void var_item_set_flags(VarItem* item, uint32_t flags) {
    VarItemEditor* editor = item_editor(item);
    editor->flags = flags;
    var_item_editor_update(editor);
}

} // extern "C"
