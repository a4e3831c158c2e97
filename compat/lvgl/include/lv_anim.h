// This project's own implementation of LVGL 9's public API, written from the library's public
// documentation; none of the library's own source is copied.
// Animations: a value moved from a start to an end value over a duration along a path, after a
// delay, optionally played back and repeated; run by one library timer on the library's tick.
#ifndef LV_ANIM_H
#define LV_ANIM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Progress along a path is counted in 1/1024 steps. */
#define LV_ANIM_RES_SHIFT 10
#define LV_ANIM_RESOLUTION (1 << LV_ANIM_RES_SHIFT)
#define LV_BEZIER_VAL_SHIFT 10
#define LV_BEZIER_VAL_MAX (1 << LV_BEZIER_VAL_SHIFT)

#define LV_ANIM_REPEAT_INFINITE 0xFFFFFFFFu
#define LV_ANIM_PLAYTIME_INFINITE 0xFFFFFFFFu

typedef struct _lv_anim_t lv_anim_t;

typedef int32_t (*lv_anim_path_cb_t)(const lv_anim_t* a);
typedef void (*lv_anim_exec_xcb_t)(void* var, int32_t value);
typedef void (*lv_anim_custom_exec_cb_t)(lv_anim_t* a, int32_t value);
typedef void (*lv_anim_completed_cb_t)(lv_anim_t* a);
typedef void (*lv_anim_start_cb_t)(lv_anim_t* a);
typedef int32_t (*lv_anim_get_value_cb_t)(lv_anim_t* a);
typedef void (*lv_anim_deleted_cb_t)(lv_anim_t* a);

/* Control points of lv_anim_path_custom_bezier3 in 1/1024 units, as CSS's cubic-bezier(). */
typedef struct {
    int16_t x1;
    int16_t y1;
    int16_t x2;
    int16_t y2;
} lv_anim_bezier3_para_t;

struct _lv_anim_t {
    void* var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_custom_exec_cb_t custom_exec_cb;
    lv_anim_start_cb_t start_cb;
    lv_anim_completed_cb_t completed_cb;
    lv_anim_deleted_cb_t deleted_cb;
    lv_anim_get_value_cb_t get_value_cb;
    void* user_data;
    lv_anim_path_cb_t path_cb;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    uint32_t duration;     /* of the forward run, ms (or a value of lv_anim_speed_clamped) */
    int32_t act_time;      /* time in the current run; negative while a delay runs */
    uint32_t playback_delay;
    uint32_t playback_duration; /* 0: no playback */
    uint32_t repeat_delay;
    uint32_t repeat_cnt;   /* runs left (each with its playback); LV_ANIM_REPEAT_INFINITE */
    union {
        lv_anim_bezier3_para_t bezier3;
    } parameter;
    /* internal */
    uint32_t last_tick;    /* the tick the animation last advanced to */
    uint32_t forward_duration;
    uint8_t early_apply : 1; /* apply the start value at once, even with a delay */
    uint8_t playback_now : 1;
    uint8_t start_cb_called : 1;
    uint8_t is_started : 1;
    uint8_t removed : 1;
};

void lv_anim_init(lv_anim_t* a);
static inline void lv_anim_set_var(lv_anim_t* a, void* var) { a->var = var; }
static inline void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb) { a->exec_cb = exec_cb; }
static inline void lv_anim_set_custom_exec_cb(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb) {
    a->custom_exec_cb = exec_cb;
}
static inline void lv_anim_set_duration(lv_anim_t* a, uint32_t duration) { a->duration = duration; }
static inline void lv_anim_set_delay(lv_anim_t* a, uint32_t delay) { a->act_time = -(int32_t)delay; }
static inline void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end) {
    a->start_value = start;
    a->current_value = start;
    a->end_value = end;
}
static inline void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb) { a->path_cb = path_cb; }
static inline void lv_anim_set_start_cb(lv_anim_t* a, lv_anim_start_cb_t cb) { a->start_cb = cb; }
static inline void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t cb) { a->completed_cb = cb; }
static inline void lv_anim_set_deleted_cb(lv_anim_t* a, lv_anim_deleted_cb_t cb) { a->deleted_cb = cb; }
static inline void lv_anim_set_get_value_cb(lv_anim_t* a, lv_anim_get_value_cb_t cb) { a->get_value_cb = cb; }
static inline void lv_anim_set_playback_duration(lv_anim_t* a, uint32_t duration) { a->playback_duration = duration; }
static inline void lv_anim_set_playback_delay(lv_anim_t* a, uint32_t delay) { a->playback_delay = delay; }
static inline void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t cnt) { a->repeat_cnt = cnt; }
static inline void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t delay) { a->repeat_delay = delay; }
static inline void lv_anim_set_early_apply(lv_anim_t* a, bool en) { a->early_apply = en; }
static inline void lv_anim_set_user_data(lv_anim_t* a, void* user_data) { a->user_data = user_data; }
static inline void lv_anim_set_bezier3_param(lv_anim_t* a, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    a->parameter.bezier3.x1 = x1;
    a->parameter.bezier3.y1 = y1;
    a->parameter.bezier3.x2 = x2;
    a->parameter.bezier3.y2 = y2;
}
/* The names of the previous major version. */
#define lv_anim_set_ready_cb lv_anim_set_completed_cb
#define lv_anim_set_time lv_anim_set_duration
#define lv_anim_set_playback_time lv_anim_set_playback_duration

