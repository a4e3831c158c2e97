// The timer card: a column of the header row, the mirror box and the time row. The mirror is a
// library image over a descriptor of the front display's draw buffer, read where it lies at
// every drawing; a refresh-ready callback of the front display invalidates it every second
// front refresh. A skipped copy that no further front refresh follows (the front changed once
// and stays) is drawn a little later all the same, so the copy never keeps an old picture.

#include "timer_card_i.h"

#include "gui.h"
#include "widget_i.h"

#include "tovu/core/check.h"
#include "tovu/core/record.h"

namespace {

// The mirror reads the front buffer as 72 x 16 pixels of 3 bytes with no row padding: 216 bytes a
// row, 3456 in all. The constructor's size check and the image descriptor both rest on these
// figures.
constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;
constexpr uint32_t kFrontStride = kFrontWidth * 3;

// The cast holds only while `base` stays the first member of TimerCard, so that object and card
// share one address.
TimerCard* card_of(lv_obj_t* obj) { return reinterpret_cast<TimerCard*>(obj); }

// Halts on a null card. Several public functions call it for this check alone and drop the result.
lv_obj_t* card_obj(TimerCard* card) {
    tovu_check(card != nullptr);
    return &card->base.base;
}

lv_obj_t* image_obj(Image* image) { return &image_get_base(image)->base; }

// A plain, transparent, content-sized row of the card, not scrollable.
lv_obj_t* row_create(lv_obj_t* parent, int32_t gap) {
    lv_obj_t* row = lv_obj_create(parent);
    lv_obj_remove_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scrollbar_mode(row, LV_SCROLLBAR_MODE_OFF);
    lv_obj_set_size(row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_bg_opa(row, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(row, gap, LV_PART_MAIN);
    return row;
}

lv_obj_t* black_label(lv_obj_t* parent, const char* text, const lv_font_t* font) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_style_text_color(label, lv_color_black(), LV_PART_MAIN);
    if (font != nullptr) {
        lv_obj_set_style_text_font(label, font, LV_PART_MAIN);
    }
    lv_label_set_text(label, text);
    return label;
}

// Changes opacity rather than hiding the object, so hidden parts keep their place in the layout
// and the card's height stays the same.
void set_opa(lv_obj_t* obj, bool show) {
    lv_obj_set_style_opa(obj, show ? LV_OPA_COVER : LV_OPA_TRANSP, LV_PART_MAIN);
}

// The front display has refreshed: the copy is redrawn at every second refresh.
void timer_card_front_refreshed(lv_event_t* e) {
    TimerCard* card = static_cast<TimerCard*>(lv_event_get_user_data(e));
    // Refresh 0 redraws, refresh 1 is skipped and arms the timer, refresh 2 redraws and disarms
    // it, since the copy is then up to date.
    if (card->refresh_count % 2 == 0) {
        lv_obj_invalidate(card->mirror_image);
        lv_timer_pause(card->catch_up_timer);
    } else {
        // The reset must accompany the resume: time spent paused would otherwise count towards the
        // period and the timer could fire at once.
        lv_timer_reset(card->catch_up_timer);
        lv_timer_resume(card->catch_up_timer);
    }
    // Only the parity matters, and it survives the wrap from 4294967295 to 0.
    card->refresh_count++;
}

// No front refresh followed the skipped one: the copy shows the front's last picture now.
void timer_card_catch_up(lv_timer_t* timer) {
    TimerCard* card = static_cast<TimerCard*>(lv_timer_get_user_data(timer));
    lv_obj_invalidate(card->mirror_image);
    // Makes the timer fire once per skipped refresh. The count is left alone: it is even after a
    // skip, so the next front refresh redraws.
    lv_timer_pause(timer);
}

void timer_card_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    TimerCard* card = card_of(obj);
    tovu_record_open(RECORD_GUI);
    // The GUI service creates the front display first: the library's default display
    card->display = lv_display_get_default();
    tovu_check(card->display != nullptr);
    lv_draw_buf_t* front = lv_display_get_buf_active(card->display);
    // The descriptor keeps this buffer's address for the card's whole life, so the front display
    // must go on drawing into the same buffer. The check keeps the mirror's reads inside it.
    tovu_check(front != nullptr && front->data_size >= kFrontStride * kFrontHeight);

    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    const lv_font_t* small = lv_theme_get_font_small(obj);

    lv_obj_t* top = row_create(obj, 4);
    lv_obj_set_flex_align(top, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    card->left_image = image_alloc(reinterpret_cast<Widget*>(top));
    image_set_source(card->left_image, TIMER_CARD_LEFT_IMAGE_PATH);
    card->top_static_text = black_label(top, "ACTIVE", small);
    card->right_image = image_alloc(reinterpret_cast<Widget*>(top));
    image_set_source(card->right_image, TIMER_CARD_RIGHT_IMAGE_PATH);

    lv_obj_t* box = lv_obj_create(obj);
    lv_obj_remove_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scrollbar_mode(box, LV_SCROLLBAR_MODE_OFF);
    lv_obj_set_size(box, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(box, lv_color_black(), LV_PART_MAIN);
    lv_obj_set_style_radius(box, 6, LV_PART_MAIN);
    // The radius shapes only the box's own background; clipping is what rounds the corners of the
    // image inside it.
    lv_obj_set_style_clip_corner(box, true, LV_PART_MAIN);
    lv_obj_set_style_pad_left(box, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_right(box, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_top(box, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(box, 2, LV_PART_MAIN);

    // The library keeps a pointer to the descriptor, not a copy, so it lives in the card and not
    // on the stack.
    lv_image_dsc_t& dsc = card->mirror_image_dsc;
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_RGB888;
    dsc.header.w = kFrontWidth;
    dsc.header.h = kFrontHeight;
    dsc.header.stride = kFrontStride;
    dsc.data_size = kFrontStride * kFrontHeight;
    dsc.data = front->data;
    card->mirror_image = lv_image_create(box);
    lv_image_set_src(card->mirror_image, &dsc);
    // Scaling does not enlarge the object in the layout, so the size is set explicitly.
    lv_obj_set_size(card->mirror_image, TIMER_CARD_MIRROR_WIDTH, TIMER_CARD_MIRROR_HEIGHT);
    lv_image_set_inner_align(card->mirror_image, LV_IMAGE_ALIGN_TOP_LEFT);
    // With the pivot at the top left, pixel (x, y) lands at (2x, 2y); scaling about the centre
    // would push part of the picture outside the object.
    lv_image_set_pivot(card->mirror_image, 0, 0);
    lv_image_set_scale_x(card->mirror_image, TIMER_CARD_MIRROR_SCALE_X);
    // 513 / 256 makes the 16 rows about 32.06 high, just over the object's 32, and the excess is
    // cut off.
    lv_image_set_scale_y(card->mirror_image, TIMER_CARD_MIRROR_SCALE_Y);
    // Keeps each front pixel a hard-edged 2 x 2 block, which the board test compares exactly.
    lv_image_set_antialias(card->mirror_image, false);

    lv_obj_t* bottom = row_create(obj, 2);
    // A full-width row leaves spare room, without which the end alignment could not push the time
    // to the right.
    lv_obj_set_width(bottom, LV_PCT(100));
    lv_obj_set_flex_align(bottom, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END);
    lv_obj_set_style_margin_top(bottom, -2, LV_PART_MAIN);
    lv_obj_set_style_margin_bottom(bottom, -2, LV_PART_MAIN);
    card->bottom_timer_text = black_label(bottom, "", nullptr);
    card->bottom_static_text = black_label(bottom, "LEFT", small);
    // Moves the label up only when placed; the row's layout does not change.
    lv_obj_set_style_translate_y(card->bottom_static_text, -2, LV_PART_MAIN);

    card->catch_up_timer = lv_timer_create(timer_card_catch_up, TIMER_CARD_CATCH_UP_MS, card);
    lv_timer_pause(card->catch_up_timer);
    // Registered last, because the callback uses both the mirror image and the timer.
    lv_display_add_event_cb(card->display, timer_card_front_refreshed, LV_EVENT_REFR_READY, card);
}

void timer_card_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    TimerCard* card = card_of(obj);
    // The callback and the timer hold the raw card pointer, so both must go before its memory
    // does. Matching on the card as user data leaves other cards' callbacks in place.
    lv_display_remove_event_cb_with_user_data(card->display, timer_card_front_refreshed, card);
    lv_timer_delete(card->catch_up_timer);
    tovu_record_close(RECORD_GUI);
}

} // namespace

constinit const lv_obj_class_t timer_card_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = timer_card_lvgl_constructor,
    .destructor_cb = timer_card_lvgl_destructor,
    .name = "widget-timer-card",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(TimerCard),
});

TimerCard* timer_card_alloc(Widget* parent) {
    return card_of(widget_alloc_of_class(&timer_card_lvgl_class, parent));
}

// Deletion runs the class destructor, which detaches the card from the front display.
void timer_card_free(TimerCard* card) { lv_obj_delete(card_obj(card)); }

Widget* timer_card_get_base(TimerCard* card) {
    card_obj(card);
    return &card->base;
}

void timer_card_show_header(TimerCard* card, bool show) {
    card_obj(card);
    set_opa(card->top_static_text, show);
    set_opa(image_obj(card->left_image), show);
    set_opa(image_obj(card->right_image), show);
}

void timer_card_show_time(TimerCard* card, bool show) {
    card_obj(card);
    set_opa(card->bottom_timer_text, show);
    set_opa(card->bottom_static_text, show);
}

void timer_card_set_time(TimerCard* card, uint32_t seconds) {
    card_obj(card);
    // Widened to match %lu whatever type uint32_t is on the platform.
    unsigned long s = seconds;
    // 1500 gives "25:00" and 3599 gives "59:59"; 3600 is the first to take the hour form,
    // "1:00:00".
    if (seconds < 3600) {
        lv_label_set_text_fmt(card->bottom_timer_text, "%02lu:%02lu", s / 60, s % 60);
    } else {
        // 3725 gives 1 hour, 62 % 60 = 2 minutes and 5 seconds: "1:02:05". Hours are not wrapped
        // at 24.
        lv_label_set_text_fmt(card->bottom_timer_text, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60,
                              s % 60);
    }
}
