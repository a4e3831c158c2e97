// Memory, start-up, tick, log, timers, asynchronous calls and events.
#include "lv_private.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Holds the library's shared state in one global and provides the services the widgets run on:
// memory, the global lock, the clock, logging, timers, deferred calls and events. lv_timer_handler
// drives the timers with the lock held, and a deferred call is a one-shot timer plus a list entry
// that makes it cancellable. Event deliveries live on the stack, chained through event_innermost,
// so that deleting an object in a callback can warn each delivery still using it. While that chain
// is not empty, removed callbacks are just marked and stay in their lists.
lv_global_t lv_global;

// One pending deferred call. The timer points back to it through its user data, and it is freed on
// running, on cancelling or in lv_deinit, whichever comes first.
struct lv_async_t {
    lv_async_cb_t cb;
    void* user_data;
    lv_timer_t* timer;
    lv_async_t* next;
};

/*---------------------------------------------------------------- memory */

void* lv_malloc(size_t size) {
    // malloc(0) may return null, which would look like exhaustion here, so at least one byte is
    // requested.
    void* p = malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        abort();  // the runtime heap halts on exhaustion before this; keep the contract here too
    }
    return p;
}

void* lv_malloc_zeroed(size_t size) {
    void* p = lv_malloc(size);
    memset(p, 0, size);
    return p;
}

void* lv_realloc(void* p, size_t new_size) {
    // A new size of 0 could free the block and return null, which would end in abort; asking for
    // one byte avoids that.
    void* n = realloc(p, new_size == 0 ? 1 : new_size);
    if (n == nullptr) {
        abort();
    }
    return n;
}

void lv_free(void* p) { free(p); }
void lv_memcpy(void* dst, const void* src, size_t len) { memcpy(dst, src, len); }
void lv_memset(void* dst, uint8_t v, size_t len) { memset(dst, v, len); }
void lv_memzero(void* dst, size_t len) { memset(dst, 0, len); }
size_t lv_strlen(const char* str) { return strlen(str); }

char* lv_strdup(const char* src) {
    // Counts the terminator, so "abc" takes 4 bytes. The caller releases the copy with lv_free.
    size_t n = strlen(src) + 1;
    char* d = static_cast<char*>(lv_malloc(n));
    memcpy(d, src, n);
    return d;
}

int lv_vsnprintf(char* buffer, size_t count, const char* format, va_list va) {
    return vsnprintf(buffer, count, format, va);
}

int lv_snprintf(char* buffer, size_t count, const char* format, ...) {
    va_list va;
    va_start(va, format);
    // As with vsnprintf, a result of count or more means the text was cut.
    int r = vsnprintf(buffer, count, format, va);
    va_end(va);
    return r;
}

/*---------------------------------------------------------------- init */

void lv_init(void) {
    if (lv_global.inited) {
        return;
    }
    // The OS layer deletes no mutexes: the global lock of a first lv_init serves every later one.
    lv_mutex_t lock = lv_global.lv_general_mutex;
    // Wipes the tick, delay and log callbacks as well, so they have to be registered after
    // lv_init.
    memset(&lv_global, 0, sizeof(lv_global));
    lv_global.lv_general_mutex = lock;
    lv_global.timers_enabled = true;
    // lv_event_register_id increments before returning, so the first custom event is LV_EVENT_LAST
    // + 1.
    lv_global.event_last_id = LV_EVENT_LAST;
    // A null handle means no earlier lv_init created the mutex.
    if (lv_global.lv_general_mutex.tovu_mutex == nullptr &&
        lv_mutex_init(&lv_global.lv_general_mutex) != LV_RESULT_OK) {
        abort();
    }
    lv_draw_init();
    lv_global.inited = true;
}

bool lv_is_initialized(void) { return lv_global.inited; }

/* Tears down displays and timers; the render thread and the global lock cannot be deleted by the
   OS layer, so they stay and are reused by the next lv_init. */
void lv_deinit(void) {
    if (!lv_global.inited) {
        return;
    }
    // The loop relies on each deletion unlinking the display at the head of the list.
    while (lv_global.displays != nullptr) {
        lv_display_delete(lv_global.displays);
    }
    lv_anim_core_deinit();
    lv_group_core_deinit();
    while (lv_global.timers != nullptr) {
        lv_timer_delete(lv_global.timers);
    }
    // The timers of these calls went in the loop above, so the records alone are left. The calls
    // are dropped without being run.
    while (lv_global.async_list != nullptr) {
        lv_async_t* a = lv_global.async_list;
        lv_global.async_list = a->next;
        lv_free(a);
    }
    if (lv_global.fs_drvs != nullptr) {
        lv_free(lv_global.fs_drvs);
    }
    lv_draw_deinit();
    lv_global.inited = false;
}

