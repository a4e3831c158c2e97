#include "tovu/core/event_loop_timer.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop_i.h"
#include "tovu/core/kernel.h"

#include <stdlib.h>

typedef enum {
    TovuEventLoopTimerRequestNone = 0,
    TovuEventLoopTimerRequestStart = 1,
    TovuEventLoopTimerRequestStop = 2,
    TovuEventLoopTimerRequestFree = 3,
} TovuEventLoopTimerRequest;

struct TovuEventLoopTimer {
    TovuEventLoop* owner;
    TovuEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;      /**< ticks, the interval in force */
    uint32_t start_time;    /**< tick at which the current period began */
    uint32_t next_interval; /**< the interval that the next Start request uses */
    TovuEventLoopListNode list_node;  /**< in the owner's timer list while active */
    TovuEventLoopListNode queue_node; /**< in the owner's request queue while a request waits */
    TovuEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

namespace {

// What is left of a period of `interval` ticks that began at `start` (modulo 2^32 ticks).
uint32_t remaining(uint32_t interval, uint32_t start, uint32_t now) {
    uint32_t elapsed = now - start;
    return elapsed < interval ? interval - elapsed : 0U;
}

uint32_t timer_remaining(const TovuEventLoopTimer* timer, uint32_t now) {
    return remaining(timer->interval, timer->start_time, now);
}

TovuEventLoopTimer* timer_of_list_node(TovuEventLoopListNode* node) {
    return TOVU_EVENT_LOOP_CONTAINER_OF(node, TovuEventLoopTimer, list_node);
}

// A wait in ticks; the kernel's "for ever" value is kept for "nothing due".
uint32_t as_wait(uint32_t ticks) {
    return ticks < TovuWaitForever ? ticks : TovuWaitForever - 1U;
}

// Sorted by remaining time; among equal remaining times the timer inserted earlier stays first.
void timer_list_insert(TovuEventLoop* loop, TovuEventLoopTimer* timer, uint32_t now) {
    uint32_t left = timer_remaining(timer, now);
    TovuEventLoopListNode* sentinel = &loop->timer_list;
    TovuEventLoopListNode* position = sentinel->prev;
    while (position != sentinel && timer_remaining(timer_of_list_node(position), now) > left) {
        position = position->prev;
    }
    tovu_event_loop_list_insert_after(position, &timer->list_node);
}

void check_timer(const TovuEventLoopTimer* timer) {
    tovu_check(timer);
    tovu_event_loop_check_owner(timer->owner);
    // A timer whose Free is pending is about to be released: nothing may use it any more.
    tovu_check(timer->request != TovuEventLoopTimerRequestFree);
}

// The newest request of a timer replaces any older one still waiting.
void queue_request(TovuEventLoopTimer* timer, TovuEventLoopTimerRequest request) {
    TovuEventLoop* loop = timer->owner;
    if (timer->request != TovuEventLoopTimerRequestNone) {
        tovu_event_loop_list_remove(&timer->queue_node);
    }
    timer->request = request;
    tovu_event_loop_list_push_back(&loop->timer_queue, &timer->queue_node);
    tovu_event_loop_raise(loop->shared.thread_id, TovuEventLoopFlagTimer);
}

void queue_start(TovuEventLoopTimer* timer, uint32_t interval) {
    // A periodic timer without an interval would be due again at once, for ever.
    tovu_check(!timer->periodic || interval != 0U);
    timer->next_interval = interval;
    queue_request(timer, TovuEventLoopTimerRequestStart);
}

} // namespace

TovuEventLoopTimer* tovu_event_loop_timer_alloc(TovuEventLoop* loop,
                                                TovuEventLoopTimerCallback callback,
                                                TovuEventLoopTimerType type, void* context) {
    tovu_event_loop_check_owner(loop);
    tovu_check(callback);
    tovu_check((uint32_t)type <= (uint32_t)TovuEventLoopTimerTypePeriodic);
    TovuEventLoopTimer* timer = (TovuEventLoopTimer*)malloc(sizeof(TovuEventLoopTimer));
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->interval = 0;
    timer->start_time = 0;
    timer->next_interval = 0;
    timer->list_node.prev = timer->list_node.next = nullptr;
    timer->queue_node.prev = timer->queue_node.next = nullptr;
    timer->request = TovuEventLoopTimerRequestNone;
    timer->active = false;
    timer->periodic = type == TovuEventLoopTimerTypePeriodic;
    return timer;
}

void tovu_event_loop_timer_free(TovuEventLoopTimer* timer) {
    check_timer(timer);
    queue_request(timer, TovuEventLoopTimerRequestFree);
}

void tovu_event_loop_timer_start(TovuEventLoopTimer* timer, uint32_t interval) {
    check_timer(timer);
    queue_start(timer, interval);
}

void tovu_event_loop_timer_restart(TovuEventLoopTimer* timer) {
    check_timer(timer);
    queue_start(timer, timer->interval);
}

void tovu_event_loop_timer_stop(TovuEventLoopTimer* timer) {
    check_timer(timer);
    queue_request(timer, TovuEventLoopTimerRequestStop);
}

uint32_t tovu_event_loop_timer_get_interval(TovuEventLoopTimer* timer) {
    tovu_check(timer);
    return timer->interval;
}

void tovu_event_loop_tick_set(TovuEventLoop* loop, uint32_t interval,
                              TovuEventLoopTickCallback callback, void* context) {
    tovu_event_loop_check_owner(loop);
    tovu_check(callback == nullptr || interval != 0U);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    loop->tick.prev_time = tovu_get_tick();
}

// ---- Driven by the loop ---------------------------------------------------------------------

void tovu_event_loop_timers_apply_requests(TovuEventLoop* loop) {
    TovuEventLoopListNode* queue = &loop->timer_queue;
    uint32_t now = tovu_get_tick();
    while (!tovu_event_loop_list_is_empty(queue)) {
        TovuEventLoopListNode* node = queue->next;
        tovu_event_loop_list_remove(node);
        TovuEventLoopTimer* timer = TOVU_EVENT_LOOP_CONTAINER_OF(node, TovuEventLoopTimer, queue_node);
        if (timer->active) {
            tovu_event_loop_list_remove(&timer->list_node);
        }
        switch (timer->request) {
            case TovuEventLoopTimerRequestStart:
                timer->active = true;
                timer->interval = timer->next_interval;
                timer->start_time = now;
                timer->request = TovuEventLoopTimerRequestNone;
                timer_list_insert(loop, timer, now);
                break;
            case TovuEventLoopTimerRequestStop:
                timer->active = false;
                timer->request = TovuEventLoopTimerRequestNone;
                break;
            case TovuEventLoopTimerRequestFree:
                free(timer);
                break;
            default:
                tovu_crash(NULL);
        }
    }
}

bool tovu_event_loop_timers_process_expired(TovuEventLoop* loop) {
    TovuEventLoopListNode* list = &loop->timer_list;
    if (tovu_event_loop_list_is_empty(list)) {
        return false;
    }
    TovuEventLoopTimer* timer = timer_of_list_node(list->next);
    uint32_t now = tovu_get_tick();
    uint32_t elapsed = now - timer->start_time;
    if (elapsed < timer->interval) {
        return false;
    }
    // A request made after the timer was due (a stop, a restart, a free) is applied first, at
    // the Timer flag that it raised: a stopped timer does not fire once more.
    if (timer->request != TovuEventLoopTimerRequestNone) {
        return false;
    }
    tovu_event_loop_list_remove(&timer->list_node);
    if (timer->periodic) {
        // Missed periods are skipped and the phase is kept.
        timer->start_time += (elapsed / timer->interval) * timer->interval;
        timer_list_insert(loop, timer, now);
    } else {
        timer->active = false;
    }
    timer->callback(timer->context);
    return true;
}

uint32_t tovu_event_loop_timers_get_wait(TovuEventLoop* loop) {
    TovuEventLoopListNode* list = &loop->timer_list;
    if (tovu_event_loop_list_is_empty(list)) {
        return TovuWaitForever;
    }
    return as_wait(timer_remaining(timer_of_list_node(list->next), tovu_get_tick()));
}

void tovu_event_loop_tick_process(TovuEventLoop* loop) {
    TovuEventLoopTick* tick = &loop->tick;
    if (tick->callback == nullptr) {
        return;
    }
    if (tovu_get_tick() - tick->prev_time >= tick->interval) {
        tick->prev_time += tick->interval;
        tick->callback(tick->callback_context);
    }
}

uint32_t tovu_event_loop_tick_get_wait(TovuEventLoop* loop) {
    const TovuEventLoopTick* tick = &loop->tick;
    if (tick->callback == nullptr) {
        return TovuWaitForever;
    }
    return as_wait(remaining(tick->interval, tick->prev_time, tovu_get_tick()));
}
