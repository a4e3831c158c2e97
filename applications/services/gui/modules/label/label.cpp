// The label: a widget with one library label child that shows the widget's own string as static
// text, and a size rule that makes the child follow the widget's width and height styles.

#include "label_i.h"

#include "tovu/core/check.h"

namespace {

Label* label_of(lv_obj_t* obj) { return reinterpret_cast<Label*>(obj); }

lv_obj_t* label_obj(Label* label) {
    tovu_check(label != nullptr);
    return &label->base.base;
}

void label_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = label_of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->label = lv_label_create(obj);
    label->text = tovu_string_alloc();
}

void label_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    tovu_string_free(label_of(obj)->text);
}

// A content-sized widget lets the text size the child; a widget of a given (or relative) size
// makes the child fill it, so that the text wraps within the width. A size given that equals the
// size the text gave changes no size: the style's change counts too.
void label_event_callback(const lv_obj_class_t*, lv_event_t* e) {
    if (lv_obj_event_base(&label_lvgl_class, e) != LV_RESULT_OK) {
        return;
    }
    lv_event_code_t code = lv_event_get_code(e);
    if (code != LV_EVENT_SIZE_CHANGED && code != LV_EVENT_STYLE_CHANGED) {
        return;
    }
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    Label* label = label_of(obj);
    lv_obj_set_width(label->label, lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT
                                       ? LV_SIZE_CONTENT
                                       : LV_PCT(100));
    lv_obj_set_height(label->label, lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT
                                        ? LV_SIZE_CONTENT
                                        : LV_PCT(100));
}

void label_show_text(Label* label) {
    lv_label_set_text_static(label->label, tovu_string_get_cstr(label->text));
}

} // namespace

const lv_obj_class_t label_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = label_lvgl_constructor,
    .destructor_cb = label_lvgl_destructor,
    .event_cb = label_event_callback,
    .user_data = nullptr,
    .name = "widget-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(Label),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

Label* label_alloc(Widget* parent) {
    tovu_check(parent != nullptr);
    lv_obj_t* obj = lv_obj_class_create_obj(&label_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return label_of(obj);
}

void label_free(Label* label) { lv_obj_delete(label_obj(label)); }

Widget* label_get_base(Label* label) {
    tovu_check(label != nullptr);
    return &label->base;
}

void label_set_text(Label* label, const char* text) {
    label_obj(label);
    tovu_check(text != nullptr);
    tovu_string_set_str(label->text, text);
    label_show_text(label);
}

void label_set_text_fmt(Label* label, const char* format, ...) {
    label_obj(label);
    tovu_check(format != nullptr);
    va_list args;
    va_start(args, format);
    tovu_string_vprintf(label->text, format, args);
    va_end(args);
    label_show_text(label);
}

void label_set_line_spacing(Label* label, int32_t spacing) {
    lv_obj_set_style_text_line_space(label_obj(label), spacing, LV_PART_MAIN);
}

void label_set_text_align(Label* label, TextAlign align) {
    lv_obj_t* obj = label_obj(label);
    tovu_check(align < TextAlignMax);
    // the values are the library's own
    lv_obj_set_style_text_align(obj, static_cast<lv_text_align_t>(align), LV_PART_MAIN);
}