void lv_lock(void) {
    // Going on without the lock would let two threads change the shared state at once, so a
    // failure halts.
    if (lv_mutex_lock(&lv_global.lv_general_mutex) != LV_RESULT_OK) {
        abort();
    }
}

void lv_unlock(void) {
    if (lv_mutex_unlock(&lv_global.lv_general_mutex) != LV_RESULT_OK) {
        abort();
    }
}

/*---------------------------------------------------------------- tick and log */

void lv_tick_set_cb(lv_tick_get_cb_t cb) { lv_global.tick_cb = cb; }
void lv_delay_set_cb(lv_delay_cb_t cb) { lv_global.delay_cb = cb; }
// Has no effect on lv_tick_get once a tick callback is set, as sys_time is then not read.
void lv_tick_inc(uint32_t tick_period) { lv_global.sys_time += tick_period; }

uint32_t lv_tick_get(void) {
    return lv_global.tick_cb != nullptr ? lv_global.tick_cb() : lv_global.sys_time;
}

// Unsigned subtraction stays right across the wrap of the counter: from 0xFFFFFFF0 to 0x10 is 32
// ticks.
uint32_t lv_tick_elaps(uint32_t prev_tick) { return lv_tick_get() - prev_tick; }

void lv_delay_ms(uint32_t ms) {
    if (lv_global.delay_cb != nullptr) {
        lv_global.delay_cb(ms);
        return;
    }
    uint32_t start = lv_tick_get();
    // Busy wait that needs the tick to advance from elsewhere, through the tick callback or
    // through lv_tick_inc in an interrupt or another thread.
    while (lv_tick_elaps(start) < ms) {
    }
}

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) { lv_global.log_cb = print_cb; }

/* Warnings and above are produced; the printer gets one line ending in a line feed. */
void lv_log_add(lv_log_level_t level, const char* file, int line, const char* func, const char* format, ...) {
    (void)file;
    (void)line;
    // The upper bound also keeps the level inside the names table below.
    if (level < LV_LOG_LEVEL_WARN || level >= LV_LOG_LEVEL_NONE || lv_global.log_cb == nullptr) {
        return;
    }
    static const char* const names[] = {"Trace", "Info", "Warn", "Error", "User"};
    // Longer messages are cut to 159 characters.
    char msg[160];
    va_list va;
    va_start(va, format);
    vsnprintf(msg, sizeof msg, format, va);
    va_end(va);
    char buf[224];
    snprintf(buf, sizeof buf, "[%s] %s: %s\n", names[level], func, msg);
    // The text is on this function's stack, so the printer must use or copy it before returning.
    lv_global.log_cb(level, buf);
}

/*---------------------------------------------------------------- timers */

lv_timer_t* lv_timer_create_basic(void) { return lv_timer_create(nullptr, 500, nullptr); }

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data) {
    lv_timer_t* t = static_cast<lv_timer_t*>(lv_malloc_zeroed(sizeof(lv_timer_t)));
    t->period = period;
    t->timer_cb = timer_xcb;
    // A negative count means no limit; timer_run counts down positive values alone.
    t->repeat_count = -1;
    t->auto_delete = 1;
    // The first run comes a full period after creation. Use lv_timer_ready to have it sooner.
    t->last_run = lv_tick_get();
    t->user_data = user_data;
    t->next = lv_global.timers;
    lv_global.timers = t;
    // Any pass number other than the current one makes the timer eligible, so one created inside a
    // callback can still run in this pass.
    t->pass = lv_global.timer_pass - 1;
    // a new timer may be due before the time the periodic handler waits for
    lv_global.periodic_wait = 0;
    return t;
}

void lv_timer_delete(lv_timer_t* timer) {
    for (lv_timer_t** p = &lv_global.timers; *p != nullptr; p = &(*p)->next) {
        if (*p == timer) {
            *p = timer->next;
            // Tells timer_run that its timer is gone, so that it does not read the freed memory
            // after the callback. A pointer not found in the list is left alone.
            if (lv_global.timer_running == timer) {
                lv_global.timer_running = nullptr;
            }
            lv_free(timer);
            return;
        }
    }
}

