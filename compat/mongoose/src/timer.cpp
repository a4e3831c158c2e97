// Software timers of the networking library's manager: a list per manager, fired by its poll in
// the polling thread; the poll's wait ends when the next one is due.

#include "mongoose.h"
#include "mongoose_internal.h"

#include <limits.h>
#include <stdlib.h>

namespace {

void unlink_timer(struct mg_timer** head, struct mg_timer* t) {
    for (struct mg_timer** p = head; *p != NULL; p = &(*p)->next) {
        if (*p == t) {
            *p = t->next;
            return;
        }
    }
}

} // namespace

struct mg_timer* mg_timer_add(struct mg_mgr* mgr, uint64_t ms, unsigned flags, void (*fn)(void*),
                              void* arg) {
    struct mg_timer* t = (struct mg_timer*)calloc(1, sizeof *t);
    if (t == NULL) {
        MG_ERROR(("no memory for a timer"));
        return NULL;
    }
    t->id = mgr->nextid++;
    t->period_ms = (flags & MG_TIMER_REPEAT) != 0 && ms == 0 ? 1 : ms;
    t->expire = (flags & MG_TIMER_RUN_NOW) != 0 ? 0 : mg_millis() + ms;
    t->flags = flags;
    t->fn = fn;
    t->arg = arg;
    t->next = mgr->timers;
    mgr->timers = t;
    return t;
}

void mg_timer_free(struct mg_timer** head, struct mg_timer* t) {
    unlink_timer(head, t);
    free(t);
}

int mg_timer_wait_ms(struct mg_mgr* mgr, int ms) {
    if (mgr->timers == NULL) {
        return ms;
    }
    uint64_t now = mg_millis();
    for (struct mg_timer* t = mgr->timers; t != NULL; t = t->next) {
        uint64_t left = t->expire > now ? t->expire - now : 0;
        if (left > INT_MAX) {
            left = INT_MAX;
        }
        if (ms < 0 || left < (uint64_t)ms) {
            ms = (int)left;
        }
    }
    return ms;
}

void mg_timer_poll(struct mg_mgr* mgr, uint64_t now) {
    // Only the timers that existed when the poll began; the callbacks may add and free timers,
    // so the list is searched again after each call
    unsigned long limit = mgr->nextid;
    for (;;) {
        struct mg_timer* due = NULL;
        for (struct mg_timer* t = mgr->timers; t != NULL && due == NULL; t = t->next) {
            if (t->id < limit && t->expire <= now) {
                due = t;
            }
        }
        if (due == NULL) {
            return;
        }
        void (*fn)(void*) = due->fn;
        void* arg = due->arg;
        if ((due->flags & MG_TIMER_REPEAT) != 0) {
            due->expire = now + due->period_ms;
        } else {
            mg_timer_free(&mgr->timers, due);
        }
        fn(arg);
    }
}

void mg_timer_free_all(struct mg_mgr* mgr) {
    while (mgr->timers != NULL) {
        mg_timer_free(&mgr->timers, mgr->timers);
    }
}
