// The widget base: the class "widget", its operations and the path of key events through a
// widget tree.
#include "widget_i.h"

#include "tovu/core/check.h"

namespace {

// The main part in the default state.
constexpr lv_style_selector_t kMainDefault = static_cast<lv_style_selector_t>(LV_PART_MAIN) | LV_STATE_DEFAULT;

// The library runs base constructors before this one, so the Off set here replaces the default of
// lv_obj. A new widget takes no part in the default scrolling until widget_set_scrollbar_mode
// picks another mode.
void widget_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
}

// The base sits first in Widget, so its address is the widget's own and a cast leads back.
// Operations that go through here halt on null before the library sees the pointer.
lv_obj_t* widget_obj(Widget* widget) {
    tovu_check(widget != nullptr);
    return &widget->base;
}

} // namespace

extern "C" {

// The instance size has to cover the feed pointer behind the base. The library zeroes a new
// instance, so a widget starts with no feed of its own.
constinit const lv_obj_class_t widget_lvgl_class = widget_class({
    .base_class = &lv_obj_class,
    .constructor_cb = widget_lvgl_constructor,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(Widget),
});

Widget* widget_alloc(Widget* parent) {
    return reinterpret_cast<Widget*>(widget_alloc_of_class(&widget_lvgl_class, parent));
}

void widget_free(Widget* widget) { lv_obj_delete(widget_obj(widget)); }

void widget_set_visible(Widget* widget, bool visible) {
    lv_obj_update_flag(widget_obj(widget), LV_OBJ_FLAG_HIDDEN, !visible);
}

bool widget_is_visible(Widget* widget) {
    return !lv_obj_has_flag(widget_obj(widget), LV_OBJ_FLAG_HIDDEN);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    lv_obj_update_flag(widget_obj(widget), LV_OBJ_FLAG_IGNORE_LAYOUT, ignore);
}

void widget_set_width(Widget* widget, int32_t width) { lv_obj_set_width(widget_obj(widget), width); }

void widget_set_height(Widget* widget, int32_t height) {
    lv_obj_set_height(widget_obj(widget), height);
}

void widget_set_size(Widget* widget, int32_t width, int32_t height) {
    lv_obj_set_size(widget_obj(widget), width, height);
}

int32_t widget_get_width(Widget* widget) {
    lv_obj_t* obj = widget_obj(widget);
    // The library defers layout, so a size set just before would not show yet. With LV_PCT(50) in
    // a parent 128 pixels wide inside its padding, the result is 64.
    lv_obj_update_layout(obj);
    return lv_obj_get_width(obj);
}

int32_t widget_get_height(Widget* widget) {
    lv_obj_t* obj = widget_obj(widget);
    lv_obj_update_layout(obj);
    return lv_obj_get_height(obj);
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) { lv_obj_set_pos(widget_obj(widget), x, y); }

void widget_set_pos_y(Widget* widget, int32_t y) { lv_obj_set_y(widget_obj(widget), y); }

void widget_set_align(Widget* widget, Align align) {
    lv_obj_t* obj = widget_obj(widget);
    // The library's numbers go on past the centre with alignments outside a reference object; the
    // check keeps those out before the cast.
    tovu_check(align < AlignMax);
    lv_obj_set_align(obj, static_cast<lv_align_t>(align));
}

void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode) {
    lv_obj_t* obj = widget_obj(widget);
    tovu_check(mode < WidgetScrollBarModeCount);
    lv_obj_set_scrollbar_mode(obj, static_cast<lv_scrollbar_mode_t>(mode));
}

void widget_set_background_color(Widget* widget, Color color, float opacity) {
    lv_obj_t* obj = widget_obj(widget);
    lv_color_t c;
    c.blue = color.blue;
    c.green = color.green;
    c.red = color.red;
    lv_obj_set_style_bg_color(obj, c, kMainDefault);
    // truncated, lowest byte: 1.0 gives 255, 0.5 gives 127
    const int32_t opa = static_cast<int32_t>(opacity * 255.0f);
    lv_obj_set_style_bg_opa(obj, static_cast<lv_opa_t>(opa & 0xFF), kMainDefault);
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    lv_obj_t* obj = widget_obj(widget);
    lv_obj_set_style_pad_left(obj, left, kMainDefault);
    lv_obj_set_style_pad_right(obj, right, kMainDefault);
    lv_obj_set_style_pad_top(obj, top, kMainDefault);
    lv_obj_set_style_pad_bottom(obj, bottom, kMainDefault);
}

void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode) {
    lv_obj_t* obj = widget_obj(widget);
    tovu_check(mode < WidgetBlendModesCount);
    lv_obj_set_style_blend_mode(obj, static_cast<lv_blend_mode_t>(mode), kMainDefault);
}

void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback) {
    if (widget == nullptr) {
        return;
    }
    widget->input_feed_callback = callback;
}

bool widget_input(Widget* widget, const InputEvent* event) {
    if (widget == nullptr) {
        return false;
    }
    tovu_check(event != nullptr);
    lv_obj_t* obj = &widget->base;
    // Returning here also keeps the event from the children, so a hidden widget silences its whole
    // subtree, whatever their own flags.
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) {
        return false;
    }
    // A true from the widget's own feed ends the walk: neither the children nor the scrolling rule
    // see the event.
    if (widget->input_feed_callback != nullptr && widget->input_feed_callback(widget, event)) {
        return true;
    }
    // Every widget child is offered the event, also after one of them consumed it. The count is
    // read at each step: a feed may delete children.
    bool consumed = false;
    for (uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        lv_obj_t* child = lv_obj_get_child(obj, static_cast<int32_t>(i));
        // Parts such as labels are plain library objects without a feed pointer. The test follows
        // the base classes, so derived widgets pass, and it must come before the cast.
        if (lv_obj_has_class(child, &widget_lvgl_class)) {
            // The call stands on the right of |=, which has no short circuit; with || the later
            // children would miss an event already consumed.
            consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
        }
    }
    if (consumed) {
        return true;
    }
    return widget_input_feed_default(widget, event);
}

bool widget_input_feed_default(Widget* widget, const InputEvent* event) {
    lv_obj_t* obj = widget_obj(widget);
    tovu_check(event != nullptr);
    if (lv_obj_get_scrollbar_mode(obj) == LV_SCROLLBAR_MODE_OFF) {
        return false;
    }
    // Whole pixels, rounded down: a height of 720 gives 90, a height of 100 gives 12.
    const int32_t step = lv_display_get_vertical_resolution(lv_obj_get_display(obj)) / 8;
    if (event->type != InputTypeShort) {
        return false;
    }
    if (event->key == InputKeyUp) {
        // At the end of the content the bounded scroll may move nothing, yet the key still counts
        // as consumed.
        lv_obj_scroll_by_bounded(obj, 0, -step, LV_ANIM_OFF);
        return true;
    }
    if (event->key == InputKeyDown) {
        lv_obj_scroll_by_bounded(obj, 0, step, LV_ANIM_OFF);
        return true;
    }
    return false;
}

} // extern "C"

lv_obj_t* widget_create_obj(const lv_obj_class_t* object_class, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(object_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

lv_obj_t* widget_alloc_of_class(const lv_obj_class_t* object_class, Widget* parent) {
    // The library reads a null parent as a request for a new screen; the check in widget_obj halts
    // first.
    return widget_create_obj(object_class, widget_obj(parent));
}
