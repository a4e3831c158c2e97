// This project's own implementation of LVGL 9's public API, written from the library's public
// documentation; none of the library's own source is copied.
// The graphics library's global state, where the library keeps it: one lv_global_t reached
// through LV_GLOBAL_DEFAULT(). Code outside the library reads it only for what the library's
// API does not give, such as the global mutex behind lv_lock and lv_unlock
// (lv_general_mutex), which an OS layer may take with a time limit.
#ifndef LV_GLOBAL_H
#define LV_GLOBAL_H

#include "../../lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lv_async_t;

typedef struct lv_global_t {
    bool inited;
    lv_tick_get_cb_t tick_cb;
    lv_delay_cb_t delay_cb;
    uint32_t sys_time; /* lv_tick_inc's count, when no tick callback is set */
    lv_timer_t* timers;
    uint32_t timer_pass; /* counts the timer handler's runs: a timer runs once in each */
    lv_timer_t* timer_running; /* the timer whose callback runs; cleared when it is deleted */
    bool timers_enabled;
    bool timer_handler_running;
    uint32_t periodic_last;
    uint32_t periodic_wait;
    lv_log_print_g_cb_t log_cb;
    lv_mutex_t lv_general_mutex; /* lv_lock / lv_unlock; made by the first lv_init */
    lv_display_t* displays;
    lv_display_t* disp_default;
    lv_display_t* disp_refreshing;
    lv_event_t* event_innermost; /* the delivery being made, linked to those it is nested in */
    uint32_t event_last_id;
    lv_fs_drv_t** fs_drvs;
    uint32_t fs_drv_cnt;
    struct lv_async_t* async_list;
    bool style_refresh_off; /* while an object is being created */
} lv_global_t;

extern lv_global_t lv_global;

#define LV_GLOBAL_DEFAULT() (&lv_global)

#ifdef __cplusplus
}
#endif

#endif
