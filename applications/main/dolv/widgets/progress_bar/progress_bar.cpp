// The progress bar: the trough is the widget's background; the bar image, one pixel longer than
// the trough, is moved left by the part of the width not yet reached. At 0 only its first pixel
// shows.

#include "progress_bar_i.h"

#include "widget_i.h"

#include "tovu/core/check.h"

#include <math.h>

namespace {

ProgressBar* bar_of(void* obj) { return static_cast<ProgressBar*>(obj); }

lv_obj_t* bar_obj(ProgressBar* bar) {
    tovu_check(bar != nullptr);
    return &bar->base.base;
}

lv_obj_t* image_obj(ProgressBar* bar) { return &anim_image_get_base(bar->bar)->base; }

void progress_bar_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    ProgressBar* bar = bar_of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(obj, lv_color_black(), LV_PART_MAIN);
    bar->bar = anim_image_alloc(&bar->base);
    // Outside the trough's left end but its last pixel: the bar at 0
    bar->prev_offset = PROGRESS_BAR_WIDTH;
    lv_obj_align(image_obj(bar), LV_ALIGN_LEFT_MID, -bar->prev_offset, 0);
}

} // namespace

constinit const lv_obj_class_t progress_bar_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = progress_bar_lvgl_constructor,
    .name = "widget-progress-bar",
    .width_def = PROGRESS_BAR_WIDTH,
    .height_def = PROGRESS_BAR_HEIGHT,
    .instance_size = sizeof(ProgressBar),
});

ProgressBar* progress_bar_alloc(Widget* parent) {
    return bar_of(widget_alloc_of_class(&progress_bar_lvgl_class, parent));
}

void progress_bar_free(ProgressBar* bar) { lv_obj_delete(bar_obj(bar)); }

Widget* progress_bar_get_base(ProgressBar* bar) {
    bar_obj(bar);
    return &bar->base;
}

void progress_bar_set_preset(ProgressBar* bar, const ProgressBarPreset* preset) {
    lv_obj_t* obj = bar_obj(bar);
    tovu_check(preset != nullptr && preset->file_path != nullptr);
    anim_image_set_source(bar->bar, preset->file_path);
    anim_image_stop(bar->bar);
    lv_obj_set_style_bg_color(obj,
                              lv_color_make(preset->trough_color.red, preset->trough_color.green,
                                            preset->trough_color.blue),
                              LV_PART_MAIN);
}

void progress_bar_set_value(ProgressBar* bar, float fraction) {
    lv_obj_t* obj = bar_obj(bar);
    // Elapsed and remaining both 0 give 0 / 0: nothing done yet
    if (isnan(fraction) || fraction < 0.0f) {
        fraction = 0.0f;
    } else if (fraction > 1.0f) {
        fraction = 1.0f;
    }
    lv_obj_update_layout(obj);
    int32_t width = lv_obj_get_width(obj);
    int32_t offset = width - int32_t(lroundf(fraction * float(width)));
    if (offset != bar->prev_offset) {
        bar->prev_offset = offset;
        lv_obj_set_x(image_obj(bar), -offset);
    }
    anim_image_set_range(bar->bar, 0, PROGRESS_BAR_LAST_FRAME, false, false);
}