static inline uint32_t lv_anim_get_delay(const lv_anim_t* a) { return a->act_time < 0 ? (uint32_t)-a->act_time : 0; }
static inline void* lv_anim_get_user_data(const lv_anim_t* a) { return a->user_data; }
static inline uint32_t lv_anim_get_repeat_count(const lv_anim_t* a) { return a->repeat_cnt; }
/* The whole time the animation takes (delay, runs, playbacks and repeat delays). */
uint32_t lv_anim_get_playtime(const lv_anim_t* a);

/* Copies the animation into the running list and returns the running copy. A running
   animation of the same variable and exec callback is deleted first. */
lv_anim_t* lv_anim_start(const lv_anim_t* a);
/* Deletes the running animations of var (null: any) with exec_cb (null: any); their deleted
   callbacks run. True when one was deleted. */
bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb);
void lv_anim_delete_all(void);
bool lv_anim_custom_delete(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb);
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb);
lv_anim_t* lv_anim_custom_get(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb);
uint16_t lv_anim_count_running(void);
struct _lv_timer_t* lv_anim_get_timer(void);
/* Advances every animation to the current tick now. */
void lv_anim_refr_now(void);

/* A duration that depends on the distance: |end - start| * 1000 / speed ms (speed in units a
   second, up to 16383), kept within min_time and max_time (multiples of 10 ms up to 2550 and
   5110 ms); lv_anim_start resolves it. */
uint32_t lv_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time);
uint32_t lv_anim_speed(uint32_t speed);
uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end);

/* Paths: the value for the animation's act_time.
   - linear: start + (end - start) x p / 1024, p = act_time x 1024 / duration (both divisions
     rounding down);
   - ease_in, ease_out, ease_in_out, overshoot: start + (end - start) x B(p) / 1024, B the cubic
     Bezier curve through 0 and 1024 with the inner control values 50 and 100 (ease in), 900
     and 950 (ease out), 50 and 952 (ease in-out), 1000 and 1300 (overshoot past the end);
   - bounce: falls to the end along an ease-in over the first 40 % of the time, then bounces
     back twice, by 1/20 of the distance (40 % to 80 %) and by 1/40 (80 % to 100 %), each bounce
     a parabola;
   - step: the start value until the duration is over, then the end;
   - custom_bezier3: CSS's cubic-bezier(x1, y1, x2, y2) with the animation's bezier3 parameter
     (1024 = 1): the curve's y at the x that equals the progress. */
int32_t lv_anim_path_linear(const lv_anim_t* a);
int32_t lv_anim_path_ease_in(const lv_anim_t* a);
int32_t lv_anim_path_ease_out(const lv_anim_t* a);
int32_t lv_anim_path_ease_in_out(const lv_anim_t* a);
int32_t lv_anim_path_overshoot(const lv_anim_t* a);
int32_t lv_anim_path_bounce(const lv_anim_t* a);
int32_t lv_anim_path_step(const lv_anim_t* a);
int32_t lv_anim_path_custom_bezier3(const lv_anim_t* a);

/* Maths used by the paths. */
int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out);
/* The one-dimensional cubic Bezier through u0..u3 at t (all in 1/1024). */
int32_t lv_bezier3(int32_t t, int32_t u0, int32_t u1, int32_t u2, int32_t u3);
/* CSS's cubic-bezier(x1, y1, x2, y2) at x (all in 1/1024). */
int32_t lv_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

#ifdef __cplusplus
}
#endif

#endif
