// The transition overlay: a widget holding the snapshot of the front picture, a colour object
// and a mask animation, and the library animations that reveal what lies below. Every
// animation of the overlay has the overlay as its variable, so a new preparation deletes them
// all at once.

#include "transition_overlay_i.h"

#include "widget_i.h"

#include "tovu/core/check.h"

namespace {

// Covers a change of picture in two steps that share the overlay's hidden flag. Showing freezes
// the front picture in the snapshot and clears the flag; starting then fades a colour or plays a
// mask over that snapshot, and does nothing while the flag is set. At the end of the forward half
// the snapshot is hidden, so the return half uncovers the new picture, and the completion callback
// sets the flag again. A transition that is cut short does not reach that callback, which is why
// each preparation first puts everything back at rest.
TransitionOverlay* overlay_of(void* obj) { return static_cast<TransitionOverlay*>(obj); }

lv_obj_t* overlay_obj(TransitionOverlay* overlay) {
    tovu_check(overlay != nullptr);
    return &overlay->base.base;
}

// The cast holds only while a SnapImage begins with its Widget.
lv_obj_t* snap_obj(TransitionOverlay* overlay) { return &reinterpret_cast<Widget*>(overlay->snap)->base; }

lv_obj_t* mask_obj(TransitionOverlay* overlay) { return &anim_image_get_base(overlay->mask)->base; }

void set_hidden(lv_obj_t* obj, bool hidden) {
    if (hidden) {
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
}

lv_blend_mode_t library_blend_mode(TransitionOverlayBlendMode mode) {
    switch (mode) {
    case TransitionOverlayBlendModeMultiply:
        return LV_BLEND_MODE_MULTIPLY;
    case TransitionOverlayBlendModeAdd:
        return LV_BLEND_MODE_ADDITIVE;
    default:
        return LV_BLEND_MODE_NORMAL;
    }
}

// Sets y outright instead of adding to it, so the pressed widget must be one whose resting y is 0:
// it is left there after the effect and after every reset.
void press_exec(void* var, int32_t y) {
    TransitionOverlay* overlay = overlay_of(var);
    lv_obj_set_y(snap_obj(overlay), y);
    if (overlay->press_widget != nullptr) {
        lv_obj_set_y(&overlay->press_widget->base, y);
    }
}

// Back at rest: nothing of the overlay moves, the mask is at its first frame and stopped, and
// the snapshot shows (a transition cut short may have hidden it).
void transition_overlay_reset(TransitionOverlay* overlay) {
    // A null callback matches every animation with this variable: colour, mask and press. Deleting
    // does not call transition_completed, so the overlay stays as visible as it was.
    lv_anim_delete(overlay, nullptr);
    anim_image_rewind(overlay->mask);
    anim_image_stop(overlay->mask);
    press_exec(overlay, 0);
    set_hidden(snap_obj(overlay), false);
}

// Runs up from 0 to LV_OPA_COVER and back down. The snapshot goes at the peak, where the colour is
// opaque, so that the way down shows the new picture and not the old one.
void color_exec(void* var, int32_t opa) {
    TransitionOverlay* overlay = overlay_of(var);
    lv_obj_set_style_bg_opa(overlay->color, lv_opa_t(opa), LV_PART_MAIN);
    if (opa == LV_OPA_COVER) {
        set_hidden(snap_obj(overlay), true); // the new picture lies under the full colour
    }
}

// Only a timer: the value counts from 0 to 1 and the linear path rounds down, so the 1 arrives
// when in_ms is over. The mask file plays at its own pace and is not driven from here, so in_ms
// has to suit the file.
void mask_exec(void* var, int32_t value) {
    if (value == 1) {
        set_hidden(snap_obj(overlay_of(var)), true);
    }
}

// The transition has run forward and back.
void transition_completed(lv_anim_t* anim) {
    TransitionOverlay* overlay = overlay_of(anim->var);
    set_hidden(snap_obj(overlay), false); // ready for the next time
    set_hidden(overlay_obj(overlay), true);
}

// The value runs from 0 to `end` in in_ms and returns to 0 in out_ms; `completed` is called after
// the return, not at the turn. LVGL keeps one animation for each pair of variable and callback, so
// the press can run beside the colour or the mask.
void start_anim(TransitionOverlay* overlay, lv_anim_exec_xcb_t exec, int32_t end, uint32_t in_ms,
                uint32_t out_ms, lv_anim_path_cb_t path, lv_anim_completed_cb_t completed) {
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, overlay);
    lv_anim_set_exec_cb(&anim, exec);
    lv_anim_set_values(&anim, 0, end);
    lv_anim_set_duration(&anim, in_ms);
    lv_anim_set_playback_duration(&anim, out_ms);
    lv_anim_set_path_cb(&anim, path);
    lv_anim_set_completed_cb(&anim, completed);
    lv_anim_start(&anim);
}

void transition_overlay_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    TransitionOverlay* overlay = overlay_of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    // LVGL draws children in the order of their creation, so the snapshot has to come first for
    // the colour and the mask to lie above it.
    overlay->snap = snap_image_alloc(&overlay->base);
    overlay->color = lv_obj_create(obj);
    lv_obj_set_size(overlay->color, LV_PCT(100), LV_PCT(100));
    lv_obj_remove_flag(overlay->color, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_bg_opa(overlay->color, LV_OPA_TRANSP, LV_PART_MAIN);
    set_hidden(overlay->color, true);
    overlay->mask = anim_image_alloc(&overlay->base);
    set_hidden(mask_obj(overlay), true);
    set_hidden(obj, true);
}

} // namespace

