// The desktop's transition overlay: a black widget over the whole front display that fades in,
// the switch effect played over it, and the multiply mask that reveals the new application.

#include "desktop_overlay_i.h"

#include "tovu/core/check.h"

#include <stdlib.h>

namespace {

struct FrameRange {
    uint32_t begin;
    uint32_t end; // inclusive
};

// Indexed by DesktopOverlayTransitionType Up and Down.
constexpr FrameRange kSwitchFrames[] = {{0, 7}, {8, 15}};
constexpr FrameRange kMaskFrames[] = {{15, 29}, {0, 14}};

void fade_exec(void* var, int32_t value) {
    lv_obj_set_style_bg_opa(static_cast<lv_obj_t*>(var), static_cast<lv_opa_t>(value), 0);
}

void play_once(AnimImage* image, const FrameRange& range) {
    widget_set_visible(anim_image_get_base(image), true);
    anim_image_set_range(image, range.begin, range.end, false, false);
}

// The GUI thread, lock held: the display is black now, the switch effect follows.
void fade_completed(lv_anim_t* anim) {
    DesktopOverlay* overlay = static_cast<DesktopOverlay*>(lv_anim_get_user_data(anim));
    if (overlay->switch_anim_loaded &&
        overlay->show_transition_type != DesktopOverlayTransitionTypeNone) {
        play_once(overlay->switch_anim_image, kSwitchFrames[overlay->show_transition_type]);
    }
}

void hide_when_completed(AnimImage* image, void* context) {
    (void)context;
    widget_set_visible(anim_image_get_base(image), false);
}

// Loaded, stopped and hidden until a range plays.
AnimImage* overlay_anim_alloc(Widget* parent, const char* path, bool* loaded) {
    AnimImage* image = anim_image_alloc(parent);
    *loaded = anim_image_set_source(image, path);
    anim_image_stop(image);
    anim_image_set_completed_callback(image, hide_when_completed, nullptr);
    widget_set_visible(anim_image_get_base(image), false);
    return image;
}

} // namespace

extern "C" {

DesktopOverlay* desktop_overlay_alloc(Gui* gui) {
    tovu_check(gui != nullptr);
    DesktopOverlay* overlay = static_cast<DesktopOverlay*>(calloc(1, sizeof(DesktopOverlay)));
    tovu_check(overlay != nullptr);
    overlay->gui = gui;
    overlay->show_transition_type = DesktopOverlayTransitionTypeNone;

    gui_lock(gui);
    Widget* root =
        gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdFront);
    overlay->fade_out_widget = widget_alloc(root);
    lv_obj_t* fade = &overlay->fade_out_widget->base;
    lv_obj_set_style_border_width(fade, 0, 0);
    lv_obj_set_style_radius(fade, 0, 0);
    lv_obj_set_style_pad_all(fade, 0, 0);
    widget_set_background_color(overlay->fade_out_widget, Color{0, 0, 0}, 0.0f);
    widget_set_visible(overlay->fade_out_widget, false);

    // Drawn in this order: the effect over the black, the mask over everything
    overlay->switch_anim_image =
        overlay_anim_alloc(root, DESKTOP_OVERLAY_SWITCH_ANIM_PATH, &overlay->switch_anim_loaded);
    overlay->mask_anim_image =
        overlay_anim_alloc(root, DESKTOP_OVERLAY_MASK_ANIM_PATH, &overlay->mask_anim_loaded);
    widget_set_blend_mode(anim_image_get_base(overlay->mask_anim_image), WidgetBlendModeMultiply);
    gui_unlock(gui);
    return overlay;
}

void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    tovu_check(overlay != nullptr);
    tovu_check(type <= DesktopOverlayTransitionTypeNone);
    gui_lock(overlay->gui);
    overlay->show_transition_type = type;
    if (type != DesktopOverlayTransitionTypeNone) {
        // A mask still revealing the last application would dim the switch effect
        anim_image_stop(overlay->mask_anim_image);
        widget_set_visible(anim_image_get_base(overlay->mask_anim_image), false);

        lv_obj_t* fade = &overlay->fade_out_widget->base;
        widget_set_visible(overlay->fade_out_widget, true);
        lv_obj_set_style_bg_opa(fade, LV_OPA_TRANSP, 0);
        lv_anim_t anim;
        lv_anim_init(&anim);
        lv_anim_set_var(&anim, fade);
        lv_anim_set_exec_cb(&anim, fade_exec);
        lv_anim_set_values(&anim, LV_OPA_TRANSP, LV_OPA_COVER);
        lv_anim_set_duration(&anim, DESKTOP_OVERLAY_FADE_MS);
        lv_anim_set_path_cb(&anim, lv_anim_path_ease_in_out);
        lv_anim_set_user_data(&anim, overlay);
        lv_anim_set_completed_cb(&anim, fade_completed);
        lv_anim_start(&anim);
    }
    gui_unlock(overlay->gui);
    overlay->show_requested = true;
}

void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    tovu_check(overlay != nullptr);
    tovu_check(type <= DesktopOverlayTransitionTypeNone);
    gui_lock(overlay->gui);
    // A fade still running ends here: its switch effect would otherwise follow over the new
    // application
    lv_anim_delete(&overlay->fade_out_widget->base, fade_exec);
    widget_set_visible(overlay->fade_out_widget, false);
    if (type != DesktopOverlayTransitionTypeNone && overlay->mask_anim_loaded) {
        play_once(overlay->mask_anim_image, kMaskFrames[type]);
    }
    gui_unlock(overlay->gui);
    overlay->show_requested = false;
}

bool desktop_overlay_show_requested(DesktopOverlay* overlay) {
    tovu_check(overlay != nullptr);
    return overlay->show_requested;
}

} // extern "C"
