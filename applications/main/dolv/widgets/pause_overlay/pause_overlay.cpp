// The pause overlay: the snapshot, a centred row with the pause sign and its text, and the mask
// on top, blended additively. The slide and the fade run on the overlay, the blink on the pause
// sign, so that showing again deletes all of them.

#include "pause_overlay_i.h"

#include "widget_i.h"

#include "tovu/core/check.h"

namespace {

// Covers its parent with a frozen picture and an animated pause sign, and fades away again. The
// constructor builds all the parts once and leaves them hidden; pause_overlay_show then only
// restarts animations and resets styles. Showing and hiding can interrupt each other, so each call
// first drops what is still running. The overlay itself is hidden by the fade's completion
// callback, not by the call that asks for it.
PauseOverlay* overlay_of(void* obj) { return static_cast<PauseOverlay*>(obj); }

lv_obj_t* overlay_obj(PauseOverlay* overlay) {
    tovu_check(overlay != nullptr);
    return &overlay->base.base;
}

// The blink's variable: show must start and delete the animation on this same object.
lv_obj_t* pause_img_obj(PauseOverlay* overlay) { return &image_get_base(overlay->pause_img)->base; }

void set_hidden(lv_obj_t* obj, bool hidden) {
    if (hidden) {
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
}

void blink_exec(void* var, int32_t opa) {
    lv_obj_set_style_opa(static_cast<lv_obj_t*>(var), lv_opa_t(opa), LV_PART_MAIN);
}

// The row is aligned to the centre, so y is an offset from there, not from the top.
void slide_exec(void* var, int32_t y) { lv_obj_set_y(overlay_of(var)->layout, y); }

// LVGL calls this once the delay is over, which keeps the row out of sight until it moves.
void slide_started(lv_anim_t* anim) { set_hidden(overlay_of(anim->var)->layout, false); }

void fade_exec(void* var, int32_t opa) {
    lv_obj_set_style_opa(overlay_obj(overlay_of(var)), lv_opa_t(opa), LV_PART_MAIN);
}

// Once faded out, the overlay is hidden as well, so that it is no longer drawn.
void fade_completed(lv_anim_t* anim) { set_hidden(overlay_obj(overlay_of(anim->var)), true); }

void pause_overlay_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    PauseOverlay* overlay = overlay_of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);

    // Later children are drawn over earlier ones: the order of creation puts the snapshot below,
    // the row above it and the mask on top.
    overlay->snap = snap_image_alloc(&overlay->base);
    snap_image_set_effect(overlay->snap, SnapImageEffectBlur, 255);
    snap_image_set_effect(overlay->snap, SnapImageEffectDim, 160);

    lv_obj_t* row = lv_obj_create(obj);
    overlay->layout = row;
    lv_obj_remove_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scrollbar_mode(row, LV_SCROLLBAR_MODE_OFF);
    lv_obj_set_size(row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_bg_opa(row, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(row, 4, LV_PART_MAIN);
    // The row's resting place; the slide ends at the same -1.
    lv_obj_align(row, LV_ALIGN_CENTER, 0, -1);
    overlay->pause_img = image_alloc(reinterpret_cast<Widget*>(row));
    image_set_source(overlay->pause_img, PAUSE_OVERLAY_IMAGE_PATH);
    lv_obj_t* text = lv_label_create(row);
    lv_obj_set_style_text_color(text, lv_color_white(), LV_PART_MAIN);
    lv_label_set_text(text, "PAUSED");

    overlay->mask = anim_image_alloc(&overlay->base);
    anim_image_set_source(overlay->mask, PAUSE_OVERLAY_MASK_PATH);
    anim_image_set_loop(overlay->mask, false);
    // Kept still while hidden; pause_overlay_show rewinds and starts it.
    anim_image_stop(overlay->mask);
    // Adding makes the mask's black pixels leave the picture as it is, and bright ones lighten it.
    lv_obj_set_style_blend_mode(&anim_image_get_base(overlay->mask)->base, LV_BLEND_MODE_ADDITIVE,
                                LV_PART_MAIN);
    set_hidden(obj, true);
}

} // namespace

constinit const lv_obj_class_t pause_overlay_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = pause_overlay_lvgl_constructor,
    .name = "widget-pause-overlay",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(PauseOverlay),
});

