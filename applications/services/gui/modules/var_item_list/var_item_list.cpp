// The variable item list: a widget with a column of items and a focus group of its own. Each
// item holds an editor (arrows around the value's text) that the list's input feed steps while
// it is in edit mode.
#include "var_item_list_i.h"

#include "focus_list.h"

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

// These casts hold only while the lv_obj_t sits at the very start of each struct and the object
// was created from the matching class, whose instance size covers the whole struct.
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

// The copy belongs to the caller and comes from malloc, so it must be released with free, as the
// editor's destructor does. Running out of memory halts.
char* copy_text(const char* text) {
    const size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(size));
    tovu_check(copy != nullptr);
    memcpy(copy, text, size);
    return copy;
}

// ---- the editor ----

void var_item_editor_update(VarItemEditor* editor) {
    // An arrow is disabled when no step is left in its direction. With min equal to max both are
    // disabled.
    lv_obj_set_state(editor->arrow_left, LV_STATE_DISABLED, editor->value == editor->min);
    lv_obj_set_state(editor->arrow_right, LV_STATE_DISABLED, editor->value == editor->max);
    // The infinity sign takes precedence over the texts of all types, so this test comes before
    // the switch. A timebox from 0 to 180 with VarItemFlagMinIsInf shows the sign at 0 instead of
    // "0 m", while 5 is shown as usual.
    if ((editor->value == editor->min && (editor->flags & VarItemFlagMinIsInf) != 0) ||
        (editor->value == editor->max && (editor->flags & VarItemFlagMaxIsInf) != 0)) {
        // The static variant keeps only the pointer, which is fine for a constant that lives as
        // long as the program.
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
        // 95 gives 1 hour and 35 minutes and uses the combined text, 60 gives 1 and 0 and uses the
        // hours text, 45 gives 0 and 45 and uses the minutes text. Testing the hours first makes 0
        // show as zero minutes rather than zero hours.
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
        // The value indexes the choices directly, so it has to be checked against their count
        // before the read. The sign is tested first because a negative value would turn into a
        // large one in the cast.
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
        // The callback is handed the item, not the editor. The item is found as the editor's
        // parent, so the editor has to remain a direct child of its item, as the item's
        // constructor makes it.
        editor->callback(item_of(lv_obj_get_parent(&editor->base)), editor->context);
    }
}

void var_item_editor_increment(VarItemEditor* editor) {
    if (editor->value < editor->max) {
        // Stepping from min lands exactly on max, because check_range accepts only ranges that the
        // step divides: 10 to 30 in steps of 10 goes 10, 20, 30. At max nothing happens, not even
        // the callback.
        editor->value += editor->step;
        // The value is stored before the callback, so var_item_get_value returns the new one
        // there. The label is refreshed afterwards and shows whatever value and flags the callback
        // leaves behind.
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
    // The type must already be set by var_item_set_range. Timebox and switch texts have no place
    // for a suffix, so even a null one halts for them.
    tovu_check(editor->type != VarItemTypeTimebox && editor->type != VarItemTypeSwitch);
    // A suffix can be given only once, since a second copy would leak the first. The constructor
    // does not set this field, so the check relies on LVGL clearing the memory of a new object.
    tovu_check(editor->suffix == nullptr);
    editor->suffix = suffix != nullptr ? copy_text(suffix) : nullptr;
}

// The texts are copied one by one, so the caller's arrays may be temporary. Exactly one of `texts`
// and `pairs` is non-null. Of the pairs only the keys are kept, which is why
// var_item_set_value_key_value needs the pairs passed again.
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
    // The theme's normal font tells the two displays apart: the small tiny5 font means the front
    // one, which gets triangles for arrows, while the back one gets plain "<" and ">".
    const bool front = lv_theme_get_font_normal(obj) == &lv_font_tiny5_8;
    editor->arrow_left = widget_create_obj(&var_item_arrow_lvgl_class, obj);
    lv_label_set_text_static(editor->arrow_left, front ? "◃" : "<");
    editor->text = lv_label_create(obj);
    lv_label_set_text(editor->text, "");
    editor->arrow_right = widget_create_obj(&var_item_arrow_lvgl_class, obj);
    lv_label_set_text_static(editor->arrow_right, front ? "▹" : ">");
}

void var_item_editor_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // Only the malloc copies are released here; the arrows and the text label are child objects,
    // which LVGL deletes with their parent. The suffix may be null, which free accepts, and only
    // selectors have choices.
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
    focus_list_item_init(obj);
    item->cursor = widget_create_obj(&var_item_cursor_lvgl_class, obj);
    lv_label_set_text_static(item->cursor, kCursorText);
    item->label = lv_label_create(obj);
    lv_label_set_text(item->label, "");
    // The label takes the width that the cursor and the editor leave over, and a long label wraps
    // instead of pushing the editor out.
    lv_obj_set_flex_grow(item->label, 1);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
    item->editor = editor_of(widget_create_obj(&var_item_editor_lvgl_class, obj));
}