constinit const lv_obj_class_t transition_overlay_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = transition_overlay_lvgl_constructor,
    .name = "widget-transition-overlay",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(TransitionOverlay),
});

TransitionOverlay* transition_overlay_alloc(Widget* parent) {
    return overlay_of(widget_alloc_of_class(&transition_overlay_lvgl_class, parent));
}

void transition_overlay_free(TransitionOverlay* overlay) { lv_obj_delete(overlay_obj(overlay)); }

Widget* transition_overlay_get_base(TransitionOverlay* overlay) {
    overlay_obj(overlay);
    return &overlay->base;
}

// The pointer is borrowed, and every transition_overlay_show writes to the widget through the
// reset, even when the preset has no Press effect. Set null before the widget is deleted.
void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget) {
    overlay_obj(overlay);
    overlay->press_widget = widget;
}

void transition_overlay_set_preset(TransitionOverlay* overlay, const TransitionOverlayPreset* preset) {
    overlay_obj(overlay);
    tovu_check(preset != nullptr);
    tovu_check(preset->type < TransitionOverlayTypeMax);
    tovu_check(preset->blend_mode < TransitionOverlayBlendModeMax);
    tovu_check(preset->effect < TransitionOverlayEffectMax);
    // The struct is copied, so the caller's preset may go out of scope, but the text behind
    // file_path must stay.
    overlay->preset = *preset;
    if (preset->type == TransitionOverlayTypeColor) {
        lv_color_t c;
        c.blue = preset->color.blue;
        c.green = preset->color.green;
        c.red = preset->color.red;
        lv_obj_set_style_bg_color(overlay->color, c, LV_PART_MAIN);
    } else {
        // A Mask preset with the Normal blend mode passes here and halts only in
        // transition_overlay_start.
        tovu_check(preset->file_path != nullptr);
        anim_image_set_source(overlay->mask, preset->file_path);
        anim_image_set_loop(overlay->mask, false);
        anim_image_stop(overlay->mask);
    }
}

// The reset comes first so that no leftover animation can hide the new snapshot or the overlay
// later. The colour and the mask are hidden before the overlay appears, so it shows the frozen
// picture alone until the start.
void transition_overlay_show(TransitionOverlay* overlay) {
    lv_obj_t* obj = overlay_obj(overlay);
    transition_overlay_reset(overlay);
    snap_image_capture_display(overlay->snap);
    set_hidden(overlay->color, true);
    set_hidden(mask_obj(overlay), true);
    set_hidden(obj, false);
}

void transition_overlay_start(TransitionOverlay* overlay) {
    lv_obj_t* obj = overlay_obj(overlay);
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) {
        return; // nothing was prepared
    }
    const TransitionOverlayPreset& preset = overlay->preset;
    const TransitionOverlayTimings& t = preset.timings;
    if (preset.type == TransitionOverlayTypeColor) {
        lv_obj_set_style_blend_mode(overlay->color, library_blend_mode(preset.blend_mode), LV_PART_MAIN);
        // A fade that was cut short leaves its last opacity behind, and the reset does not clear
        // it.
        lv_obj_set_style_bg_opa(overlay->color, LV_OPA_TRANSP, LV_PART_MAIN);
        start_anim(overlay, color_exec, LV_OPA_COVER, t.in_ms, t.out_ms, lv_anim_path_ease_in_out,
                   transition_completed);
        set_hidden(overlay->color, false);
    } else {
        // With normal blending the mask's own picture would be drawn, instead of being multiplied
        // with or added to what lies below.
        tovu_check(preset.blend_mode != TransitionOverlayBlendModeNormal);
        lv_obj_set_style_blend_mode(mask_obj(overlay), library_blend_mode(preset.blend_mode),
                                    LV_PART_MAIN);
        start_anim(overlay, mask_exec, 1, t.in_ms, t.out_ms, lv_anim_path_linear,
                   transition_completed);
        // Every frame once from the first, shown at once (ranges are cut at the last frame)
        anim_image_set_range(overlay->mask, 0, UINT32_MAX, false, false);
        set_hidden(mask_obj(overlay), false);
    }
    if (preset.effect == TransitionOverlayEffectPress) {
        // Down and back both take in_ms, whatever out_ms is. With 100 ms in and 300 ms out the
        // picture is 3 pixels down at 100 ms and back at 200 ms, while the overlay goes at 400 ms.
        // No completion callback is given, because the colour or mask animation alone ends the
        // transition.
        start_anim(overlay, press_exec, TRANSITION_OVERLAY_PRESS_PX, t.in_ms, t.in_ms,
                   lv_anim_path_ease_in, nullptr);
    }
}
