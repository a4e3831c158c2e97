// The slider view: a bar filling the widget, a row of "<", the value and ">", and the level
// images, of which the first added whose level the value reaches is the one shown.

#include "slider_view_i.h"

#include "widget_i.h"

#include "tovu/core/check.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Keeps one number within its limits and redraws the bar, text, arrows and level image from it in
// slider_view_update, which runs after each change of value, range, suffix or images. Keys enter
// through slider_view_input_feed, and only the step they cause reports to the callback; the
// setters stay silent. The view is itself a library object: its constructor creates the parts when
// the class is instantiated, and its destructor releases the heap blocks the library does not know
// of.
SliderView* slider_view_of(lv_obj_t* obj) { return reinterpret_cast<SliderView*>(obj); }

SliderView* checked(SliderView* slider_view) {
    tovu_check(slider_view != nullptr);
    return slider_view;
}

// The casts the other way, from object or widget to SliderView, hold only while the Widget is the
// view's first member and the library object the Widget's first.
lv_obj_t* slider_view_obj(SliderView* slider_view) { return &checked(slider_view)->base.base; }

int32_t clamp(int32_t value, int32_t min, int32_t max) {
    return value < min ? min : (value > max ? max : value);
}

void set_hidden(lv_obj_t* obj, bool hidden) {
    if (hidden) {
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
}

void slider_view_update(SliderView* view) {
    lv_bar_set_value(view->bar, view->value, LV_ANIM_OFF);

    char text[32];
    // A 32-bit value takes at most 11 characters, which leaves at least 20 for the suffix;
    // snprintf cuts a longer one. The label copies the text, so the local buffer is enough.
    snprintf(text, sizeof(text), "%ld%s", static_cast<long>(view->value),
             view->suffix != nullptr ? view->suffix : "");
    lv_label_set_text(view->value_label, text);
    // When minimum and maximum are equal, both arrows are disabled.
    lv_obj_set_state(view->left_arrow_label, LV_STATE_DISABLED, view->value <= view->min_value);
    lv_obj_set_state(view->right_arrow_label, LV_STATE_DISABLED, view->value >= view->max_value);

    lv_obj_t* active = nullptr;
    // The order of adding decides, so add the highest level first. With levels 1 and then 0, value
    // 30 shows the first image and value 0 the second; added the other way round, level 0 would
    // win for both.
    for (size_t i = 0; i < view->level_image_count; i++) {
        if (view->level_images[i].level <= view->value) {
            active = view->level_images[i].image;
            break;
        }
    }
    // Flags are touched only when the choice changes. A null active image means that the value
    // lies below every level and none is shown.
    if (active != view->active_image) {
        if (view->active_image != nullptr) {
            set_hidden(view->active_image, true);
        }
        if (active != nullptr) {
            set_hidden(active, false);
        }
        view->active_image = active;
    }
}

// Sets the value a key gave and reports it.
void slider_view_step_to(SliderView* view, int32_t value) {
    // Not cut here: the input feed has already limited the value.
    view->value = value;
    slider_view_update(view);
    if (view->callback != nullptr) {
        // Called last, when the view already shows the new value. The callback may call
        // slider_view_set_value without being called again, as that setter does not report.
        view->callback(view->value, view->context);
    }
}

bool slider_view_input_feed(Widget* widget, const InputEvent* event) {
    SliderView* view = reinterpret_cast<SliderView*>(widget);
    if (event->type != InputTypeShort) {
        return false;
    }
    // In 64 bits: a step near the type's limit cannot wrap past the limit
    if (event->key == InputKeyUp && view->value < view->max_value) {
        // From 98 with step 5 and maximum 100, next is 103 and the value becomes 100. A shortened
        // step is not undone by the opposite key: Down then gives 95, not 98.
        int64_t next = int64_t(view->value) + view->step;
        slider_view_step_to(view, next > view->max_value ? view->max_value : int32_t(next));
        return true;
    }
    if (event->key == InputKeyDown && view->value > view->min_value) {
        int64_t next = int64_t(view->value) - view->step;
        slider_view_step_to(view, next < view->min_value ? view->min_value : int32_t(next));
        return true;
    }
    // Up at the maximum and Down at the minimum also end here, leaving the key unconsumed and the
    // callback uncalled.
    return false;
}

lv_obj_t* arrow_label(lv_obj_t* parent, const char* text) {
    lv_obj_t* label = widget_create_obj(&slider_view_arrow_label_lvgl_class, parent);
    lv_label_set_text(label, text);
    return label;
}

void slider_view_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SliderView* view = slider_view_of(obj);
    view->base.input_feed_callback = slider_view_input_feed;

    view->bar = widget_create_obj(&slider_view_bar_lvgl_class, obj);
    lv_obj_set_style_bg_opa(view->bar, LV_OPA_COVER, LV_PART_INDICATOR);

    lv_obj_t* row = widget_create_obj(&slider_view_text_container_lvgl_class, obj);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_text_color(row, lv_color_white(), LV_PART_MAIN);
    view->left_arrow_label = arrow_label(row, "<");
    // Starts empty; the update at the end of the constructor writes the first text.
    view->value_label = arrow_label(row, "");
    view->right_arrow_label = arrow_label(row, ">");

    // Read back from the bar, so that the view's limits and the bar's start out equal.
    view->min_value = lv_bar_get_min_value(view->bar);
    view->max_value = lv_bar_get_max_value(view->bar);
    view->step = 1;
    view->value = 0;
    // Needs the bar, the three labels and the limits, so it comes after all of them.
    slider_view_update(view);
}