void lv_timer_pause(lv_timer_t* timer) { timer->paused = 1; }

// Time spent paused counts towards the period, because last_run is not moved: a 100 ms timer
// paused for 300 ms is due at once.
void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = 0;
    lv_global.periodic_wait = 0;
}

void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb) { timer->timer_cb = timer_cb; }

void lv_timer_set_period(lv_timer_t* timer, uint32_t period) {
    // The new period is measured from the last run, so shortening it can make the timer due
    // immediately.
    timer->period = period;
    lv_global.periodic_wait = 0;
}

void lv_timer_ready(lv_timer_t* timer) {
    // Moves the last run back by more than a period: with a period of 30 the elapsed time reads
    // 31. A paused timer still has to be resumed.
    timer->last_run = lv_tick_get() - timer->period - 1;
    lv_global.periodic_wait = 0;
}

// With a count of 0 the callback is not called again; when next due, the timer is deleted or
// paused.
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) { timer->repeat_count = repeat_count; }
void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete) { timer->auto_delete = auto_delete; }
void lv_timer_set_user_data(lv_timer_t* timer, void* user_data) { timer->user_data = user_data; }
void lv_timer_reset(lv_timer_t* timer) { timer->last_run = lv_tick_get(); }
void* lv_timer_get_user_data(lv_timer_t* timer) { return timer->user_data; }
bool lv_timer_get_paused(lv_timer_t* timer) { return timer->paused; }
void lv_timer_enable(bool en) { lv_global.timers_enabled = en; }

lv_timer_t* lv_timer_get_next(lv_timer_t* timer) {
    return timer == nullptr ? lv_global.timers : timer->next;
}

static uint32_t time_remaining(const lv_timer_t* t) {
    // With a period of 500 and 120 elapsed, 380 remain. An overdue timer gives 0 instead of
    // wrapping to a huge number.
    uint32_t elapsed = lv_tick_elaps(t->last_run);
    return elapsed >= t->period ? 0 : t->period - elapsed;
}

/* Runs the timer's callback and counts the run; a timer whose repeats are used up is deleted
   or paused. */
static void timer_run(lv_timer_t* t) {
    // Marked before the callback so that a timer with period 0 runs once per pass; otherwise the
    // loop in lv_timer_handler would not end.
    t->pass = lv_global.timer_pass;
    // Taken before the callback, so the time the callback needs is part of the next period.
    t->last_run = lv_tick_get();
    bool call = t->repeat_count != 0;
    // Counted down before the callback, so that a new repeat count set inside it is kept. A count
    // of 1 still calls once, because call was decided above.
    if (t->repeat_count > 0) {
        t->repeat_count--;
    }
    lv_global.timer_running = t;
    if (call && t->timer_cb != nullptr) {
        t->timer_cb(t);
    }
    // the callback may have deleted the timer (lv_timer_delete clears timer_running then)
    if (lv_global.timer_running == t && t->repeat_count == 0) {
        if (t->auto_delete) {
            lv_timer_delete(t);
        } else {
            t->paused = 1;
        }
    }
    lv_global.timer_running = nullptr;
}

/* The first timer in the list that is due and has not run in this pass. Callbacks may create and
   delete timers, so the list is searched again from its head after every run; a timer created
   on the way runs in the same pass when it is due. */
static lv_timer_t* next_due(void) {
    for (lv_timer_t* t = lv_global.timers; t != nullptr; t = t->next) {
        if (!t->paused && t->pass != lv_global.timer_pass && time_remaining(t) == 0) {
            return t;
        }
    }
    return nullptr;
}

// Returned when no timer is waiting. The periodic handler would then practically stop, which is
// why creating, resuming or changing a timer resets periodic_wait to 0.
#define LV_NO_TIMER_READY 0xFFFFFFFFu

uint32_t lv_timer_handler(void) {
    lv_lock();
    // Covers disabled timers as well as a pass already in progress. The returned 1 makes the
    // caller try again soon.
    if (!lv_global.timers_enabled || lv_global.timer_handler_running) {
        lv_unlock();
        return 1;
    }
    lv_global.timer_handler_running = true;
    // A new pass number makes all timers eligible again without walking the list.
    lv_global.timer_pass++;
    for (lv_timer_t* t = next_due(); t != nullptr; t = next_due()) {
        timer_run(t);
    }
    // Computed after all runs, as callbacks may add timers or change periods. With timers due in
    // 12 and 40 the result is 12.
    uint32_t wait = LV_NO_TIMER_READY;
    for (lv_timer_t* t = lv_global.timers; t != nullptr; t = t->next) {
        if (!t->paused) {
            uint32_t r = time_remaining(t);
            if (r < wait) {
                wait = r;
            }
        }
    }
    lv_global.timer_handler_running = false;
    lv_unlock();
    return wait;
}

