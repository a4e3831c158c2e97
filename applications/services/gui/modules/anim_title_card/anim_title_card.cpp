// The animated title card: a row of an animated icon and a label of the card's own label class,
// centred every way, and a wave animation outside the row whose frame callback bounces the two.

#include "anim_title_card_i.h"

#include "widget_i.h"

#include "tovu/core/check.h"

const AnimTitleCardBackgroundFrame background_anim_frames[ANIM_TITLE_CARD_BACKGROUND_FRAMES_COUNT] = {
    {6, 1}, {8, 2}, {12, 1}, {24, 0}, {30, 1}, {ANIM_TITLE_CARD_BACKGROUND_FIRST_FRAME, 0},
};

namespace {

AnimTitleCard* anim_title_card_of(lv_obj_t* obj) { return reinterpret_cast<AnimTitleCard*>(obj); }

lv_obj_t* anim_title_card_obj(AnimTitleCard* card) {
    tovu_check(card != nullptr);
    return &card->base.base;
}

void anim_title_card_set_offset(AnimTitleCard* card, int32_t offset) {
    lv_obj_set_style_translate_y(card->title_label, offset, LV_PART_MAIN);
    lv_obj_set_style_translate_y(&anim_image_get_base(card->icon_anim_image)->base, offset,
                                 LV_PART_MAIN);
}

// Runs before the wave's frame of the current step is read: moves icon and title and names the
// frame of the next step.
uint32_t anim_title_card_background_frame_callback(AnimImage*, void* context) {
    AnimTitleCard* card = static_cast<AnimTitleCard*>(context);
    if (card->background_anim_frame_idx >= ANIM_TITLE_CARD_BACKGROUND_FRAMES_COUNT) {
        return UINT32_MAX; // the run's steps are over
    }
    const AnimTitleCardBackgroundFrame& row = background_anim_frames[card->background_anim_frame_idx++];
    anim_title_card_set_offset(card, row.offset);
    return row.next_frame_idx;
}

void anim_title_card_background_completed_callback(AnimImage* anim_image, void*) {
    widget_set_visible(anim_image_get_base(anim_image), false);
}

void anim_title_card_title_translate_x(void* label, int32_t value) {
    lv_obj_set_style_translate_x(static_cast<lv_obj_t*>(label), value, LV_PART_MAIN);
}

void anim_title_card_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimTitleCard* card = anim_title_card_of(obj);
    card->background_anim_frame_idx = 0;
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    card->icon_anim_image = anim_image_alloc(&card->base);
    card->title_label = widget_create_obj(&anim_title_card_label_lvgl_class, obj);
    lv_obj_set_style_text_color(card->title_label, lv_color_white(), LV_PART_MAIN);

    AnimImage* background = anim_image_alloc(&card->base);
    card->background_anim_image = background;
    Widget* background_widget = anim_image_get_base(background);
    widget_set_ignore_layout(background_widget, true);
    widget_set_visible(background_widget, false);
    widget_set_blend_mode(background_widget, WidgetBlendModeAdditive);
    anim_image_set_source(background, ANIM_TITLE_CARD_BACKGROUND_PATH);
    anim_image_set_frame_callback(background, ANIM_TITLE_CARD_BACKGROUND_FIRST_FRAME,
                                  anim_title_card_background_frame_callback, card);
    anim_image_set_completed_callback(background, anim_title_card_background_completed_callback,
                                      card);
    anim_image_set_loop(background, false);
    anim_image_stop(background);
}

} // namespace

constinit const lv_obj_class_t anim_title_card_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = anim_title_card_lvgl_constructor,
    .name = "widget-anim-title-card",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(AnimTitleCard),
});

// So that the themes can style the card's title.
constinit const lv_obj_class_t anim_title_card_label_lvgl_class =
    widget_part_class(&lv_label_class, "anim-title-card-label");

AnimTitleCard* anim_title_card_alloc(Widget* parent) {
    return anim_title_card_of(widget_alloc_of_class(&anim_title_card_lvgl_class, parent));
}

void anim_title_card_free(AnimTitleCard* card) { lv_obj_delete(anim_title_card_obj(card)); }

void anim_title_card_set_icon(AnimTitleCard* card, const char* path) {
    anim_title_card_obj(card);
    tovu_check(path != nullptr);
    anim_image_set_source(card->icon_anim_image, path);
    anim_image_stop(card->icon_anim_image);
}

void anim_title_card_set_title(AnimTitleCard* card, const char* text) {
    anim_title_card_obj(card);
    tovu_check(text != nullptr);
    lv_label_set_text(card->title_label, text);
}

void anim_title_card_run_background_anim(AnimTitleCard* card) {
    anim_title_card_obj(card);
    AnimImage* background = card->background_anim_image;
    card->background_anim_frame_idx = 0;
    // A run restarted before the last one ended starts its steps afresh: from the rest position,
    // with the first step at its frame again (not at the frame the interrupted run had come to)
    anim_title_card_set_offset(card, 0);
    anim_image_set_frame_callback(background, ANIM_TITLE_CARD_BACKGROUND_FIRST_FRAME,
                                  anim_title_card_background_frame_callback, card);
    widget_set_visible(anim_image_get_base(background), true);
    anim_image_rewind(background);
    anim_image_start(background);
}

void anim_title_card_run_icon_anim(AnimTitleCard* card, uint32_t start, uint32_t stop) {
    anim_title_card_obj(card);
    anim_image_set_range(card->icon_anim_image, start, stop, false, false);
}

void anim_title_card_run_title_anim(AnimTitleCard* card, int32_t start, int32_t stop,
                                    uint32_t duration) {
    anim_title_card_obj(card);
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, card->title_label);
    lv_anim_set_exec_cb(&anim, anim_title_card_title_translate_x);
    lv_anim_set_values(&anim, start, stop);
    lv_anim_set_duration(&anim, duration);
    lv_anim_set_path_cb(&anim, lv_anim_path_linear);
    lv_anim_start(&anim);
}
