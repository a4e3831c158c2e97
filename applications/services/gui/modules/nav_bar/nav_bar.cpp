// The navigation bar: a widget in a row flow with a header image, a header label and a label of
// breadcrumbs rebuilt from the location list at every push and pop.
#include "nav_bar_i.h"

#include "widget_i.h"

#include "tovu/core/check.h"

#include <stdlib.h>

namespace {

// Keeps the locations as a stack of owned strings and rebuilds the whole breadcrumb text from it
// after each push and pop, so the label has no state of its own to keep in step. The class
// constructor creates the three children hidden, and the setters and the rebuild show or hide them
// as content comes and goes. Deleting the object runs the class destructor, which frees the
// strings and the array.
constexpr uint32_t kGrey = 0x777777;
constexpr int32_t kColumnGap = 3;

// The cast relies on Widget being the first member of NavBar and the lv_obj_t the first of Widget.
NavBar* nav_bar_of(lv_obj_t* obj) { return reinterpret_cast<NavBar*>(obj); }

// Also serves as the null check: the setters, push and pop call it and drop the result.
lv_obj_t* nav_bar_obj(NavBar* nav_bar) {
    tovu_check(nav_bar != nullptr);
    return &nav_bar->base.base;
}

void set_hidden(lv_obj_t* obj, bool hidden) { lv_obj_update_flag(obj, LV_OBJ_FLAG_HIDDEN, hidden); }

// Every location but the last in the theme's grey, the last in white.
void nav_bar_update_breadcrumbs(NavBar* nav_bar) {
    const LocationStack_t& locations = nav_bar->locations;
    // Must return early, since the code below reads the item at count - 1, which does not exist
    // for an empty list.
    if (locations.count == 0) {
        lv_label_set_text(nav_bar->breadcrumbs_label, "");
        set_hidden(nav_bar->breadcrumbs_label, true);
        return;
    }
    TovuString* text = tovu_string_alloc();
    // Writing i + 1 < count avoids an unsigned subtraction. For the locations A and B the loop
    // adds ">  A  " and the line after it ">  #FFFFFF B #".
    for (size_t i = 0; i + 1 < locations.count; i++) {
        tovu_string_cat_printf(text, ">  %s  ", tovu_string_get_cstr(locations.items[i]));
    }
    tovu_string_cat_printf(text, ">  #FFFFFF %s #",
                           tovu_string_get_cstr(locations.items[locations.count - 1]));
    // The label makes its own copy, so the temporary string can be freed right after.
    lv_label_set_text(nav_bar->breadcrumbs_label, tovu_string_get_cstr(text));
    tovu_string_free(text);
    set_hidden(nav_bar->breadcrumbs_label, false);
}

void nav_bar_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    NavBar* nav_bar = nav_bar_of(obj);
    const lv_style_selector_t main = static_cast<lv_style_selector_t>(LV_PART_MAIN) | LV_STATE_DEFAULT;
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    // Children are packed from the start of the row and centred vertically.
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(obj, kColumnGap, main);

    nav_bar->header_image = lv_image_create(obj);
    // The row layout skips hidden children, so an absent header takes no width and no gap.
    set_hidden(nav_bar->header_image, true);

    nav_bar->header_label = lv_label_create(obj);
    lv_label_set_text(nav_bar->header_label, "");
    lv_obj_set_style_text_font(nav_bar->header_label, lv_theme_get_font_small(obj), main);
    lv_obj_set_style_text_align(nav_bar->header_label, LV_TEXT_ALIGN_CENTER, main);
    lv_obj_set_style_text_color(nav_bar->header_label, lv_color_hex(kGrey), main);
    set_hidden(nav_bar->header_label, true);

    nav_bar->breadcrumbs_label = lv_label_create(obj);
    lv_label_set_text(nav_bar->breadcrumbs_label, "");
    lv_obj_set_style_text_font(nav_bar->breadcrumbs_label, lv_theme_get_font_small(obj), main);
    lv_obj_set_style_text_color(nav_bar->breadcrumbs_label, lv_color_hex(kGrey), main);
    // Without this the label would show the #FFFFFF markup as plain text.
    lv_label_set_recolor(nav_bar->breadcrumbs_label, true);
    set_hidden(nav_bar->breadcrumbs_label, true);

    nav_bar->locations = LocationStack_t{nullptr, 0, 0};
}

// Frees just what the library does not know about; the image and labels are children of the object
// and are deleted with it.
void nav_bar_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    LocationStack_t& locations = nav_bar_of(obj)->locations;
    for (size_t i = 0; i < locations.count; i++) {
        tovu_string_free(locations.items[i]);
    }
    free(locations.items);
    locations = LocationStack_t{nullptr, 0, 0};
}

} // namespace

extern "C" {

// The library allocates instance_size bytes for each object, so it must be the size of the whole
// NavBar, not of the Widget.
constinit const lv_obj_class_t nav_bar_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = nav_bar_lvgl_constructor,
    .destructor_cb = nav_bar_lvgl_destructor,
    .name = "widget-nav-bar",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(NavBar),
});

NavBar* nav_bar_alloc(Widget* parent) {
    return nav_bar_of(widget_alloc_of_class(&nav_bar_lvgl_class, parent));
}

void nav_bar_free(NavBar* nav_bar) { lv_obj_delete(nav_bar_obj(nav_bar)); }

Widget* nav_bar_get_base(NavBar* nav_bar) {
    tovu_check(nav_bar != nullptr);
    return &nav_bar->base;
}

void nav_bar_set_header_image(NavBar* nav_bar, const char* path) {
    nav_bar_obj(nav_bar);
    lv_image_set_src(nav_bar->header_image, path);
    set_hidden(nav_bar->header_image, path == nullptr);
}

void nav_bar_set_header_text(NavBar* nav_bar, const char* text) {
    nav_bar_obj(nav_bar);
    if (text == nullptr) {
        // Null needs its own branch because lv_label_set_text treats it as a request to refresh
        // the old text. The literal outlives the label, so no copy is needed.
        lv_label_set_text_static(nav_bar->header_label, "");
    } else {
        lv_label_set_text(nav_bar->header_label, text);
    }
    // Only null hides the label; an empty string leaves it in the row.
    set_hidden(nav_bar->header_label, text == nullptr);
}

void nav_bar_push_location(NavBar* nav_bar, const char* name) {
    nav_bar_obj(nav_bar);
    tovu_check(name != nullptr);
    LocationStack_t& locations = nav_bar->locations;
    if (locations.count == locations.capacity) {
        // The capacity goes 0, 4, 8, 16, so the first push allocates and the fifth reallocates.
        // The list takes the new pointer and capacity only after the check.
        const size_t capacity = locations.capacity == 0 ? 4 : locations.capacity * 2;
        auto* items = static_cast<TovuString**>(realloc(locations.items, capacity * sizeof(TovuString*)));
        tovu_check(items != nullptr);
        locations.items = items;
        locations.capacity = capacity;
    }
    locations.items[locations.count++] = tovu_string_alloc_set_str(name);
    nav_bar_update_breadcrumbs(nav_bar);
}

void nav_bar_pop_location(NavBar* nav_bar) {
    nav_bar_obj(nav_bar);
    LocationStack_t& locations = nav_bar->locations;
    // Comes before the decrement, which would wrap an unsigned 0 around.
    tovu_check(locations.count > 0);
    // Takes the last string off and frees it; the array keeps its capacity for later pushes.
    tovu_string_free(locations.items[--locations.count]);
    nav_bar_update_breadcrumbs(nav_bar);
}

} // extern "C"