void lv_timer_periodic_handler(void) {
    if (lv_tick_elaps(lv_global.periodic_last) >= lv_global.periodic_wait) {
        // This overwrites a 0 that a callback may have put into periodic_wait during the pass.
        // Nothing is lost, since the returned wait already includes those changes.
        lv_global.periodic_wait = lv_timer_handler();
        lv_global.periodic_last = lv_tick_get();
    }
}

/*---------------------------------------------------------------- asynchronous calls */


static void async_unlink(lv_async_t* a) {
    for (lv_async_t** p = &lv_global.async_list; *p != nullptr; p = &(*p)->next) {
        if (*p == a) {
            *p = a->next;
            return;
        }
    }
}

static void async_timer_cb(lv_timer_t* t) {
    lv_async_t* a = static_cast<lv_async_t*>(t->user_data);
    // Everything is unlinked, copied out and freed before the call, so the callback may queue or
    // cancel the same call again without meeting this record.
    async_unlink(a);
    lv_async_cb_t cb = a->cb;
    void* data = a->user_data;
    // Deletes the timer that is running now; timer_run notices through timer_running and leaves it
    // alone.
    lv_timer_delete(t);
    lv_free(a);
    cb(data);
}

lv_result_t lv_async_call(lv_async_cb_t async_xcb, void* user_data) {
    lv_async_t* a = static_cast<lv_async_t*>(lv_malloc_zeroed(sizeof(lv_async_t)));
    a->cb = async_xcb;
    // The pointer alone is kept, so the data must stay valid until the call has run or been
    // cancelled.
    a->user_data = user_data;
    // With period 0 it is due on the next pass, or still in the current one when queued from a
    // timer callback.
    a->timer = lv_timer_create(async_timer_cb, 0, a);
    a->timer->repeat_count = 1;
    // async_timer_cb deletes the timer itself, so automatic deletion is switched off.
    a->timer->auto_delete = 0;
    a->next = lv_global.async_list;
    lv_global.async_list = a;
    return LV_RESULT_OK;
}

// Cancels every pending call with this callback and data, and returns LV_RESULT_INVALID if there
// was none.
lv_result_t lv_async_call_cancel(lv_async_cb_t async_xcb, void* user_data) {
    lv_result_t res = LV_RESULT_INVALID;
    for (lv_async_t* a = lv_global.async_list; a != nullptr;) {
        // Read first, because a may be freed in this round.
        lv_async_t* next = a->next;
        if (a->cb == async_xcb && a->user_data == user_data) {
            async_unlink(a);
            lv_timer_delete(a->timer);
            lv_free(a);
            res = LV_RESULT_OK;
        }
        a = next;
    }
    return res;
}

/*---------------------------------------------------------------- events */

uint32_t lv_event_register_id(void) { return ++lv_global.event_last_id; }
lv_event_code_t lv_event_get_code(lv_event_t* e) { return static_cast<lv_event_code_t>(e->code & ~LV_EVENT_PREPROCESS); }
void* lv_event_get_target(lv_event_t* e) { return e->sent_to; }
// Changes as the event bubbles up, while the target stays the object the event was sent to.
void* lv_event_get_current_target(lv_event_t* e) { return e->now_at; }
void* lv_event_get_param(lv_event_t* e) { return e->param; }
void* lv_event_get_user_data(lv_event_t* e) { return e->cb_user_data; }
void lv_event_stop_bubbling(lv_event_t* e) { e->bubbling_stopped = true; }
void lv_event_stop_processing(lv_event_t* e) { e->halted = true; }
lv_layer_t* lv_event_get_layer(lv_event_t* e) {
    // For other codes the parameter means something else, so no layer is returned.
    return e->code == LV_EVENT_DRAW_MAIN ? static_cast<lv_layer_t*>(e->param) : nullptr;
}

void lv_event_object_gone(void* obj) {
    // Walks the whole chain, because an outer delivery may stand at the same object as the
    // innermost one.
    for (lv_event_t* e = lv_global.event_innermost; e != nullptr; e = e->enclosing) {
        if (e->now_at == obj || e->sent_to == obj) {
            e->object_gone = true;
        }
    }
}

