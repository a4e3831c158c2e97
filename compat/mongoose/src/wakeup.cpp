// Wake-ups of the connection manager from other threads: mg_wakeup queues a copy of its data on
// the manager's mailbox and releases the manager's semaphore; it never touches the stack (no
// socket, no core lock, no connection semaphore), so any thread may call it, the kernel's timer
// thread included. The manager's poll waits in lwip_poll, which sleeps on the polling thread's
// connection semaphore: for that wait the manager lends the thread its own semaphore, so that a
// release ends the wait early, and the thread's semaphore, on which the stack's blocking
// connection calls rely, is never signalled from outside.

#include "mongoose.h"
#include "mongoose_internal.h"

#include "lwip/sys.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The most data one wake-up carries, and the most wake-ups queued at once (beyond, mg_wakeup
// fails: the manager has not polled for a long while).
constexpr size_t WAKEUP_DATA_MAX = 512;
constexpr int WAKEUP_QUEUE_SIZE = 64;

// A queued wake-up; its data follows it in the same allocation.
struct Wakeup {
    unsigned long id;
    size_t len;
};

unsigned char* data_of(Wakeup* w) {
    return (unsigned char*)(w + 1);
}

struct WakeupState {
    sys_mbox_t queue; // Wakeup*, oldest first
    sys_sem_t sem;    // released by every mg_wakeup; ends the manager's wait
};

WakeupState* state_of(struct mg_mgr* mgr) {
    return (WakeupState*)mgr->wakeup;
}

} // namespace

bool mg_wakeup_init(struct mg_mgr* mgr) {
    if (mgr->wakeup != NULL) {
        return true;
    }
    WakeupState* state = (WakeupState*)calloc(1, sizeof *state);
    if (state == NULL) {
        MG_ERROR(("no memory for wake-ups"));
        return false;
    }
    if (sys_mbox_new(&state->queue, WAKEUP_QUEUE_SIZE) != ERR_OK) {
        free(state);
        return false;
    }
    if (sys_sem_new(&state->sem, 0) != ERR_OK) {
        sys_mbox_free(&state->queue);
        free(state);
        return false;
    }
    mgr->wakeup = state;
    return true;
}

bool mg_wakeup(struct mg_mgr* mgr, unsigned long id, const void* buf, size_t len) {
    WakeupState* state = state_of(mgr);
    if (state == NULL || len > WAKEUP_DATA_MAX || (len > 0 && buf == NULL)) {
        return false;
    }
    Wakeup* w = (Wakeup*)malloc(sizeof(Wakeup) + len);
    if (w == NULL) {
        return false;
    }
    w->id = id;
    w->len = len;
    if (len > 0) {
        memcpy(data_of(w), buf, len);
    }
    if (sys_mbox_trypost(&state->queue, w) != ERR_OK) {
        free(w);
        return false;
    }
    sys_sem_signal(&state->sem);
    return true;
}

void* mg_wakeup_wait_begin(struct mg_mgr* mgr) {
    WakeupState* state = state_of(mgr);
    if (state == NULL) {
        return NULL;
    }
    return sys_arch_netconn_sem_exchange(&state->sem);
}

void mg_wakeup_wait_end(struct mg_mgr* mgr, void* lent) {
    if (state_of(mgr) != NULL) {
        (void)sys_arch_netconn_sem_exchange((sys_sem_t*)lent);
    }
}

void mg_wakeup_deliver(struct mg_mgr* mgr) {
    WakeupState* state = state_of(mgr);
    if (state == NULL) {
        return;
    }
    // Only what is queued now: wake-ups that the handlers cause wait for the next poll
    for (int i = 0; i < WAKEUP_QUEUE_SIZE; i++) {
        void* item = NULL;
        if (sys_arch_mbox_tryfetch(&state->queue, &item) == SYS_MBOX_EMPTY) {
            break;
        }
        Wakeup* w = (Wakeup*)item;
        for (struct mg_connection* c = mgr->conns; c != NULL; c = c->next) {
            if (c->id == w->id) {
                struct mg_str data = mg_str_n((const char*)data_of(w), w->len);
                mg_call(c, MG_EV_WAKEUP, &data);
                break;
            }
        }
        free(w);
    }
}

void mg_wakeup_free(struct mg_mgr* mgr) {
    WakeupState* state = state_of(mgr);
    if (state == NULL) {
        return;
    }
    void* item = NULL;
    while (sys_arch_mbox_tryfetch(&state->queue, &item) != SYS_MBOX_EMPTY) {
        free(item);
    }
    sys_mbox_free(&state->queue);
    sys_sem_free(&state->sem);
    free(state);
    mgr->wakeup = NULL;
}
