// Software timers of the networking library: lists of timers that the polling thread fires when
// they are due. The manager's own list is fired by mg_mgr_poll, whose wait is cut short at the
// next expiry. A callback may take timers off the list while it is being fired (the walk starts
// again from the head after each call), so a connection can drop its timer from its handlers.

#include "mongoose.h"
#include "mongoose_internal.h"

#include <limits.h>
#include <stdlib.h>

namespace {

// The library's own flags, beside the public ones: the timer was made by mg_timer_add (so
// mg_mgr_free frees it), and it still waits for its turn in the poll under way.
constexpr unsigned TIMER_ALLOCATED = 0x100;
constexpr unsigned TIMER_PENDING = 0x200;

bool is_due(const struct mg_timer* t, uint64_t now) {
    if ((t->flags & MG_TIMER_RUN_NOW) && !(t->flags & MG_TIMER_CALLED)) {
        return true;
    }
    if (!(t->flags & MG_TIMER_REPEAT) && (t->flags & MG_TIMER_CALLED)) {
        return false; // a one-shot timer fires once
    }
    return now >= t->expire;
}

// The next timer of the poll under way, taken from its turn; NULL when every one had it.
struct mg_timer* next_pending(struct mg_timer* head) {
    for (struct mg_timer* t = head; t != NULL; t = t->next) {
        if (t->flags & TIMER_PENDING) {
            t->flags &= ~TIMER_PENDING;
            return t;
        }
    }
    return NULL;
}

} // namespace

void mg_timer_init(struct mg_timer** head, struct mg_timer* timer, uint64_t milliseconds,
                   unsigned flags, void (*fn)(void*), void* arg) {
    timer->period_ms = milliseconds;
    timer->expire = mg_millis() + milliseconds;
    timer->flags = flags & (MG_TIMER_REPEAT | MG_TIMER_RUN_NOW);
    timer->fn = fn;
    timer->arg = arg;
    timer->next = *head;
    *head = timer;
}

void mg_timer_free(struct mg_timer** head, struct mg_timer* timer) {
    for (struct mg_timer** p = head; *p != NULL; p = &(*p)->next) {
        if (*p == timer) {
            *p = timer->next;
            timer->next = NULL;
            return;
        }
    }
}

void mg_timer_poll(struct mg_timer** head, uint64_t now_ms) {
    for (struct mg_timer* t = *head; t != NULL; t = t->next) {
        t->flags |= TIMER_PENDING;
    }
    // After each callback the walk starts from the head: the callback may have changed the list
    for (struct mg_timer* t = next_pending(*head); t != NULL; t = next_pending(*head)) {
        if (!is_due(t, now_ms)) {
            continue;
        }
        bool first_run = !(t->flags & MG_TIMER_CALLED) && (t->flags & MG_TIMER_RUN_NOW) &&
                         now_ms < t->expire;
        t->flags |= MG_TIMER_CALLED;
        // The next expiry before the call, so that the callback may move it; a timer that fell
        // more than a period behind goes on from now
        if (!first_run && (t->flags & MG_TIMER_REPEAT)) {
            t->expire += t->period_ms;
            if (t->expire <= now_ms) {
                t->expire = now_ms + t->period_ms;
            }
        }
        if ((t->flags & TIMER_ALLOCATED) && !(t->flags & MG_TIMER_REPEAT)) {
            // A one-shot timer of the manager is done with this call: the library made it and
            // frees it, off the list before its callback runs (which may add timers)
            mg_timer_free(head, t);
            t->fn(t->arg);
            free(t);
            continue;
        }
        t->fn(t->arg);
    }
}

struct mg_timer* mg_timer_add(struct mg_mgr* mgr, uint64_t milliseconds, unsigned flags,
                              void (*fn)(void*), void* arg) {
    struct mg_timer* t = (struct mg_timer*)calloc(1, sizeof *t);
    if (t == NULL) {
        MG_ERROR(("no memory for a timer"));
        return NULL;
    }
    mg_timer_init(&mgr->timers, t, milliseconds, flags, fn, arg);
    t->flags |= TIMER_ALLOCATED;
    return t;
}

int mg_timer_wait(struct mg_mgr* mgr, int ms) {
    uint64_t now = mg_millis();
    for (const struct mg_timer* t = mgr->timers; t != NULL; t = t->next) {
        if (is_due(t, now)) {
            return 0;
        }
        if (!(t->flags & MG_TIMER_REPEAT) && (t->flags & MG_TIMER_CALLED)) {
            continue;
        }
        uint64_t left = t->expire - now;
        if (ms < 0 || left < (uint64_t)ms) {
            ms = left > (uint64_t)INT_MAX ? INT_MAX : (int)left;
        }
    }
    return ms;
}

void mg_timer_free_all(struct mg_mgr* mgr) {
    while (mgr->timers != NULL) {
        struct mg_timer* t = mgr->timers;
        mgr->timers = t->next;
        if (t->flags & TIMER_ALLOCATED) {
            free(t);
        }
    }
}
