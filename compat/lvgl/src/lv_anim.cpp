// Animations. The running ones are copies in a list, advanced by one library timer (the
// display refresh period) to the library's tick. Each keeps the tick it last advanced to, so it
// runs on its own time from its start, and time that overshoots the end of a run carries into
// the next one (playback or repeat), so late timer passes do not stretch an animation.
//
// Callbacks may start and delete animations (also their own): a deleted one is only marked and
// skipped, and unlinked when no pass is walking the list.
#include "lv_private.h"

#include <string.h>

namespace {

// A list node that owns its copy of the animation. Callbacks and callers get pointers into this
// copy, so it must not move while linked.
struct anim_node {
    lv_anim_t a;
    anim_node* next;
};

struct anim_state {
    anim_node* list;
    lv_timer_t* timer;
    // Counts nested walks, because a callback may start another pass or delete from within one.
    // Nodes are freed only when it is back at zero.
    uint32_t walking; /* passes walking the list */
    // Set when a node has been marked, so compact can return at once when there is nothing to
    // unlink.
    bool removed_any;
};

anim_state g_anim;

constexpr uint32_t kSpeedFlag = 0x80000000u;

// Frees the marked nodes. A nested call returns early and leaves the work to the outermost walk,
// whose next pointers would otherwise dangle.
void compact() {
    if (g_anim.walking != 0 || !g_anim.removed_any) {
        return;
    }
    // p points at the link that leads to the node, so the list head and the inner nodes are
    // unlinked the same way.
    for (anim_node** p = &g_anim.list; *p != nullptr;) {
        if ((*p)->a.removed) {
            anim_node* n = *p;
            *p = n->next;
            lv_free(n);
        } else {
            p = &(*p)->next;
        }
    }
    g_anim.removed_any = false;
    // With no animations left the timer is paused, not deleted; lv_anim_start resumes it.
    if (g_anim.list == nullptr && g_anim.timer != nullptr) {
        lv_timer_pause(g_anim.timer);
    }
}

void remove_anim(lv_anim_t* a) {
    if (a->removed) {
        return;
    }
    // Marked before the callback runs, so a deleted_cb that deletes the same animation again finds
    // it removed and is not called twice. The node stays readable during the callback.
    a->removed = 1;
    g_anim.removed_any = true;
    if (a->deleted_cb != nullptr) {
        a->deleted_cb(a);
    }
}

// Hands a value to the callbacks only when it changed. The first call gets through even if the
// value equals current_value, which lv_anim_start presets to the start value.
void apply(lv_anim_t* a, int32_t v) {
    if (v == a->current_value && a->is_started) {
        return;
    }
    a->current_value = v;
    a->is_started = 1;
    if (a->exec_cb != nullptr) {
        a->exec_cb(a->var, v);
    }
    // exec_cb may have deleted this animation, so the mark is checked again before the second
    // callback.
    if (a->custom_exec_cb != nullptr && !a->removed) {
        a->custom_exec_cb(a, v);
    }
}

int32_t path_value(lv_anim_t* a) {
    lv_anim_path_cb_t path = a->path_cb != nullptr ? a->path_cb : lv_anim_path_linear;
    return path(a);
}

// The delay is over: the start callback, and the values made relative to the current one.
void really_start(lv_anim_t* a) {
    // Stays set through playback and repeats, so the offset below is added once and start_cb is
    // called once per animation.
    a->start_cb_called = 1;
    if (a->get_value_cb != nullptr) {
        // Both ends move by the same amount, so the distance, and a duration already derived from
        // a speed, still hold. This comes before start_cb, which therefore sees the final values.
        int32_t ofs = a->get_value_cb(a);
        a->start_value += ofs;
        a->end_value += ofs;
    }
    if (a->start_cb != nullptr) {
        a->start_cb(a);
    }
}

// A run (forward or back) reached its end: the next phase, or the end of the animation.
// Returns false when the animation is over.
bool run_ended(lv_anim_t* a) {
    // The time past the end is carried over. With duration 300, act_time 320 and a playback delay
    // of 50, act_time becomes 20 - 50 = -30, so playback begins after 30 ms more.
    int32_t over = a->duration > 0 ? a->act_time - static_cast<int32_t>(a->duration) : 0;
    if (!a->playback_now && a->playback_duration > 0) {
        a->playback_now = 1;
        int32_t t = a->start_value;
        a->start_value = a->end_value;
        a->end_value = t;
        a->duration = a->playback_duration;
        a->act_time = over - static_cast<int32_t>(a->playback_delay);
        return true;
    }
    // Playback swapped the two ends and replaced the duration; both are put back before the next
    // forward run.
    if (a->playback_now) {
        a->playback_now = 0;
        int32_t t = a->start_value;
        a->start_value = a->end_value;
        a->end_value = t;
        a->duration = a->forward_duration;
    }
    // The count includes the run just finished: 1 drops to 0 and ends, 3 gives three runs. The
    // infinite value is never decremented.
    if (a->repeat_cnt != LV_ANIM_REPEAT_INFINITE && a->repeat_cnt > 0) {
        a->repeat_cnt--;
    }
    if (a->repeat_cnt == 0) {
        return false;
    }
    a->act_time = over - static_cast<int32_t>(a->repeat_delay);
    return true;
}

// Moves one animation on by elapsed milliseconds.
void advance(lv_anim_t* a, uint32_t elapsed) {
    a->act_time += static_cast<int32_t>(elapsed);
    // a late pass may cross several short phases; a bounded number keeps zero-length ones finite
    for (int phase = 0; phase < 16 && !a->removed; phase++) {
        // A negative act_time is a delay still to be waited out, whether before the start,
        // playback or a repeat.
        if (a->act_time < 0) {
            return;
        }
        if (!a->start_cb_called) {
            really_start(a);
            if (a->removed) {
                return;
            }
        }
        if (a->act_time < static_cast<int32_t>(a->duration)) {
            apply(a, path_value(a));
            return;
        }
        // The path is evaluated with act_time set exactly to the duration, then the real time is
        // restored because run_ended needs the overshoot.
        int32_t keep = a->act_time;
        a->act_time = static_cast<int32_t>(a->duration);
        apply(a, path_value(a));  // the exact end of the run
        a->act_time = keep;
        if (a->removed) {
            return;
        }
        if (!run_ended(a)) {
            // completed_cb runs while the animation is still listed, and deleted_cb follows from
            // remove_anim. If completed_cb deleted it already, remove_anim does nothing.
            if (a->completed_cb != nullptr) {
                a->completed_cb(a);
            }
            remove_anim(a);
            return;
        }
    }
}

void anim_timer_cb(lv_timer_t* t) {
    (void)t;
    lv_anim_refr_now();
}

// Turns a duration packed by lv_anim_speed_clamped into milliseconds; a plain one passes through.
// With speed 200 and limits 200 and 3000, a distance of 100 takes 500 ms, while a distance of 10
// would take 50 and is raised to 200. Speed 0 takes the maximum, which also wins if the limits
// cross.
uint32_t resolve_speed(const lv_anim_t* a) {
    uint32_t d = a->duration;
    if ((d & kSpeedFlag) == 0) {
        return d;
    }
    uint32_t speed = d & 0x3FFF;
    uint32_t min_t = ((d >> 14) & 0xFF) * 10;
    uint32_t max_t = ((d >> 22) & 0x1FF) * 10;
    uint32_t t = speed == 0 ? max_t : lv_anim_speed_to_time(speed, a->start_value, a->end_value);
    if (t < min_t) t = min_t;
    if (t > max_t) t = max_t;
    return t;
}

} // namespace

