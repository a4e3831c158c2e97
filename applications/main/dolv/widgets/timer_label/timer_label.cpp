// The timer label: a column of the time row and "LEFT". The blink at 0 animates the opacity of
// the whole label, with the label as its variable.

#include "timer_label_i.h"

#include "lvgl_addons/fonts.h"
#include "widget_i.h"

#include "tovu/core/check.h"

namespace {

// Builds a two-line time display as an LVGL class and turns a number of seconds into its text,
// font and blink. The class constructor creates the child labels, and timer_label_set_time
// rewrites the numerals on each call; nothing here counts down, so the caller passes every new
// time. A TimerLabel and its LVGL object share one address, which lets the callbacks cast between
// them and lets the blink be found again by its variable.
constexpr uint32_t kHour = 3600;
constexpr uint32_t kTenHours = 36000;

TimerLabel* label_of(void* obj) { return static_cast<TimerLabel*>(obj); }

lv_obj_t* label_obj(TimerLabel* label) {
    tovu_check(label != nullptr);
    return &label->base.base;
}

lv_obj_t* white_label(lv_obj_t* parent, const char* text) {
    lv_obj_t* l = lv_label_create(parent);
    lv_obj_set_style_text_color(l, lv_color_white(), LV_PART_MAIN);
    lv_label_set_text(l, text);
    return l;
}

// Opacity set on the outer object fades the numerals and "LEFT" together, so the children need no
// animation of their own.
void blink_exec(void* var, int32_t opa) {
    lv_obj_set_style_opa(label_obj(label_of(var)), lv_opa_t(opa), LV_PART_MAIN);
}

void timer_label_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    TimerLabel* label = label_of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);

    lv_obj_t* row = lv_obj_create(obj);
    label->top_layout = row;
    lv_obj_remove_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scrollbar_mode(row, LV_SCROLLBAR_MODE_OFF);
    lv_obj_set_size(row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_bg_opa(row, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(row, 1, LV_PART_MAIN);
    label->main_label = white_label(row, "");
    lv_obj_set_style_text_font(label->main_label, &lv_font_ark_numerals_regular_10, LV_PART_MAIN);
    label->seconds_label = white_label(row, "");
    lv_obj_set_style_text_font(label->seconds_label, &lv_font_ark_numerals_small_10, LV_PART_MAIN);
    // Hidden children take no part in a flex layout, so the row stays as narrow as the main label
    // until the first time of an hour or more.
    lv_obj_add_flag(label->seconds_label, LV_OBJ_FLAG_HIDDEN);

    label->bottom_label = lv_label_create(obj);
    lv_label_set_text(label->bottom_label, "LEFT");
}

} // namespace

constinit const lv_obj_class_t timer_label_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = timer_label_lvgl_constructor,
    .name = "widget-timer-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(TimerLabel),
});

TimerLabel* timer_label_alloc(Widget* parent) {
    return label_of(widget_alloc_of_class(&timer_label_lvgl_class, parent));
}

void timer_label_free(TimerLabel* label) { lv_obj_delete(label_obj(label)); }

// The call is made only for its null check.
Widget* timer_label_get_base(TimerLabel* label) {
    label_obj(label);
    return &label->base;
}

// Both branches set text, font and visibility in full, so the label may jump between the formats
// in either direction.
void timer_label_set_time(TimerLabel* label, uint32_t seconds) {
    lv_obj_t* obj = label_obj(label);
    unsigned long s = seconds;
    if (seconds < kHour) {
        // 3599 gives "59:59", the longest time shown in this form.
        lv_label_set_text_fmt(label->main_label, "%02lu:%02lu", s / 60, s % 60);
        lv_obj_set_style_text_font(label->main_label, &lv_font_ark_numerals_regular_10,
                                   LV_PART_MAIN);
        lv_obj_add_flag(label->seconds_label, LV_OBJ_FLAG_HIDDEN);
    } else {
        // 4000 gives 4000 / 3600 = 1 and 66 % 60 = 6, so "1:06" here and "40" in the small label.
        lv_label_set_text_fmt(label->main_label, "%lu:%02lu", s / kHour, s / 60 % 60);
        lv_obj_set_style_text_font(label->main_label,
                                   seconds < kTenHours ? &lv_font_ark_numerals_regular_10
                                                       : &lv_font_ark_numerals_condensed_10,
                                   LV_PART_MAIN);
        lv_label_set_text_fmt(label->seconds_label, "%02lu", s % 60);
        lv_obj_remove_flag(label->seconds_label, LV_OBJ_FLAG_HIDDEN);
    }
    // The blink waits 500 ms, then runs three rounds of 166 ms out and 166 ms back, about 1.5 s in
    // all. Each round ends at full opacity, so the label stays visible afterwards.
    if (seconds == 0) {
        lv_anim_t anim;
        lv_anim_init(&anim);
        lv_anim_set_var(&anim, label);
        lv_anim_set_exec_cb(&anim, blink_exec);
        lv_anim_set_values(&anim, LV_OPA_COVER, LV_OPA_TRANSP);
        lv_anim_set_duration(&anim, TIMER_LABEL_BLINK_MS);
        lv_anim_set_playback_duration(&anim, TIMER_LABEL_BLINK_MS);
        lv_anim_set_delay(&anim, TIMER_LABEL_BLINK_DELAY_MS);
        lv_anim_set_repeat_count(&anim, TIMER_LABEL_BLINK_COUNT);
        lv_anim_start(&anim);
    } else if (lv_anim_delete(label, blink_exec)) {
        lv_obj_set_style_opa(obj, LV_OPA_COVER, LV_PART_MAIN); // a new time ends the blink
    }
}
