/**
 * @file widget_i.h
 * For the widget modules (C++ only): their library classes and the creation of their objects.
 *
 * Every class of the firmware is neither editable nor in a group by default; only the label is
 * theme-inheritable. A class is made at compile time (declare it `constinit`), so it is ready
 * before any object is created.
 */
#pragma once

#include "widget.h"

/** What differs between the firmware's classes, named as in the library's class record. */
struct WidgetClassSpec {
    const lv_obj_class_t* base_class;
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj) = nullptr;
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj) = nullptr;
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e) = nullptr;
    const char* name;
    int32_t width_def;
    int32_t height_def;
    uint32_t instance_size;
    bool theme_inheritable = false;
};

constexpr lv_obj_class_t widget_class(const WidgetClassSpec& spec) {
    return lv_obj_class_t{
        .base_class = spec.base_class,
        .constructor_cb = spec.constructor_cb,
        .destructor_cb = spec.destructor_cb,
        .event_cb = spec.event_cb,
        .user_data = nullptr,
        .name = spec.name,
        .width_def = spec.width_def,
        .height_def = spec.height_def,
        .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
        .instance_size = spec.instance_size,
        .theme_inheritable = spec.theme_inheritable ? LV_OBJ_CLASS_THEME_INHERITABLE_TRUE
                                                    : LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    };
}

/** A part of a widget: an object of the library's `base_class` (a label, an image) in all but
 *  its class, which the themes match; as large as its content. */
constexpr lv_obj_class_t widget_part_class(const lv_obj_class_t* base_class, const char* name) {
    return widget_class({
        .base_class = base_class,
        .name = name,
        .width_def = LV_SIZE_CONTENT,
        .height_def = LV_SIZE_CONTENT,
        .instance_size = 0, // the library object's own
    });
}

/** Creates an object of `object_class` under `parent` and initialises it: its constructors run
 *  and the display's theme styles it. */
lv_obj_t* widget_create_obj(const lv_obj_class_t* object_class, lv_obj_t* parent);

/** A module's alloc: the object of `object_class` under the parent widget (null halts). */
lv_obj_t* widget_alloc_of_class(const lv_obj_class_t* object_class, Widget* parent);