// Clears all callbacks and delays, then sets one linear run from 0 to 100 in 500 ms, with the
// start value written as soon as it is started.
void lv_anim_init(lv_anim_t* a) {
    memset(a, 0, sizeof *a);
    a->duration = 500;
    a->start_value = 0;
    a->end_value = 100;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
}

lv_anim_t* lv_anim_start(const lv_anim_t* src) {
    // A new animation replaces a live one with the same variable and callbacks, so two never write
    // the same target. Without either callback there is nothing to match on. The old node is only
    // marked here; a later compact frees it.
    if (src->exec_cb != nullptr || src->custom_exec_cb != nullptr) {
        for (anim_node* n = g_anim.list; n != nullptr; n = n->next) {
            lv_anim_t* o = &n->a;
            if (!o->removed && o->var == src->var && o->exec_cb == src->exec_cb &&
                o->custom_exec_cb == src->custom_exec_cb) {
                remove_anim(o);
            }
        }
    }
    anim_node* n = static_cast<anim_node*>(lv_malloc_zeroed(sizeof(anim_node)));
    n->a = *src;
    lv_anim_t* a = &n->a;
    // Resolved on the copy before anything reads the duration, then saved so that run_ended can
    // restore it after playback.
    a->duration = resolve_speed(a);
    a->forward_duration = a->duration;
    a->last_tick = lv_tick_get();
    a->playback_now = 0;
    a->start_cb_called = 0;
    a->is_started = 0;
    a->removed = 0;
    a->current_value = a->start_value;
    // Appended at the tail, so an animation started from a callback is still reached by the pass
    // in progress, with hardly any time elapsed.
    anim_node** p = &g_anim.list;
    while (*p != nullptr) {
        p = &(*p)->next;
    }
    *p = n;
    if (g_anim.timer == nullptr) {
        g_anim.timer = lv_timer_create(anim_timer_cb, LV_DEF_REFR_PERIOD, nullptr);
    }
    // After a pause the period is counted anew from this moment.
    if (lv_timer_get_paused(g_anim.timer)) {
        lv_timer_resume(g_anim.timer);
        lv_timer_reset(g_anim.timer);
    }
    // Shows the start value even while a delay is running. With get_value_cb the values are still
    // relative until the delay ends, so nothing is written yet.
    if (a->early_apply && a->get_value_cb == nullptr) {
        apply(a, a->start_value);
    }
    return a;
}

