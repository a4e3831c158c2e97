// The progress view: a column of the "DONE" row and the bar row. The grow animation has the
// view as its variable and reads its start and end from itself; the blink has the next bar as
// its variable. Both go with their objects.

#include "progress_view_i.h"

#include "image.h"
#include "lvgl_addons/fonts.h"
#include "widget_i.h"

#include "tovu/core/check.h"

namespace {

// Turns a count of cycles into pixel widths and animates the step to the newest one. The
// constructor lays out the bar row as done bar, slider, next bar and filler, side by side.
// progress_view_set_progress computes the new end and starts the animations; grow_exec then sets
// the widths of the done and next bars on each step, and flex moves the slider and gives the
// filler what is left. No count is kept: each call works from its arguments and the row's current
// width.
ProgressView* view_of(void* obj) { return static_cast<ProgressView*>(obj); }

lv_obj_t* view_obj(ProgressView* view) {
    tovu_check(view != nullptr);
    return &view->base.base;
}

lv_obj_t* plain_row(lv_obj_t* parent) {
    lv_obj_t* row = lv_obj_create(parent);
    lv_obj_remove_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scrollbar_mode(row, LV_SCROLLBAR_MODE_OFF);
    lv_obj_set_style_bg_opa(row, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    return row;
}

// The width given here is only a start: grow_exec resizes the done and next bars later, and flex
// stretches the filler.
lv_obj_t* box(lv_obj_t* parent, int32_t width, int32_t height, lv_color_t color) {
    lv_obj_t* b = lv_obj_create(parent);
    lv_obj_remove_flag(b, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scrollbar_mode(b, LV_SCROLLBAR_MODE_OFF);
    lv_obj_set_size(b, width, height);
    lv_obj_set_style_bg_opa(b, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(b, color, LV_PART_MAIN);
    return b;
}

lv_obj_t* white_label(lv_obj_t* parent, const char* text) {
    lv_obj_t* l = lv_label_create(parent);
    lv_obj_set_style_text_color(l, lv_color_white(), LV_PART_MAIN);
    lv_label_set_text(l, text);
    return l;
}

// v runs from one cycle before the new end to the end.
void grow_exec(lv_anim_t* anim, int32_t v) {
    ProgressView* view = view_of(anim->var);
    int32_t end = anim->end_value;
    int32_t start = anim->start_value;
    // The done bar must stay a direct child of the bar row, as its parent's width is taken as the
    // full length.
    int32_t row_width = lv_obj_get_width(lv_obj_get_parent(view->done_bar));
    // One pixel is left for the slider, so done bar and slider together fill v pixels. v can be
    // negative: with no cycle done it runs from minus one cycle to 0, and the bar stays empty.
    int32_t done_width = v > 1 ? v - 1 : 0;
    lv_obj_set_width(view->done_bar, done_width);
    // For 1 of 4 on a 68 pixel row, start is 0 and end 17: the widths go from 0 and 34 to 16 and
    // 18. Their sum stays 34, so the next bar's right edge stands still. With all cycles done the
    // next bar keeps its width and is pushed out of the row.
    if (end < row_width) {
        // the done bar and the next bar together reach the end of the next cycle
        int32_t next_width = 2 * end - done_width - start;
        lv_obj_set_width(view->next_bar, next_width > 0 ? next_width : 0);
    }
}

// 0 shows the filler's colour, so the next bar melts into the rest, and 255 its own.
void blink_exec(void* var, int32_t v) {
    lv_obj_set_style_bg_color(static_cast<lv_obj_t*>(var),
                              lv_color_mix(lv_color_hex(PROGRESS_VIEW_NEXT_COLOR),
                                           lv_color_hex(PROGRESS_VIEW_FILLER_COLOR), uint8_t(v)),
                              LV_PART_MAIN);
}

void progress_view_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    ProgressView* view = view_of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_left(obj, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_right(obj, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_top(obj, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(obj, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_row(obj, 1, LV_PART_MAIN);

    lv_obj_t* top = plain_row(obj);
    lv_obj_set_size(top, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_set_style_pad_column(top, 2, LV_PART_MAIN);
    lv_obj_t* done = white_label(top, "DONE");
    // Takes the free width, which pushes the tick and the count to the right.
    lv_obj_set_flex_grow(done, 1);
    Image* tick = image_alloc(reinterpret_cast<Widget*>(top));
    image_set_source(tick, PROGRESS_VIEW_TICK_IMAGE_PATH);
    view->progress_label = white_label(top, "");
    lv_obj_set_style_text_font(view->progress_label, &lv_font_somybmp_7, LV_PART_MAIN);
    lv_obj_set_style_margin_right(view->progress_label, -1, LV_PART_MAIN);

    lv_obj_t* bars = plain_row(obj);
    lv_obj_set_size(bars, LV_PCT(100), 6);
    view->done_bar = box(bars, 0, 4, lv_color_hex(0x910000));
    lv_obj_set_style_bg_grad_dir(view->done_bar, LV_GRAD_DIR_HOR, LV_PART_MAIN);
    lv_obj_set_style_bg_grad_color(view->done_bar, lv_color_make(255, 32, 32), LV_PART_MAIN);
    // Takes the row's full height, so it stands out above and below the 4 pixel bars.
    view->slider = box(bars, 1, LV_PCT(100), lv_color_hex(0xFF7778));
    view->next_bar = box(bars, 0, 4, lv_color_hex(PROGRESS_VIEW_NEXT_COLOR));
    // The order of creation is the order from left to right, so the filler has to come last.
    lv_obj_t* filler = box(bars, 0, 4, lv_color_hex(PROGRESS_VIEW_FILLER_COLOR));
    lv_obj_set_flex_grow(filler, 1);
}

} // namespace

constinit const lv_obj_class_t progress_view_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = progress_view_lvgl_constructor,
    .name = "widget-progress-view",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(ProgressView),
});

ProgressView* progress_view_alloc(Widget* parent) {
    return view_of(widget_alloc_of_class(&progress_view_lvgl_class, parent));
}

void progress_view_free(ProgressView* view) { lv_obj_delete(view_obj(view)); }

Widget* progress_view_get_base(ProgressView* view) {
    view_obj(view);
    return &view->base;
}

void progress_view_set_progress(ProgressView* view, uint32_t done, uint32_t total) {
    lv_obj_t* obj = view_obj(view);
    // Fewer cycles set up in the middle of a sequence keep the cycles done: show them all done
    if (done > total) {
        done = total;
    }
    lv_label_set_text_fmt(view->progress_label, "%lu/%lu", (unsigned long)done,
                          (unsigned long)total);
    // The width read next comes from the last layout; without this it would be out of date, above
    // all before the view was first drawn.
    lv_obj_update_layout(obj);

    int32_t row_width = lv_obj_get_width(lv_obj_get_parent(view->done_bar));
    // Multiplied in 64 bits, as a large count times the width can exceed 32. With a total of 0
    // nothing is divided and all the widths become 0.
    int32_t end = total == 0 ? 0 : int32_t(int64_t(done) * row_width / total);
    int32_t cycle = total == 0 ? 0 : row_width / int32_t(total);
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, view);
    lv_anim_set_custom_exec_cb(&anim, grow_exec);
    // Starts one cycle back, where the previous count ended: 2 of 4 on 68 pixels grows from 17 to
    // 34. A jump of several cycles still animates only the last one.
    lv_anim_set_values(&anim, end - cycle, end);
    lv_anim_set_duration(&anim, PROGRESS_VIEW_GROW_MS);
    lv_anim_set_delay(&anim, PROGRESS_VIEW_GROW_DELAY_MS);
    // Applies the start value at once, so that the old widths do not stay during the delay.
    lv_anim_set_early_apply(&anim, true);
    lv_anim_set_path_cb(&anim, lv_anim_path_custom_bezier3);
    // Values above 1024 overshoot the end: by about 20 % of a cycle normally, but only about 7 %
    // for the last one, where the row has no room left.
    lv_anim_set_bezier3_param(&anim, 378, 0, 307, done < total ? 1822 : 1433);
    lv_anim_start(&anim);

    if (done < total) {
        lv_anim_init(&anim);
        lv_anim_set_var(&anim, view->next_bar);
        lv_anim_set_exec_cb(&anim, blink_exec);
        lv_anim_set_values(&anim, 0, 255);
        lv_anim_set_duration(&anim, PROGRESS_VIEW_BLINK_MS);
        lv_anim_set_playback_duration(&anim, PROGRESS_VIEW_BLINK_MS);
        lv_anim_set_delay(&anim, PROGRESS_VIEW_BLINK_DELAY_MS);
        lv_anim_set_path_cb(&anim, lv_anim_path_ease_in_out);
        lv_anim_set_repeat_count(&anim, LV_ANIM_REPEAT_INFINITE);
        lv_anim_start(&anim);
    } else if (lv_anim_delete(view->next_bar, blink_exec)) {
        // Deleting the blink leaves whatever mixed colour it had reached, and the bar can still be
        // seen while the done bar pushes it out. If no blink was running, the colour is already
        // this one.
        lv_obj_set_style_bg_color(view->next_bar, lv_color_hex(PROGRESS_VIEW_NEXT_COLOR),
                                  LV_PART_MAIN);
    }
}
