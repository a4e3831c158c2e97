// The title card: a row of a library image and a label of the card's own label class, centred
// every way.

#include "title_card_i.h"

#include "widget_i.h"

#include "tovu/core/check.h"

namespace {

TitleCard* title_card_of(lv_obj_t* obj) { return reinterpret_cast<TitleCard*>(obj); }

lv_obj_t* title_card_obj(TitleCard* card) {
    tovu_check(card != nullptr);
    return &card->base.base;
}

void title_card_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    TitleCard* card = title_card_of(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    card->icon_image = lv_image_create(obj);
    card->title_label = widget_create_obj(&title_card_label_lvgl_class, obj);
    lv_obj_set_style_text_color(card->title_label, lv_color_white(), LV_PART_MAIN);
}

} // namespace

constinit const lv_obj_class_t title_card_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = title_card_lvgl_constructor,
    .name = "widget-title-card",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(TitleCard),
});

// So that the themes can style the card's title.
constinit const lv_obj_class_t title_card_label_lvgl_class =
    widget_part_class(&lv_label_class, "title-card-label");

TitleCard* title_card_alloc(Widget* parent) {
    return title_card_of(widget_alloc_of_class(&title_card_lvgl_class, parent));
}

void title_card_free(TitleCard* card) { lv_obj_delete(title_card_obj(card)); }

void title_card_set_icon(TitleCard* card, const char* path) {
    title_card_obj(card);
    tovu_check(path != nullptr);
    // the library takes a source by its first byte: anything but a file path (an empty one, say)
    // would be read as a picture in memory, so it leaves the card without icon
    lv_image_set_src(card->icon_image,
                     lv_image_src_get_type(path) == LV_IMAGE_SRC_FILE ? path : nullptr);
}

void title_card_set_title(TitleCard* card, const char* text) {
    title_card_obj(card);
    tovu_check(text != nullptr);
    lv_label_set_text(card->title_label, text);
}
