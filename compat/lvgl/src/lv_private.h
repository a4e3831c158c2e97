// Internals of this project's own implementation of LVGL 9's public API (written from the
// library's public documentation), of our own design.
// Internal state shared by the library's sources.
#pragma once

#include "lvgl.h"
#include "src/core/lv_global.h"

struct _lv_obj_style_t {
    const lv_style_t* style;
    lv_style_selector_t selector;
    uint8_t is_local : 1;
};

/* A callback registered on an object or a display, in a list in the order of registration.
   A callback removed while events are being delivered is only marked, and unlinked later. */
struct _lv_event_dsc_t {
    lv_event_cb_t cb;
    lv_event_code_t filter;
    void* user_data;
    lv_event_dsc_t* next;
    bool removed;
};

/* An event on its way. Deliveries nest (a callback may send events of its own); each links to
   the delivery it was sent from, so that deleting an object ends every delivery that involves
   it before anything touches the object again. */
struct _lv_event_t {
    lv_event_code_t code;
    void* param;
    void* sent_to;      /* the object the event was sent to (lv_event_get_target) */
    void* now_at;       /* the object whose callbacks run now (lv_event_get_current_target) */
    void* cb_user_data; /* of the callback being called */
    lv_event_t* enclosing;
    bool object_gone;       /* sent_to or now_at was deleted: stop at once */
    bool halted;            /* lv_event_stop_processing */
    bool bubbling_stopped;  /* lv_event_stop_bubbling */
};

#define LV_INV_BUF_SIZE 32
struct lv_area_list {
    lv_area_t areas[LV_INV_BUF_SIZE];
    uint32_t count;
};

struct _lv_display_t {
    lv_display_t* next;
    int32_t hor_res;
    int32_t ver_res;
    lv_color_format_t cf;
    lv_display_render_mode_t render_mode;
    lv_draw_buf_t buf;
    uint32_t buf_size;
    lv_display_flush_cb_t flush_cb;
    volatile bool flushing;
    void* user_data;
    lv_theme_t* theme;
    lv_timer_t* refr_timer;
    lv_obj_t** screens;
    uint32_t screen_cnt;
    lv_obj_t* act_scr;
    lv_obj_t* bottom_layer;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;
    lv_area_list inv;
    bool inv_all;
    bool layout_dirty;
    bool flush_last;
    lv_event_dsc_t* event_list;
};

/* Objects */
/* Ends every delivery that involves the object, which is being deleted. */
void lv_event_object_gone(void* obj);
/* Calls the callbacks of the list whose filter matches, the preprocessing ones or the others. */
lv_result_t lv_event_call_handlers(lv_event_dsc_t* list, lv_event_t* e, bool preprocess);
void lv_event_dsc_free_all(lv_event_dsc_t** list);
lv_obj_t* lv_obj_create_screen(lv_display_t* disp);

/* Styles */
int32_t lv_style_get_num(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
lv_color_t lv_style_get_color(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
const void* lv_style_get_ptr(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
void lv_obj_style_free_all(lv_obj_t* obj);
/* After a change of parent: measures and redraws the subtree, without events. */
void lv_obj_refresh_subtree(lv_obj_t* obj);
/* After a change of state: refreshes what the styles of the one state and not the other set. */
void lv_obj_refresh_state(lv_obj_t* obj, lv_state_t prev);

/* Layout */
void lv_layout_update_display(lv_display_t* disp);
void lv_obj_move_children_by(lv_obj_t* obj, int32_t dx, int32_t dy);
/* Ends the object's running scroll animations where they are. */
void lv_obj_scroll_stop(lv_obj_t* obj);

/* Rendering */
void lv_display_objects_remove(lv_display_t* disp, lv_obj_t* obj);
void lv_draw_init(void);
void lv_draw_deinit(void);

/* Drawing. A class draws its own content in its event callback on LV_EVENT_DRAW_MAIN, after the
   main part's background and border and before the children: it takes the layer with
   lv_event_get_layer and adds draw tasks for it, clipped to the layer's clip area (the object's
   box within what is being redrawn). The tasks run in order on the render thread. */
/* lv_layer_t (lv_image.h): `target` is the buffer the tasks draw into. */
/* A rectangle of a part with its style (background, gradient, border). */
void lv_draw_rect_part(lv_obj_t* obj, lv_part_t part, const lv_area_t* area, lv_layer_t* layer);
/* A glyph with its pen at x and the line's top at y. */
void lv_draw_glyph_task(lv_layer_t* layer, const lv_font_t* font, uint32_t letter, uint32_t letter_next, int32_t x,
                        int32_t y, lv_color_t color, lv_opa_t opa);

/* Content size. The object's size without children is asked with LV_EVENT_GET_SELF_SIZE: the
   parameter is an lv_self_size_t, whose size (first, so it is also the lv_point_t the event
   carries) the class raises to its content's; avail_w is the width the content gets, or
   LV_SELF_SIZE_AUTO when the class should work it out from its own styles. */
#define LV_SELF_SIZE_AUTO INT32_MIN
struct lv_self_size_t {
    lv_point_t size;
    int32_t avail_w;
};
void lv_obj_measure_self(lv_obj_t* obj, int32_t avail_w, lv_point_t* size);

static inline int32_t lv_min32(int32_t a, int32_t b) { return a < b ? a : b; }
static inline int32_t lv_max32(int32_t a, int32_t b) { return a > b ? a : b; }

/* Bars, groups, animations and scrolling */
void lv_draw_rect_part_masked(lv_obj_t* obj, lv_part_t part, const lv_area_t* area, lv_layer_t* layer,
                              const lv_area_t* mask, int32_t mask_radius);
void lv_obj_draw_scrollbars(lv_obj_t* obj, lv_layer_t* layer);
void lv_group_obj_created(lv_obj_t* obj);
void lv_group_obj_focus_event(lv_obj_t* obj, lv_event_code_t code);
void lv_group_core_deinit(void);
void lv_anim_core_deinit(void);
