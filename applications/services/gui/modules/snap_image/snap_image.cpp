// The snap image: a widget whose only child is a library canvas over a copy of the display's
// active draw buffer, and the effects applied to that copy.

#include "snap_image_i.h"

#include "widget_i.h"

#include "tovu/core/check.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Copies the display's active draw buffer into a buffer of its own, shown by a canvas, and alters
// that copy with effects. Setting an effect only stores its strength; the next capture copies the
// pixels and then runs the handlers of the effects with a nonzero strength, which edit the copy in
// place. The buffer is allocated in the class constructor from the display's size and colour
// format, and freed in the destructor.
typedef void (*SnapImageEffectHandler)(SnapImage* image, uint8_t strength);

SnapImage* snap_image_of(lv_obj_t* obj) { return reinterpret_cast<SnapImage*>(obj); }

SnapImage* checked(SnapImage* image) {
    tovu_check(image != nullptr);
    return image;
}

// The canvas's image descriptor, from which the handlers take width, height, stride and colour
// format of the copy.
const lv_image_dsc_t* snapshot(SnapImage* image) { return lv_canvas_get_image(image->canvas); }

// The sum of the box's pixels inside the image, over 9 for every box: the border darkens.
void snap_image_get_box_average(const uint8_t* src, int32_t w, int32_t h, uint32_t stride,
                                int32_t x, int32_t y, uint8_t* out) {
    // A channel can add up to 9 * 255 = 2295, too much for a byte.
    uint32_t sum[3] = {0, 0, 0};
    for (int32_t by = y - 1; by <= y + 1; by++) {
        for (int32_t bx = x - 1; bx <= x + 1; bx++) {
            if (bx < 0 || by < 0 || bx >= w || by >= h) {
                continue;
            }
            // Rows are stride bytes apart, which may be more than w * 3, and a pixel takes 3
            // bytes.
            const uint8_t* p = src + uint32_t(by) * stride + uint32_t(bx) * 3;
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
        }
    }
    for (int c = 0; c < 3; c++) {
        // In an all-white image a corner has 4 pixels in its box and gives 1020 / 9 = 113, an edge
        // has 6 and gives 170, and the interior stays at 255.
        out[c] = uint8_t(sum[c] / 9);
    }
}

void snap_image_blur_effect_handler(SnapImage* image, uint8_t strength) {
    const lv_image_dsc_t* img = snapshot(image);
    // The handlers step through 3 bytes per pixel, so any other format halts; a capture without
    // effects does not get here.
    tovu_check(img->header.cf == LV_COLOR_FORMAT_RGB888);
    // Integer division: strengths up to 126 give no pass, 127 to 253 one, 254 and 255 two.
    int passes = strength / 127;
    for (int i = 0; i < passes; i++) {
        snap_image_box_blur_3x3(image->canvas_buf, int32_t(img->header.w), int32_t(img->header.h),
                                img->header.stride);
    }
}

void snap_image_dim_effect_handler(SnapImage* image, uint8_t strength) {
    const lv_image_dsc_t* img = snapshot(image);
    tovu_check(img->header.cf == LV_COLOR_FORMAT_RGB888);
    for (uint32_t y = 0; y < img->header.h; y++) {
        uint8_t* p = image->canvas_buf + y * img->header.stride;
        for (uint32_t x = 0; x < img->header.w; x++, p += 3) {
            // RGB888 is stored blue first, while lv_color_make takes red first, hence the reversed
            // indexes. Darkening mixes in black: 0 would change nothing, 255 gives black.
            lv_color_t c = lv_color_darken(lv_color_make(p[2], p[1], p[0]), strength);
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
        }
    }
}

// In the order they are applied.
const SnapImageEffectHandler effect_handlers[SnapImageEffectMax] = {
    snap_image_blur_effect_handler,
    snap_image_dim_effect_handler,
};

void snap_image_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SnapImage* image = snap_image_of(obj);
    lv_display_t* disp = lv_obj_get_display(obj);
    image->canvas = lv_canvas_create(obj);
    // Zeroed, so the canvas has defined content before the first capture.
    image->canvas_buf = static_cast<uint8_t*>(calloc(1, lv_display_get_draw_buf_size(disp)));
    tovu_check(image->canvas_buf != nullptr);
    // The canvas only borrows the buffer, so it must live as long as the object and is freed by
    // the destructor.
    lv_canvas_set_buffer(image->canvas, image->canvas_buf,
                         lv_display_get_horizontal_resolution(disp),
                         lv_display_get_vertical_resolution(disp),
                         lv_display_get_color_format(disp));
}

void snap_image_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    free(snap_image_of(obj)->canvas_buf);
}

} // namespace

constinit const lv_obj_class_t snap_image_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = snap_image_lvgl_constructor,
    .destructor_cb = snap_image_lvgl_destructor,
    .name = "widget-snap-image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(SnapImage),
});

void snap_image_box_blur_3x3(uint8_t* buf, int32_t w, int32_t h, uint32_t stride) {
    size_t size = size_t(stride) * uint32_t(h);
    uint8_t* src = static_cast<uint8_t*>(malloc(size));
    tovu_check(src != nullptr);
    // Averages are read from this copy, because buf is overwritten pixel by pixel and later boxes
    // would otherwise take in already blurred neighbours.
    memcpy(src, buf, size);
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            snap_image_get_box_average(src, w, h, stride, x, y,
                                       buf + uint32_t(y) * stride + uint32_t(x) * 3);
        }
    }
    free(src);
}

SnapImage* snap_image_alloc(Widget* parent) {
    return snap_image_of(widget_alloc_of_class(&snap_image_lvgl_class, parent));
}

// Strength 0 turns the effect off. The picture does not change until the next capture.
void snap_image_set_effect(SnapImage* image, SnapImageEffect effect, uint8_t strength) {
    checked(image);
    tovu_check(effect < SnapImageEffectMax);
    image->effect_strength[effect] = strength;
}

void snap_image_capture_display(SnapImage* image) {
    checked(image);
    lv_draw_buf_t* active = lv_display_get_buf_active(lv_obj_get_display(&image->base.base));
    tovu_check(active != nullptr);
    uint32_t size = lv_display_get_draw_buf_size(lv_obj_get_display(&image->base.base));
    // Copies the smaller of the two sizes, so it neither reads past the draw buffer nor writes
    // past the canvas buffer.
    memcpy(image->canvas_buf, active->data, active->data_size < size ? active->data_size : size);
    // The effect's number is its index in the handler table, so blur runs before dim and dim works
    // on the blurred pixels.
    for (int e = 0; e < SnapImageEffectMax; e++) {
        if (image->effect_strength[e] != 0) {
            effect_handlers[e](image, image->effect_strength[e]);
        }
    }
    // The pixels were written behind the library's back, so it has to be told to redraw the area.
    lv_obj_invalidate(&image->base.base);
}