PauseOverlay* pause_overlay_alloc(Widget* parent) {
    return overlay_of(widget_alloc_of_class(&pause_overlay_lvgl_class, parent));
}

void pause_overlay_free(PauseOverlay* overlay) { lv_obj_delete(overlay_obj(overlay)); }

Widget* pause_overlay_get_base(PauseOverlay* overlay) {
    overlay_obj(overlay);
    return &overlay->base;
}

void pause_overlay_show(PauseOverlay* overlay, bool show) {
    lv_obj_t* obj = overlay_obj(overlay);
    lv_obj_t* sign = pause_img_obj(overlay);
    // A null callback matches every animation of the variable. A fade left running would hide the
    // overlay again just after it was shown.
    lv_anim_delete(overlay, nullptr);
    lv_anim_delete(sign, nullptr);
    lv_anim_t anim;
    if (show) {
        // Comes before the overlay is unhidden below, so that a hidden overlay is not part of its
        // own background.
        snap_image_capture_display(overlay->snap);

        lv_anim_init(&anim);
        lv_anim_set_var(&anim, sign);
        lv_anim_set_exec_cb(&anim, blink_exec);
        lv_anim_set_values(&anim, LV_OPA_COVER, LV_OPA_TRANSP);
        lv_anim_set_duration(&anim, PAUSE_OVERLAY_BLINK_MS);
        lv_anim_set_playback_duration(&anim, PAUSE_OVERLAY_BLINK_MS);
        // 416 ms is the slide's delay plus its duration, 83 + 333: the sign starts to blink when
        // it has landed.
        lv_anim_set_delay(&anim, PAUSE_OVERLAY_BLINK_DELAY_MS);
        lv_anim_set_path_cb(&anim, lv_anim_path_ease_in_out);
        lv_anim_set_repeat_count(&anim, LV_ANIM_REPEAT_INFINITE);
        lv_anim_start(&anim);

        lv_anim_init(&anim);
        lv_anim_set_var(&anim, overlay);
        lv_anim_set_exec_cb(&anim, slide_exec);
        lv_anim_set_values(&anim, -4, -1);
        lv_anim_set_duration(&anim, PAUSE_OVERLAY_SLIDE_MS);
        lv_anim_set_delay(&anim, PAUSE_OVERLAY_SLIDE_DELAY_MS);
        lv_anim_set_path_cb(&anim, lv_anim_path_custom_bezier3);
        // On this scale 1024 is the whole way, so 3072 makes the curve overshoot: it peaks at
        // about 1.7 times the 3 pixels, which takes the row from -4 to about 1 before it settles
        // at -1.
        lv_anim_set_bezier3_param(&anim, 614, 0, 307, 3072);
        lv_anim_set_start_cb(&anim, slide_started);
        lv_anim_start(&anim);

        // An earlier blink may have stopped at any opacity, and a finished fade leaves the overlay
        // at 0; without these resets it could come back invisible.
        lv_obj_set_style_opa(sign, LV_OPA_COVER, LV_PART_MAIN);
        lv_obj_set_style_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
        // The mask does not loop, so it must go back to its first frame to flash again.
        anim_image_rewind(overlay->mask);
        anim_image_start(overlay->mask);
        set_hidden(overlay->layout, true); // until the slide starts
        set_hidden(obj, false);
    } else {
        lv_anim_init(&anim);
        lv_anim_set_var(&anim, overlay);
        lv_anim_set_exec_cb(&anim, fade_exec);
        // The blink was deleted above, so the sign keeps its last opacity while the whole overlay
        // fades.
        lv_anim_set_values(&anim, LV_OPA_COVER, LV_OPA_TRANSP);
        lv_anim_set_duration(&anim, PAUSE_OVERLAY_FADE_MS);
        lv_anim_set_path_cb(&anim, lv_anim_path_ease_in_out);
        lv_anim_set_completed_cb(&anim, fade_completed);
        lv_anim_start(&anim);
    }
}
