// This project's own implementation of LVGL 9's public API, written from the library's public
// documentation; none of the library's own source is copied.
// Scrolling beyond what lvgl.h declares: the scroll direction and snapping getters, scrolling a
// whole chain of parents into view, the end of a running scroll animation, re-snapping, and the
// scrollbars' areas.
#ifndef LV_OBJ_SCROLL_H
#define LV_OBJ_SCROLL_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj);
/* Scrolls every parent so that the object is in view (with each parent's snapping). */
void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en);
/* The scroll offsets where the running scroll animations end (the current ones without). */
void lv_obj_get_scroll_end(lv_obj_t* obj, lv_point_t* end);
bool lv_obj_is_scrolling(const lv_obj_t* obj);
/* Scrolls so that the snappable child nearest to the snapping point sits on it. */
void lv_obj_update_snap(lv_obj_t* obj, lv_anim_enable_t anim_en);
/* The areas of the horizontal and vertical scrollbars as they are drawn (x2 < x1: none). */
void lv_obj_get_scrollbar_area(lv_obj_t* obj, lv_area_t* hor, lv_area_t* ver);
void lv_obj_scrollbar_invalidate(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif

#endif
