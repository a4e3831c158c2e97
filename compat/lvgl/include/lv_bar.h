// This project's own implementation of LVGL 9's public API, written from the library's public
// documentation; none of the library's own source is copied.
// Bars: a value within a range shown by the indicator part over the main part. The indicator
// fills the main part's content area (its box less its paddings) from the start, from zero
// (symmetrical) or from the start value (range), horizontally when the bar is at least as wide
// as high, else from the bottom up; it is clipped to the main part's rounded corners. A value
// set with animation moves the indicator there over the main part's animation duration style.
#ifndef LV_BAR_H
#define LV_BAR_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_BAR_MODE_NORMAL,
    LV_BAR_MODE_SYMMETRICAL,
    LV_BAR_MODE_RANGE,
} lv_bar_mode_t;

typedef enum {
    LV_BAR_ORIENTATION_AUTO,
    LV_BAR_ORIENTATION_HORIZONTAL,
    LV_BAR_ORIENTATION_VERTICAL,
} lv_bar_orientation_t;

#define LV_BAR_ANIM_STATE_START 0
#define LV_BAR_ANIM_STATE_END 256
#define LV_BAR_ANIM_STATE_INV -1

typedef struct {
    lv_obj_t* bar;
    int32_t anim_start;
    int32_t anim_end;
    int32_t anim_state; /* 0 to 256 while running, LV_BAR_ANIM_STATE_INV otherwise */
} lv_bar_anim_t;

typedef struct {
    lv_obj_t obj;
    int32_t cur_value;
    int32_t min_value;
    int32_t max_value;
    int32_t start_value;
    lv_area_t indic_area; /* where the indicator was last drawn */
    lv_bar_mode_t mode;
    lv_bar_orientation_t orientation;
    lv_bar_anim_t cur_value_anim;
    lv_bar_anim_t start_value_anim;
} lv_bar_t;

extern const lv_obj_class_t lv_bar_class;

/* Range 0 to 100, value 0, 260 x 13 pixels, not scrollable. */
lv_obj_t* lv_bar_create(lv_obj_t* parent);
/* The value is kept within the range. */
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim);
void lv_bar_set_start_value(lv_obj_t* obj, int32_t start_value, lv_anim_enable_t anim);
/* Values outside the new range move to its nearer end; min above max shows the bar reversed. */
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max);
void lv_bar_set_mode(lv_obj_t* obj, lv_bar_mode_t mode);
void lv_bar_set_orientation(lv_obj_t* obj, lv_bar_orientation_t orientation);
int32_t lv_bar_get_value(const lv_obj_t* obj);
int32_t lv_bar_get_start_value(const lv_obj_t* obj);
int32_t lv_bar_get_min_value(const lv_obj_t* obj);
int32_t lv_bar_get_max_value(const lv_obj_t* obj);
lv_bar_mode_t lv_bar_get_mode(lv_obj_t* obj);
lv_bar_orientation_t lv_bar_get_orientation(lv_obj_t* obj);
bool lv_bar_is_symmetrical(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif

#endif