/* Removed callbacks are skipped; a callback that deletes the object ends the walk. */
lv_result_t lv_event_call_handlers(lv_event_dsc_t* list, lv_event_t* e, bool preprocess) {
    for (lv_event_dsc_t* d = list; d != nullptr; d = d->next) {
        // Each list is walked twice, and preprocess selects which kind of callback this walk
        // serves.
        if (d->removed || ((d->filter & LV_EVENT_PREPROCESS) != 0) != preprocess) {
            continue;
        }
        lv_event_code_t filter = static_cast<lv_event_code_t>(d->filter & ~LV_EVENT_PREPROCESS);
        if (filter != LV_EVENT_ALL && filter != e->code) {
            continue;
        }
        e->cb_user_data = d->user_data;
        d->cb(e);
        // Tested before d is read again, as the descriptors may have been freed along with their
        // object.
        if (e->object_gone) {
            return LV_RESULT_INVALID;
        }
        if (e->halted) {
            break;
        }
    }
    return LV_RESULT_OK;
}

void lv_event_dsc_free_all(lv_event_dsc_t** list) {
    while (*list != nullptr) {
        lv_event_dsc_t* d = *list;
        *list = d->next;
        lv_free(d);
    }
}

static lv_event_dsc_t* event_list_add(lv_event_dsc_t** list, lv_event_cb_t cb, lv_event_code_t filter, void* user_data) {
    lv_event_dsc_t* d = static_cast<lv_event_dsc_t*>(lv_malloc_zeroed(sizeof(lv_event_dsc_t)));
    d->cb = cb;
    d->filter = filter;
    d->user_data = user_data;
    // Appending keeps callbacks in the order they were added. It also means that one added during
    // a walk can still be reached by it.
    lv_event_dsc_t** p = list;
    while (*p != nullptr) {
        p = &(*p)->next;
    }
    *p = d;
    return d;
}

/* Removed descriptors are unlinked only when no event is being delivered. */
static void event_list_compact(lv_event_dsc_t** list) {
    // A walk in progress may be standing on a removed descriptor and still needs its next pointer.
    // The entry then waits for a later compaction of the same list.
    if (lv_global.event_innermost != nullptr) {
        return;
    }
    for (lv_event_dsc_t** p = list; *p != nullptr;) {
        if ((*p)->removed) {
            lv_event_dsc_t* d = *p;
            *p = d->next;
            lv_free(d);
        } else {
            p = &(*p)->next;
        }
    }
}

/* A delivery in progress, linked into the chain of nested deliveries for its lifetime. */
namespace {
// Pushes its event on construction and pops it on destruction, so the chain stays right on every
// way out of the scope. Copying is forbidden because the chain holds the address of e.
struct delivery {
    lv_event_t e;
    delivery(void* target, lv_event_code_t code, void* param) {
        memset(&e, 0, sizeof e);
        e.code = code;
        e.param = param;
        e.sent_to = target;
        e.now_at = target;
        e.enclosing = lv_global.event_innermost;
        lv_global.event_innermost = &e;
    }
    ~delivery() { lv_global.event_innermost = e.enclosing; }
    delivery(const delivery&) = delete;
    delivery& operator=(const delivery&) = delete;
};
} // namespace

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data) {
    return event_list_add(&obj->event_list, event_cb, filter, user_data);
}

bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb) {
    for (lv_event_dsc_t* d = obj->event_list; d != nullptr; d = d->next) {
        // Removes the first match alone, and a null callback matches any. Marking comes before
        // compaction, so a callback may remove itself.
        if (!d->removed && (event_cb == nullptr || d->cb == event_cb)) {
            d->removed = true;
            event_list_compact(&obj->event_list);
            return true;
        }
    }
    return false;
}

uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, void* user_data) {
    uint32_t n = 0;
    for (lv_event_dsc_t* d = obj->event_list; d != nullptr; d = d->next) {
        // Unlike lv_obj_remove_event_cb this removes all matches; a null callback again stands for
        // any, but the user data must be equal.
        if (!d->removed && (event_cb == nullptr || d->cb == event_cb) && d->user_data == user_data) {
            d->removed = true;
            n++;
        }
    }
    event_list_compact(&obj->event_list);
    return n;
}

void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data) {
    event_list_add(&disp->event_list, event_cb, filter, user_data);
}