void lv_anim_refr_now(void) {
    uint32_t now = lv_tick_get();
    g_anim.walking++;
    for (anim_node* n = g_anim.list; n != nullptr; n = n->next) {
        lv_anim_t* a = &n->a;
        if (a->removed) {
            continue;
        }
        // Unsigned subtraction keeps the elapsed time right when the tick counter wraps around.
        uint32_t elapsed = now - a->last_tick;
        a->last_tick = now;
        advance(a, elapsed);
    }
    g_anim.walking--;
    compact();
}

// A null var or exec_cb matches everything. Returns whether a live animation was removed.
bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb) {
    bool any = false;
    // Holds off compact, since a deleted_cb called in this loop may delete other animations.
    g_anim.walking++;
    for (anim_node* n = g_anim.list; n != nullptr; n = n->next) {
        lv_anim_t* a = &n->a;
        if (!a->removed && (var == nullptr || a->var == var) && (exec_cb == nullptr || a->exec_cb == exec_cb)) {
            remove_anim(a);
            any = true;
        }
    }
    g_anim.walking--;
    compact();
    return any;
}

void lv_anim_delete_all(void) { lv_anim_delete(nullptr, nullptr); }

// Only the var of a is compared. Since a may itself be a listed node, it must stay readable until
// the loop ends, which the walking count ensures.
bool lv_anim_custom_delete(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb) {
    bool any = false;
    g_anim.walking++;
    for (anim_node* n = g_anim.list; n != nullptr; n = n->next) {
        lv_anim_t* o = &n->a;
        if (!o->removed && (a == nullptr || o->var == a->var) && (exec_cb == nullptr || o->custom_exec_cb == exec_cb)) {
            remove_anim(o);
            any = true;
        }
    }
    g_anim.walking--;
    compact();
    return any;
}

// Returns the listed animation itself, not a copy; the pointer is good only until that animation
// is deleted and unlinked. Here a null var is matched literally, unlike in lv_anim_delete.
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb) {
    for (anim_node* n = g_anim.list; n != nullptr; n = n->next) {
        if (!n->a.removed && n->a.var == var && (exec_cb == nullptr || n->a.exec_cb == exec_cb)) {
            return &n->a;
        }
    }
    return nullptr;
}

lv_anim_t* lv_anim_custom_get(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb) {
    for (anim_node* n = g_anim.list; n != nullptr; n = n->next) {
        if (!n->a.removed && (a == nullptr || n->a.var == a->var) &&
            (exec_cb == nullptr || n->a.custom_exec_cb == exec_cb)) {
            return &n->a;
        }
    }
    return nullptr;
}

