// The animated menu: an animated image with an input feed. A switch plays the current item's
// transition at once and queues the new item's idle loop behind it.

#include "anim_menu_i.h"

#include "widget_i.h"

#include "tovu/core/check.h"

namespace {

AnimMenu* menu_of(void* obj) { return static_cast<AnimMenu*>(obj); }

// Also serves as the null check of the public functions, some of which call it and drop the
// result.
lv_obj_t* menu_obj(AnimMenu* menu) {
    tovu_check(menu != nullptr);
    return &menu->base.base.base;
}

void play(AnimMenu* menu, AnimMenuFrameRange range, bool loop, bool wait_end) {
    anim_image_set_range(&menu->base, range.begin, range.end, loop, wait_end);
}

// Returns true for a key the menu consumes, even when the press changes nothing, and false for
// other keys and for events that are not Short.
bool anim_menu_input(Widget* widget, const InputEvent* event) {
    AnimMenu* menu = menu_of(widget);
    if (event->type != InputTypeShort) {
        return false;
    }
    switch (event->key) {
    case InputKeyUp:
    case InputKeyDown: {
        // Up only leaves item 0 and Down only leaves item 1. With item 0 current, Up goes to item
        // 1, and a second Up is consumed with no effect.
        uint32_t leaves = event->key == InputKeyUp ? 0 : 1; // the item this key moves away from
        // With zero idle frames there is nothing to play, and the range functions below would halt
        // on their check.
        if (menu->current_idx == leaves && menu->idle_frames != 0) {
            play(menu, anim_menu_transition_range(menu->idle_frames, menu->transition_frames, leaves),
                 false, false);
            // The index has to change between the two plays: the transition belongs to the item
            // being left, the idle loop to the one arrived at.
            menu->current_idx = 1 - leaves;
            play(menu,
                 anim_menu_idle_range(menu->idle_frames, menu->transition_frames, menu->current_idx),
                 true, true);
        }
        return true;
    }
    case InputKeyOk:
    case InputKeyStart:
        if (menu->callback != nullptr) {
            menu->callback(menu->current_idx, menu->context);
        }
        return true;
    default:
        return false;
    }
}

void anim_menu_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    widget_set_input_feed_callback(reinterpret_cast<Widget*>(obj), anim_menu_input);
}

} // namespace

// The frames lie as idle 0, transition 0, idle 1, transition 1, and both ends of a range are
// inclusive. With 10 idle and 4 transition frames, item 1 idles on 14 to 23. A count of zero would
// put the end before the beginning, hence the check.
AnimMenuFrameRange anim_menu_idle_range(uint32_t idle_frames, uint32_t transition_frames,
                                        uint32_t item) {
    tovu_check(idle_frames != 0 && transition_frames != 0);
    uint32_t begin = item * (idle_frames + transition_frames);
    return {begin, begin + idle_frames - 1};
}

// An item's transition follows its own idle frames: with 10 and 4, item 0 has 10 to 13 and item 1
// has 24 to 27.
AnimMenuFrameRange anim_menu_transition_range(uint32_t idle_frames, uint32_t transition_frames,
                                              uint32_t item) {
    tovu_check(idle_frames != 0 && transition_frames != 0);
    uint32_t begin = idle_frames + item * (idle_frames + transition_frames);
    return {begin, begin + transition_frames - 1};
}

constinit const lv_obj_class_t anim_menu_lvgl_class = widget_class({
    .base_class = &anim_image_lvgl_class,
    .constructor_cb = anim_menu_lvgl_constructor,
    .name = "widget-anim-menu",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(AnimMenu),
});

AnimMenu* anim_menu_alloc(Widget* parent) {
    return menu_of(widget_alloc_of_class(&anim_menu_lvgl_class, parent));
}

void anim_menu_free(AnimMenu* menu) { lv_obj_delete(menu_obj(menu)); }

Widget* anim_menu_get_base(AnimMenu* menu) {
    menu_obj(menu);
    return &menu->base.base;
}

// If the image cannot take the source, returns false with the menu's counts and current item
// unchanged. Otherwise the selection goes back to item 0 and its idle loop starts without waiting
// for the running range to end.
bool anim_menu_set_source(AnimMenu* menu, const char* path, uint32_t idle_frames,
                          uint32_t transition_frames) {
    menu_obj(menu);
    tovu_check(path != nullptr && idle_frames != 0 && transition_frames != 0);
    if (!anim_image_set_source(&menu->base, path)) {
        return false;
    }
    menu->idle_frames = idle_frames;
    menu->current_idx = 0;
    menu->transition_frames = transition_frames;
    play(menu, anim_menu_idle_range(idle_frames, transition_frames, 0), true, false);
    return true;
}

// A null callback is allowed: OK and Start are then consumed without a call.
void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context) {
    menu_obj(menu);
    menu->callback = callback;
    menu->context = context;
}
