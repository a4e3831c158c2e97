// The overview label: a row of two growing columns. Each column's animation has the column's
// top label as its variable and colours both labels of the column.

#include "overview_label_i.h"

#include "widget_i.h"

#include "tovu/core/check.h"

namespace {

// Builds two titled columns and lights each of them once, the second as the first goes dark. The
// constructor does most of the work: it creates the labels, keeps them in the instance and starts
// the animations, so creating the widget also starts the show. From then on LVGL's timer drives
// light_exec. The durations stay empty until overview_label_set_intervals writes them, and writing
// them does not restart the animations.
constexpr const char* kTitles[OverviewLabelColumnIdxMax] = {"WORK", "REST"};
// In the order of kTitles: both arrays are indexed by the column, so a new column needs an entry
// in each.
constexpr uint32_t kLitColors[OverviewLabelColumnIdxMax] = {0xFF0000, 0x13F562};

OverviewLabel* label_of(void* obj) { return static_cast<OverviewLabel*>(obj); }

lv_obj_t* label_obj(OverviewLabel* label) {
    tovu_check(label != nullptr);
    return &label->base.base;
}

// The column's lit colour is the top label's user data.
void light_exec(void* var, int32_t v) {
    lv_obj_t* top = static_cast<lv_obj_t*>(var);
    // Found by position: the duration must stay the column's second child, created right after the
    // title.
    lv_obj_t* bottom = lv_obj_get_child(lv_obj_get_parent(top), 1);
    lv_color_t grey = lv_color_hex(OVERVIEW_LABEL_GREY);
    uint32_t lit = uint32_t(uintptr_t(lv_obj_get_user_data(top)));
    // v is the share of the lit colour: 0 gives plain grey, 255 the full colour.
    lv_obj_set_style_text_color(top, lv_color_mix(lv_color_hex(lit), grey, uint8_t(v)),
                                LV_PART_MAIN);
    lv_obj_set_style_text_color(bottom, lv_color_mix(lv_color_white(), grey, uint8_t(v)),
                                LV_PART_MAIN);
}

void overview_label_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    OverviewLabel* label = label_of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    const lv_font_t* small = lv_theme_get_font_small(obj);
    const lv_font_t* large = lv_theme_get_font_large(obj);
    for (uint32_t i = 0; i < OverviewLabelColumnIdxMax; i++) {
        lv_obj_t* column = lv_obj_create(obj);
        lv_obj_remove_flag(column, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_set_scrollbar_mode(column, LV_SCROLLBAR_MODE_OFF);
        lv_obj_set_size(column, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_style_bg_opa(column, LV_OPA_TRANSP, LV_PART_MAIN);
        // Equal grow factors share the row's width evenly, so the columns do not shift when a
        // duration gets longer.
        lv_obj_set_flex_grow(column, 1);
        lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_flex_align(column, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER,
                              LV_FLEX_ALIGN_CENTER);
        lv_obj_set_style_pad_row(column, 1, LV_PART_MAIN);
        lv_obj_set_style_translate_y(column, 1, LV_PART_MAIN);

        OverviewLabelColumn& c = label->columns[i];
        c.top_label = lv_label_create(column);
        lv_obj_set_style_text_font(c.top_label, small, LV_PART_MAIN);
        lv_label_set_text(c.top_label, kTitles[i]);
        // The colour is stored in the pointer value itself, so nothing is allocated or freed;
        // light_exec casts it back.
        lv_obj_set_user_data(c.top_label, reinterpret_cast<void*>(uintptr_t(kLitColors[i])));
        c.bottom_label = lv_label_create(column);
        lv_obj_set_style_text_font(c.bottom_label, large, LV_PART_MAIN);
        lv_label_set_text(c.bottom_label, "");
        // Starts both labels in grey. It has to follow the user data and the creation of both
        // labels, as light_exec reads them all.
        light_exec(c.top_label, 0);

        lv_anim_t anim;
        lv_anim_init(&anim);
        lv_anim_set_var(&anim, c.top_label);
        lv_anim_set_exec_cb(&anim, light_exec);
        lv_anim_set_values(&anim, 0, 255);
        lv_anim_set_duration(&anim, OVERVIEW_LABEL_FADE_MS);
        // Work rises from 0 to 250 ms, holds until 1000 and falls until 1250; rest starts at 1000,
        // so the two cross-fade.
        lv_anim_set_delay(&anim, OVERVIEW_LABEL_STAGGER_MS * i);
        lv_anim_set_playback_delay(&anim, OVERVIEW_LABEL_HOLD_MS);
        lv_anim_set_playback_duration(&anim, OVERVIEW_LABEL_FADE_MS);
        // LVGL keeps its own copy of the descriptor, so a local one per column is enough.
        lv_anim_start(&anim);
    }
}

// 0 gives "0m", 60 gives "1h", 65 gives "1:05" and 90 gives "1:30".
void set_minutes(lv_obj_t* l, uint32_t minutes) {
    unsigned long m = minutes;
    if (m < 60) {
        lv_label_set_text_fmt(l, "%lum", m);
    } else if (m % 60 == 0) {
        lv_label_set_text_fmt(l, "%luh", m / 60);
    } else {
        lv_label_set_text_fmt(l, "%lu:%02lu", m / 60, m % 60);
    }
}

} // namespace

constinit const lv_obj_class_t overview_label_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = overview_label_lvgl_constructor,
    .name = "widget-overview-label",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(OverviewLabel),
});

OverviewLabel* overview_label_alloc(Widget* parent) {
    return label_of(widget_alloc_of_class(&overview_label_lvgl_class, parent));
}

// Deletes the child labels too, and with them the animations that use the top labels.
void overview_label_free(OverviewLabel* label) { lv_obj_delete(label_obj(label)); }

Widget* overview_label_get_base(OverviewLabel* label) {
    // Called only for its null check.
    label_obj(label);
    return &label->base;
}

void overview_label_set_intervals(OverviewLabel* label, uint32_t work_time_mn,
                                  uint32_t rest_time_mn) {
    label_obj(label);
    set_minutes(label->columns[OverviewLabelColumnIdxWork].bottom_label, work_time_mn);
    set_minutes(label->columns[OverviewLabelColumnIdxRest].bottom_label, rest_time_mn);
}