// Animations still waiting in a delay count as running; marked ones do not.
uint16_t lv_anim_count_running(void) {
    uint16_t c = 0;
    for (anim_node* n = g_anim.list; n != nullptr; n = n->next) {
        if (!n->a.removed) {
            c++;
        }
    }
    return c;
}

lv_timer_t* lv_anim_get_timer(void) { return g_anim.timer; }

// For duration 300, playback 200 after 50, two runs and a repeat delay of 100, the result is 2 *
// 550 + 100 = 1200 ms, plus any start delay held as a negative act_time.
uint32_t lv_anim_get_playtime(const lv_anim_t* a) {
    if (a->repeat_cnt == LV_ANIM_REPEAT_INFINITE) {
        return LV_ANIM_PLAYTIME_INFINITE;
    }
    uint32_t run = a->duration + (a->playback_duration > 0 ? a->playback_delay + a->playback_duration : 0);
    uint32_t runs = a->repeat_cnt > 1 ? a->repeat_cnt : 1;
    uint32_t delay = a->act_time < 0 ? static_cast<uint32_t>(-a->act_time) : 0;
    return delay + runs * run + (runs - 1) * a->repeat_delay;
}

// Packs the speed into bits 0 to 13, the minimum into 14 to 21 and the maximum into 22 to 30, with
// the flag on top. Times are kept in steps of 10 ms, so they round down and are capped at 2550 and
// 5110.
uint32_t lv_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time) {
    if (speed > 0x3FFF) speed = 0x3FFF;
    min_time /= 10;
    max_time /= 10;
    if (min_time > 0xFF) min_time = 0xFF;
    if (max_time > 0x1FF) max_time = 0x1FF;
    return kSpeedFlag | (max_time << 22) | (min_time << 14) | speed;
}

uint32_t lv_anim_speed(uint32_t speed) { return lv_anim_speed_clamped(speed, 0, 5110); }

uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end) {
    if (speed == 0) {
        return 0;
    }
    // Widened first, because the distance between two int32_t values can exceed that type. From 0
    // to 100 at speed 50 gives 2000 ms.
    int64_t d = static_cast<int64_t>(end) - start;
    if (d < 0) d = -d;
    return static_cast<uint32_t>(d * 1000 / speed);
}

// Frees every node without calling deleted_cb, and must not run during a walk.
void lv_anim_core_deinit(void) {
    while (g_anim.list != nullptr) {
        anim_node* n = g_anim.list;
        g_anim.list = n->next;
        lv_free(n);
    }
    g_anim.timer = nullptr;  // deleted with the other timers
    g_anim.walking = 0;
    g_anim.removed_any = false;
}

/*---------------------------------------------------------------- maths and paths */

int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out) {
    // Clamps to the output ends for rising and falling input ranges. An empty range always returns
    // here, so the division below never sees zero; a zero-length animation thus maps to full
    // progress.
    if (max_in >= min_in) {
        if (x >= max_in) return max_out;
        if (x <= min_in) return min_out;
    } else {
        if (x <= max_in) return max_out;
        if (x >= min_in) return min_out;
    }
    return static_cast<int32_t>(static_cast<int64_t>(x - min_in) * (max_out - min_out) / (max_in - min_in) + min_out);
}

// The four weights add up to 2^(3 * shift), which the final shift removes. Ease-in at t = 512
// gives (0 + 150 + 300 + 1024) / 8, so 184.
int32_t lv_bezier3(int32_t t, int32_t u0, int32_t u1, int32_t u2, int32_t u3) {
    int64_t s = LV_BEZIER_VAL_MAX - t;
    int64_t tt = t;
    int64_t v = u0 * s * s * s + 3 * u1 * tt * s * s + 3 * u2 * tt * tt * s + u3 * tt * tt * tt;
    return static_cast<int32_t>(v >> (3 * LV_BEZIER_VAL_SHIFT));
}

namespace {

// One coordinate of the CSS curve (end points 0 and 1024) at t in 1/65536, in 1/1024 x 2^48.
int64_t css_coord(int64_t t, int64_t c1, int64_t c2) {
    const int64_t T = 65536;
    int64_t s = T - t;
    return 3 * c1 * t * s * s + 3 * c2 * t * t * s + 1024 * t * t * t;
}

} // namespace

