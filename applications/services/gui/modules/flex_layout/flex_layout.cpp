// The flex layout: a widget with the library's flex layout, and a rule that stretches each new
// child across the line.

#include "flex_layout.h"

#include "widget_i.h"

#include "tovu/core/check.h"

struct FlexLayout {
    Widget base;
};

namespace {

lv_obj_t* flex_layout_obj(FlexLayout* layout) {
    tovu_check(layout != nullptr);
    return &layout->base.base;
}

// A new child fills the layout across its line: as high as a row, as wide as a column. Only for
// layouts of exactly this class, and only for the layout's own children: the library tells every
// ancestor of a new object too (the event then targets the object's parent), and a child that
// moves in from another parent comes without the child.
void flex_event_callback(const lv_obj_class_t*, lv_event_t* e) {
    if (lv_obj_event_base(&flex_layout_lvgl_class, e) != LV_RESULT_OK) {
        return;
    }
    if (lv_event_get_code(e) != LV_EVENT_CHILD_CREATED) {
        return;
    }
    lv_obj_t* target = static_cast<lv_obj_t*>(lv_event_get_target(e));
    if (target != lv_event_get_current_target(e) || lv_obj_get_class(target) != &flex_layout_lvgl_class) {
        return;
    }
    lv_obj_t* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    if (child == nullptr) {
        return;
    }
    switch (lv_obj_get_style_flex_flow(target, LV_PART_MAIN)) {
        case LV_FLEX_FLOW_ROW:
            lv_obj_set_height(child, LV_PCT(100));
            break;
        case LV_FLEX_FLOW_COLUMN:
            lv_obj_set_width(child, LV_PCT(100));
            break;
        default:
            break;
    }
}

} // namespace

constinit const lv_obj_class_t flex_layout_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .event_cb = flex_event_callback,
    .name = "widget-flex-layout",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(FlexLayout),
});

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    tovu_check(parent != nullptr);
    tovu_check(type < FlexLayoutTypeMax);
    lv_obj_t* obj = widget_alloc_of_class(&flex_layout_lvgl_class, parent);
    lv_obj_set_flex_flow(obj, type == FlexLayoutTypeRow ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
    return reinterpret_cast<FlexLayout*>(obj);
}

void flex_layout_free(FlexLayout* layout) { lv_obj_delete(flex_layout_obj(layout)); }

Widget* flex_layout_get_base(FlexLayout* layout) {
    tovu_check(layout != nullptr);
    return &layout->base;
}

void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing) {
    lv_obj_t* obj = flex_layout_obj(layout);
    if (lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN) {
        lv_obj_set_style_pad_row(obj, spacing, LV_PART_MAIN);
    } else {
        lv_obj_set_style_pad_column(obj, spacing, LV_PART_MAIN);
    }
}

void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    lv_obj_t* obj = flex_layout_obj(layout);
    tovu_check(child != nullptr);
    if (lv_obj_get_parent(&child->base) == obj) {
        lv_obj_set_flex_grow(&child->base, grow);
    }
}