// The cursor follows the item's focus.
void var_item_lvgl_event(const lv_obj_class_t*, lv_event_t* e) {
    bool focused = false;
    if (lv_obj_t* obj = focus_list_item_focus_changed(&var_item_lvgl_class, e, &focused)) {
        // The cursor is an object of its own with its own state, so the item's focus has to be
        // copied to it for its focused style to apply.
        lv_obj_set_state(item_of(obj)->cursor, LV_STATE_FOCUSED, focused);
    }
}

// Moves the highlight between the item and its editor by changing states only. The group's focus
// stays on the item throughout, so leaving edit mode continues at the same place. `list->edited`
// is what the input feed looks at to choose between moving the focus and stepping the value.
void var_item_set_editing(VarItemList* list, VarItem* item, bool editing) {
    lv_obj_set_state(&item->editor->base, LV_STATE_EDITED, editing);
    lv_obj_set_state(&item->base, LV_STATE_FOCUSED, !editing);
    lv_obj_set_state(item->cursor, LV_STATE_EDITED, editing);
    lv_obj_set_state(item->cursor, LV_STATE_FOCUSED, !editing);
    list->edited = editing ? item->editor : nullptr;
}

VarItem* var_item_alloc(VarItemList* list, const char* label, VarItemChangeCallback callback,
                        void* context) {
    // Both the list and the label are checked before the object is created.
    lv_obj_t* obj = list_obj(list);
    tovu_check(label != nullptr);
    VarItem* item = item_of(widget_create_obj(&var_item_lvgl_class, obj));
    // LVGL focuses the first object added to a group, so the first item of a list is selected
    // without further calls.
    lv_group_add_obj(list->group, &item->base);
    lv_label_set_text(item->label, label);
    item->editor->callback = callback;
    item->editor->context = context;
    // Must be set before the first var_item_editor_update, which takes the timebox and switch
    // texts from this context.
    item->editor->l10n = gui_get_l10n_context(static_cast<Gui*>(tovu_record_open(RECORD_GUI)));
    tovu_record_close(RECORD_GUI);
    return item;
}

// Sets the type that the suffix and choices setters check, so it comes before them. The value
// starts at min, and the label stays unchanged until var_item_editor_update is called.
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
    // The subtraction is done in 64 bits because a range such as INT32_MIN to INT32_MAX does not
    // fit in 32. The step is tested first, which keeps a step of 0 from reaching the division. For
    // 0 to 6 in steps of 4 the remainder is 2, which halts.
    if (step <= 0 || ((static_cast<int64_t>(max) - min) % step) != 0) {
        tovu_crash("Step error: range must be evenly divisible");
    }
}

// A selector over `count` choices, shown by their `texts` or else by the keys of their `pairs`.
VarItem* var_item_add_selector(VarItemList* list, const char* label, const char* suffix,
                               const char* const* texts, const VarItemKeyValue* pairs,
                               uint32_t count, VarItemChangeCallback callback, void* context) {
    // With a count of 0, the unsigned count - 1 below would wrap around to 4294967295.
    tovu_check(count > 0);
    VarItem* item = var_item_alloc(list, label, callback, context);
    // The order matters: the range sets the type that the two setters check, and the update reads
    // the choices, so it comes last. Two choices give the range 0 to 1.
    var_item_set_range(item->editor, VarItemTypeSelector, 0, static_cast<int32_t>(count - 1), 1);
    var_item_editor_set_choices(item->editor, texts, pairs, count);
    var_item_editor_set_suffix(item->editor, suffix);
    var_item_editor_update(item->editor);
    return item;
}

// ---- the list ----

// Ok or Start on the focused item while not editing.
void var_item_start_editing(lv_obj_t* obj, void* list) {
    // The list arrives as the untyped context that the input feed gave to focus_list_input. The
    // object is one from the list's group, to which var_item_alloc adds only items, so the cast to
    // an item holds.
    var_item_set_editing(static_cast<VarItemList*>(list), item_of(obj), true);
}

// While not editing the keys move the focus, and Ok or Start edits the focused item (Back is
// passed on); while editing Up and Down step the value, Ok or Start leave edit mode, and Back
// leaves it and calls the change callback.
bool var_item_list_input_feed(Widget* widget, const InputEvent* event) {
    VarItemList* list = reinterpret_cast<VarItemList*>(widget);
    // Kept in a local because leaving edit mode clears `list->edited`, while the Back case still
    // needs the editor for the callback.
    VarItemEditor* edited = list->edited;
    if (edited == nullptr) {
        return focus_list_input(list->group, event, var_item_start_editing, list);
    }
    // Other event types are reported as not consumed and leave the value alone, so one click steps
    // only once even if it produces several events.
    if (event->type != InputTypeShort) {
        return false;
    }
    switch (event->key) {
    case InputKeyUp:
        var_item_editor_increment(edited);
        return true;
    case InputKeyDown:
        var_item_editor_decrement(edited);
        return true;
    case InputKeyOk:
    case InputKeyStart:
        var_item_set_editing(list, item_of(lv_obj_get_parent(&edited->base)), false);
        return true;
    case InputKeyBack:
        // Edit mode ends before the callback runs, so the callback already finds the list in its
        // normal state. It runs even when the value was not changed, which lets the owner treat it
        // as the end of editing.
        var_item_set_editing(list, item_of(lv_obj_get_parent(&edited->base)), false);
        var_item_editor_changed(edited);
        return true;
    default:
        // Keys without a meaning in edit mode, such as Left, are left to whoever handles the event
        // next.
        return false;
    }
}