void slider_view_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SliderView* view = slider_view_of(obj);
    // Only the blocks from strdup and realloc are freed here; the child objects are deleted by the
    // library along with the view.
    free(view->suffix);
    free(view->level_images);
    view->suffix = nullptr;
    view->level_images = nullptr;
    view->level_image_count = 0;
}

} // namespace

// The library allocates instance_size bytes for each object, so it must cover the whole
// SliderView: the constructor writes to fields beyond the Widget base.
constinit const lv_obj_class_t slider_view_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = slider_view_lvgl_constructor,
    .destructor_cb = slider_view_lvgl_destructor,
    .name = "widget-slider-view",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(SliderView),
});

constinit const lv_obj_class_t slider_view_bar_lvgl_class = widget_class({
    .base_class = &lv_bar_class,
    .name = "slider-view-bar",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = 0, // the library bar's own
});

constinit const lv_obj_class_t slider_view_text_container_lvgl_class =
    widget_part_class(&lv_obj_class, "slider-view-text-container");
constinit const lv_obj_class_t slider_view_arrow_label_lvgl_class =
    widget_part_class(&lv_label_class, "slider-view-arrow-label");
constinit const lv_obj_class_t slider_view_image_lvgl_class =
    widget_part_class(&lv_image_class, "slider-view-image");

SliderView* slider_view_alloc(Widget* parent) {
    return slider_view_of(widget_alloc_of_class(&slider_view_lvgl_class, parent));
}

// Deleting through the library runs the destructor; the memory belongs to the library, so a plain
// free would be wrong.
void slider_view_free(SliderView* slider_view) { lv_obj_delete(slider_view_obj(slider_view)); }

Widget* slider_view_get_base(SliderView* slider_view) { return &checked(slider_view)->base; }

void slider_view_add_level_image(SliderView* slider_view, int32_t level, const char* path) {
    lv_obj_t* obj = slider_view_obj(slider_view);
    tovu_check(path != nullptr);
    SliderView* view = slider_view;
    // The array may move when it grows, so keep no pointer to an entry across this call; the image
    // objects themselves stay where they are.
    auto* images = static_cast<LevelImage*>(
        realloc(view->level_images, (view->level_image_count + 1) * sizeof(LevelImage)));
    tovu_check(images != nullptr);
    view->level_images = images;
    lv_obj_t* image = widget_create_obj(&slider_view_image_lvgl_class, obj);
    lv_obj_add_flag(image, LV_OBJ_FLAG_HIDDEN);
    lv_image_set_src(image, path);
    view->level_images[view->level_image_count++] = LevelImage{.level = level, .image = image};
    // The new image may already qualify for the current value, so the choice is made again at
    // once.
    slider_view_update(view);
}

void slider_view_set_suffix(SliderView* slider_view, const char* suffix) {
    SliderView* view = checked(slider_view);
    char* copy = nullptr;
    if (suffix != nullptr) {
        // Copied before the old suffix is freed, so even the view's own current text may be passed
        // in.
        copy = strdup(suffix);
        tovu_check(copy != nullptr);
    }
    free(view->suffix);
    view->suffix = copy;
    slider_view_update(view);
}

void slider_view_set_bar_gradient(SliderView* slider_view, Color start, Color end) {
    SliderView* view = checked(slider_view);
    lv_obj_set_style_bg_color(view->bar, lv_color_make(start.red, start.green, start.blue),
                              LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_color(view->bar, lv_color_make(end.red, end.green, end.blue),
                                   LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_dir(view->bar, LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
}

void slider_view_set_range(SliderView* slider_view, int32_t min, int32_t max) {
    SliderView* view = checked(slider_view);
    tovu_check(max >= min);
    // Set before the update, because the bar cuts any value it is given to its own range.
    lv_bar_set_range(view->bar, min, max);
    view->min_value = min;
    view->max_value = max;
    // Value 80 becomes 50 under a range of 0 to 50, and widening the range later does not bring 80
    // back.
    view->value = clamp(view->value, min, max);
    slider_view_update(view);
}

void slider_view_set_step(SliderView* slider_view, int32_t step) {
    SliderView* view = checked(slider_view);
    // A step of zero would consume keys and report changes that did not happen, and a negative one
    // would swap Up and Down.
    tovu_check(step > 0);
    view->step = step;
}

void slider_view_set_value(SliderView* slider_view, int32_t value) {
    SliderView* view = checked(slider_view);
    view->value = clamp(value, view->min_value, view->max_value);
    slider_view_update(view);
}

int32_t slider_view_get_value(SliderView* slider_view) { return checked(slider_view)->value; }

void slider_view_set_callback(SliderView* slider_view, SliderViewCallback callback,
                              void* context) {
    SliderView* view = checked(slider_view);
    view->callback = callback;
    // Only the pointer is kept, so the context must stay valid for as long as the callback is set.
    view->context = context;
}
