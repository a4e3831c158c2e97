// The focus list: the container and item set-up and the key handling that the lists share.
#include "focus_list.h"

namespace {

// The animation the library is about to start gets no duration (a scroll without animation
// carries none).
void scroll_begin_callback(lv_event_t* e) {
    auto* anim = static_cast<lv_anim_t*>(lv_event_get_param(e));
    if (anim != nullptr) {
        lv_anim_set_duration(anim, 0);
    }
}

} // namespace

// Nothing here ties the group to the list object, so the caller must keep the returned pointer and
// pass it to focus_list_deinit.
lv_group_t* focus_list_init(Widget* list, WidgetInputFeedCallback input_feed) {
    lv_obj_t* obj = &list->base;
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_group_t* group = lv_group_create();
    lv_group_set_wrap(group, false);
    lv_obj_add_event_cb(obj, scroll_begin_callback, LV_EVENT_SCROLL_BEGIN, nullptr);
    widget_set_input_feed_callback(list, input_feed);
    return group;
}

void focus_list_deinit(lv_group_t** group) {
    lv_group_delete(*group);
    *group = nullptr;
}

void focus_list_item_init(lv_obj_t* item) {
    lv_obj_set_flex_flow(item, LV_FLEX_FLOW_ROW);
    // The item must not scroll its own content; the flag added next acts on its scrollable
    // ancestors, so the list moves.
    lv_obj_remove_flag(item, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(item, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
}

lv_obj_t* focus_list_item_focus_changed(const lv_obj_class_t* item_class, lv_event_t* e,
                                        bool* focused) {
    // Given item_class, the library runs the base class's handler, not this item's again. A result
    // other than OK can mean the object was deleted meanwhile, so it is not touched.
    if (lv_obj_event_base(item_class, e) != LV_RESULT_OK) {
        return nullptr;
    }
    const lv_event_code_t code = lv_event_get_code(e);
    // Both null returns leave `focused` unwritten, so it may be read only after a non-null result.
    if (code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) {
        return nullptr;
    }
    *focused = code == LV_EVENT_FOCUSED;
    return static_cast<lv_obj_t*>(lv_event_get_current_target(e));
}

bool focus_list_input(lv_group_t* group, const InputEvent* event, FocusListChooseCallback choose,
                      void* context) {
    if (event->type != InputTypeShort) {
        return false;
    }
    switch (event->key) {
    case InputKeyUp:
        lv_group_focus_next(group);
        return true;
    case InputKeyDown:
        lv_group_focus_prev(group);
        return true;
    case InputKeyOk:
    case InputKeyStart:
        // An empty group has no focused object: choose is skipped, yet the key still counts as
        // consumed.
        if (lv_obj_t* focused = lv_group_get_focused(group)) {
            choose(focused, context);
        }
        return true;
    default:
        return false;
    }
}