bool lv_display_remove_event_cb_with_user_data(lv_display_t* disp, lv_event_cb_t event_cb, void* user_data) {
    bool any = false;
    for (lv_event_dsc_t* d = disp->event_list; d != nullptr; d = d->next) {
        // Here a null callback is not a wildcard; both callback and data have to match.
        if (!d->removed && d->cb == event_cb && d->user_data == user_data) {
            d->removed = true;
            any = true;
        }
    }
    event_list_compact(&disp->event_list);
    return any;
}

lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param) {
    lv_result_t res;
    {
        // The inner scope ends the delivery before the list is compacted; with the event still in
        // the chain, event_list_compact would do nothing.
        delivery d(disp, code, param);
        res = lv_event_call_handlers(disp->event_list, &d.e, true);
        if (res == LV_RESULT_OK && !d.e.halted) {
            res = lv_event_call_handlers(disp->event_list, &d.e, false);
        }
    }
    event_list_compact(&disp->event_list);
    return res;
}

lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    const lv_obj_t* target = static_cast<const lv_obj_t*>(e->now_at);
    // A class handler passes its own class to reach the one above it. Starting from the target's
    // class instead would find the same handler again and recurse without end.
    const lv_obj_class_t* base = class_p == nullptr ? target->class_p : class_p->base_class;
    // Classes without a handler are skipped, so a canvas event goes straight to the image class or
    // further up.
    while (base != nullptr && base->event_cb == nullptr) {
        base = base->base_class;
    }
    if (base == nullptr) {
        return LV_RESULT_OK;
    }
    base->event_cb(base, e);
    return e->object_gone ? LV_RESULT_INVALID : LV_RESULT_OK;
}

/* Whether the event goes on to the parent of the object it is at. A child's creation and
   deletion reach every ancestor; other events only pass objects that have the bubble flag, and
   those that concern the object itself alone (drawing, its size, style and layout, its
   deletion, its children's changes) never do. */
static bool passes_on(const lv_obj_t* at, lv_event_code_t code) {
    switch (code) {
        case LV_EVENT_CHILD_CREATED:
        case LV_EVENT_CHILD_DELETED:
            return true;
        case LV_EVENT_DRAW_MAIN_BEGIN:
        case LV_EVENT_DRAW_MAIN:
        case LV_EVENT_DRAW_MAIN_END:
        case LV_EVENT_DRAW_POST_BEGIN:
        case LV_EVENT_DRAW_POST:
        case LV_EVENT_DRAW_POST_END:
        case LV_EVENT_REFRESH:
        case LV_EVENT_DELETE:
        case LV_EVENT_CHILD_CHANGED:
        case LV_EVENT_SIZE_CHANGED:
        case LV_EVENT_STYLE_CHANGED:
        case LV_EVENT_GET_SELF_SIZE:
        case LV_EVENT_LAYOUT_CHANGED:
            return false;
        default:
            // Events registered by the program also end up here and need the bubble flag on each
            // object they pass.
            return (at->flags & LV_OBJ_FLAG_EVENT_BUBBLE) != 0;
    }
}

/* At each object on the way: the preprocessing callbacks, the class's handler, then the other
   callbacks. Stopping the processing ends the event where it is; stopping the bubbling lets the
   current object's callbacks finish. */
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param) {
    if (obj == nullptr) {
        return LV_RESULT_OK;
    }
    lv_result_t res = LV_RESULT_OK;
    bool gone;
    {
        delivery d(obj, event_code, param);
        lv_event_t* e = &d.e;
        for (lv_obj_t* at = obj; at != nullptr; at = at->parent) {
            e->now_at = at;
            e->halted = false;
            res = lv_event_call_handlers(at->event_list, e, true);
            if (res != LV_RESULT_OK || e->halted) {
                break;
            }
            res = lv_obj_event_base(nullptr, e);
            if (res != LV_RESULT_OK || e->halted) {
                break;
            }
            res = lv_event_call_handlers(at->event_list, e, false);
            // The result is tested first, because passes_on reads at, which may have been deleted.
            if (res != LV_RESULT_OK || e->bubbling_stopped || !passes_on(at, event_code)) {
                break;
            }
        }
        // Saved before the delivery goes out of scope, since the list can be compacted only after
        // that and obj must not be touched if it was deleted.
        gone = e->object_gone;
    }
    if (!gone) {
        event_list_compact(&obj->event_list);
    }
    return res;
}