void var_item_list_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemList* list = list_of(obj);
    list->edited = nullptr;
    // The group has to exist before any item is added, since var_item_alloc puts each new item
    // into it.
    list->group = focus_list_init(&list->base, var_item_list_input_feed);
}

void var_item_list_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    focus_list_deinit(&list_of(obj)->group);
}

} // namespace

extern "C" {

// The instance size makes LVGL allocate room for the whole struct, which the casts at the top
// depend on. As constinit, the class is complete before any code runs, so the order of static
// initialization does not matter.
constinit const lv_obj_class_t var_item_list_lvgl_class =
    focus_list_class("widget-var-item-list", sizeof(VarItemList), var_item_list_lvgl_constructor,
                     var_item_list_lvgl_destructor);
constinit const lv_obj_class_t var_item_lvgl_class = focus_list_item_class(
    "var-item", sizeof(VarItem), var_item_lvgl_constructor, var_item_lvgl_event);

constinit const lv_obj_class_t var_item_editor_lvgl_class = widget_class({
    .base_class = &lv_obj_class,
    .constructor_cb = var_item_editor_lvgl_constructor,
    .destructor_cb = var_item_editor_lvgl_destructor,
    .name = "var-item-editor",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(VarItemEditor),
});

constinit const lv_obj_class_t var_item_cursor_lvgl_class =
    widget_part_class(&lv_label_class, "var-item-cursor");
constinit const lv_obj_class_t var_item_arrow_lvgl_class =
    widget_part_class(&lv_label_class, "var-item-arrow");

VarItemList* var_item_list_alloc(Widget* parent) {
    return list_of(widget_alloc_of_class(&var_item_list_lvgl_class, parent));
}

// Deleting the list object also deletes its items and their editors, so VarItem pointers from the
// add calls are invalid afterwards.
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
    // No suffix call follows, because var_item_editor_set_suffix halts for this type; the units
    // come from the localized texts.
    var_item_set_range(item->editor, VarItemTypeTimebox, min_mn, max_mn, step_mn);
    var_item_editor_update(item->editor);
    return item;
}

VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char* const* choices, uint32_t count,
                                    VarItemChangeCallback callback, void* context) {
    // Has to be checked here, since the shared helper takes null texts to mean that the pairs are
    // used.
    tovu_check(choices != nullptr);
    return var_item_add_selector(list, label, suffix, choices, nullptr, count, callback, context);
}

VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label,
                                              const char* suffix, const VarItemKeyValue* pairs,
                                              uint32_t count, VarItemChangeCallback callback,
                                              void* context) {
    tovu_check(pairs != nullptr);
    return var_item_add_selector(list, label, suffix, nullptr, pairs, count, callback, context);
}

VarItem* var_item_list_add_switch(VarItemList* list, const char* label,
                                  VarItemChangeCallback callback, void* context) {
    VarItem* item = var_item_alloc(list, label, callback, context);
    // A switch is a range from 0 to 1, so the common stepping works unchanged: Up turns it on and
    // Down turns it off.
    var_item_set_range(item->editor, VarItemTypeSwitch, 0, 1, 1);
    var_item_editor_update(item->editor);
    return item;
}

void var_item_set_value(VarItem* item, int32_t value) {
    VarItemEditor* editor = item_editor(item);
    tovu_check(value >= editor->min && value <= editor->max);
    tovu_check(value % editor->step == 0);
    // For an unchanged value the label is already right, since each change of value or flags is
    // followed by an update.
    if (value != editor->value) {
        editor->value = value;
        var_item_editor_update(editor);
    }
}

void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* pairs, int32_t value) {
    VarItemEditor* editor = item_editor(item);
    tovu_check(pairs != nullptr);
    int32_t index = editor->max + 1; // not found: out of range
    // Reads one pair for each choice, so `pairs` must be at least as long as the choices and in
    // the same order. With slow = 5 and fast = 50, the value 50 selects index 1, while 7 leaves
    // the index at 2, above the max of 1, and var_item_set_value halts.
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
    // Replaces all flags rather than adding to them, so both must be passed together to have both
    // ends shown as infinity. The update is called directly because the text can change while the
    // value does not.
    editor->flags = flags;
    var_item_editor_update(editor);
}

} // extern "C"