int32_t lv_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (x <= 0) return 0;
    if (x >= LV_BEZIER_VAL_MAX) return LV_BEZIER_VAL_MAX;
    // x(t) rises monotonically for control x within [0, 1024]: halve the interval of t
    int64_t target = static_cast<int64_t>(x) << 48;
    int64_t lo = 0, hi = 65536;
    // Keeps x(lo) below the target and x(hi) at or above it; 16 halvings bring them to neighbours.
    while (hi - lo > 1) {
        int64_t mid = (lo + hi) / 2;
        if (css_coord(mid, x1, x2) < target) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    // the nearer of the two ends of the interval
    int64_t xl = target - css_coord(lo, x1, x2);
    int64_t xh = css_coord(hi, x1, x2) - target;
    int64_t t = xl <= xh ? lo : hi;
    int64_t y = css_coord(t, y1, y2);
    // round to the nearest 1/1024
    int64_t half = int64_t(1) << 47;
    // y can be negative for control points below 0, so the half is added away from zero before the
    // truncating division.
    return static_cast<int32_t>((y >= 0 ? y + half : y - half) / (int64_t(1) << 48));
}

static int32_t progress(const lv_anim_t* a) {
    return lv_map(a->act_time, 0, static_cast<int32_t>(a->duration), 0, LV_ANIM_RESOLUTION);
}

// A step of 512 between 100 and 300 gives 200. Steps above the resolution are not clamped, which
// lets a path run past end_value.
static int32_t scale(const lv_anim_t* a, int32_t step) {
    int64_t d = static_cast<int64_t>(a->end_value) - a->start_value;
    return static_cast<int32_t>(a->start_value + ((d * step) >> LV_ANIM_RES_SHIFT));
}

int32_t lv_anim_path_linear(const lv_anim_t* a) { return scale(a, progress(a)); }

int32_t lv_anim_path_ease_in(const lv_anim_t* a) { return scale(a, lv_bezier3(progress(a), 0, 50, 100, 1024)); }

int32_t lv_anim_path_ease_out(const lv_anim_t* a) { return scale(a, lv_bezier3(progress(a), 0, 900, 950, 1024)); }

int32_t lv_anim_path_ease_in_out(const lv_anim_t* a) { return scale(a, lv_bezier3(progress(a), 0, 50, 952, 1024)); }

// The curve climbs above 1024, to about 1119 at 80% of the time, then settles back to the end.
int32_t lv_anim_path_overshoot(const lv_anim_t* a) { return scale(a, lv_bezier3(progress(a), 0, 1000, 1300, 1024)); }

// The first two fifths of the time fall to the end value, the next two bounce back by 1/20 of the
// distance and the last by 1/40. From 0 to 1000, p = 614 gives q = 511 and a value of 951, near
// the top of the first bounce.
int32_t lv_anim_path_bounce(const lv_anim_t* a) {
    int32_t p = progress(a);
    int64_t d = static_cast<int64_t>(a->end_value) - a->start_value;
    int64_t p5 = 5 * static_cast<int64_t>(p);
    if (p5 < 2 * 1024) {
        int64_t q = p5 / 2;  // 0..1023 over the fall
        return static_cast<int32_t>(a->start_value + ((d * q * q) >> 20));
    }
    int64_t q, height;
    if (p5 < 4 * 1024) {
        q = (p5 - 2 * 1024) / 2;
        height = 20;
    } else {
        q = p5 - 4 * 1024;
        height = 40;
    }
    int64_t h = 4 * q * (1024 - q);  // the parabola: 0 at both ends, 2^20 at the top
    return static_cast<int32_t>(a->end_value - (((d / height) * h) >> 20));
}

// Holds the start value for the whole run and jumps at the end, where advance sets act_time to the
// duration.
int32_t lv_anim_path_step(const lv_anim_t* a) {
    return a->act_time >= static_cast<int32_t>(a->duration) ? a->end_value : a->start_value;
}

int32_t lv_anim_path_custom_bezier3(const lv_anim_t* a) {
    const lv_anim_bezier3_para_t* b = &a->parameter.bezier3;
    return scale(a, lv_cubic_bezier(progress(a), b->x1, b->y1, b->x2, b->y2));
}
