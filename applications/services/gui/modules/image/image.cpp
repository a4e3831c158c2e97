// The image: a widget whose only child is a library image over a file path.

#include "image_i.h"

#include "widget_i.h"

#include "assets_icons.h"

#include "tovu/core/check.h"

namespace {

Image* image_of(lv_obj_t* obj) { return reinterpret_cast<Image*>(obj); }

lv_obj_t* image_obj(Image* image) {
    tovu_check(image != nullptr);
    return &image->base.base;
}

void image_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    image_of(obj)->image = lv_image_create(obj);
}

} // namespace

constinit const lv_obj_class_t image_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = image_lvgl_constructor,
    .name = "widget-image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(Image),
});

Image* image_alloc(Widget* parent) {
    return image_of(widget_alloc_of_class(&image_lvgl_class, parent));
}

void image_free(Image* image) { lv_obj_delete(image_obj(image)); }

Widget* image_get_base(Image* image) {
    tovu_check(image != nullptr);
    return &image->base;
}

bool image_set_source(Image* image, const char* path) {
    image_obj(image);
    tovu_check(path != nullptr);
    // cleared first, so that a file that fails never leaves the previous picture showing
    lv_image_set_src(image->image, nullptr);
    // the library takes a source by its first byte: an empty path (or one starting with a
    // control or symbol byte) would be read as a picture in memory, so only file paths go on
    if (lv_image_src_get_type(path) == LV_IMAGE_SRC_FILE) {
        lv_image_set_src(image->image, path);
    }
    if (lv_image_get_src(image->image) == nullptr) {
        lv_image_set_src(image->image, &I_load_error_9x9);
        return false;
    }
    return true;
}
