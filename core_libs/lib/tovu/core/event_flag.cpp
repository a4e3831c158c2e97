/*
 * Keeps a group of 24 event bits in a FreeRTOS event group and tells a subscribed event loop when
 * the bits change. From a thread, set and clear change the group at once and then notify the link:
 * In after a set, Out after a clear. In an interrupt or with interrupts masked they queue the same
 * work for the timer task instead. A wait that succeeds also notifies Out, and the contract at the
 * end lets the loop find the link and ask for the current level.
 */
#include "tovu/core/event_flag.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

#include <FreeRTOS.h>
#include <event_groups.h>
#include <timers.h>

#include <stdlib.h>

struct TovuEventFlag {
    StaticEventGroup_t container;
    TovuEventLoopLink link;
};

// Static creation uses the address of the given storage as the handle, so the handle is derived
// here instead of being stored; the allocation checks that the two agree.
static EventGroupHandle_t handle(TovuEventFlag* e) {
    return (EventGroupHandle_t)&e->container;
}

TovuEventFlag* tovu_event_flag_alloc(void) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    TovuEventFlag* e = (TovuEventFlag*)malloc(sizeof(TovuEventFlag));
    EventGroupHandle_t h = xEventGroupCreateStatic(&e->container);
    tovu_check(h == handle(e));
    return e;
}

void tovu_event_flag_free(TovuEventFlag* e) {
    tovu_check(e);
    tovu_check(!tovu_kernel_is_irq_or_masked());
    // A loop still subscribed in either direction would keep an item that points at freed memory.
    tovu_check(e->link.item_in == NULL && e->link.item_out == NULL);
    vEventGroupDelete(handle(e));
    free(e);
}

// An interrupt cannot change an event group itself: the change runs in the kernel's timer
// thread, and subscribers are told there, once the bits have really changed (telling them from
// the interrupt would let a level-triggered loop look too early, find nothing and never be woken
// again).
static void deferred_set(void* context, uint32_t flags) {
    TovuEventFlag* e = (TovuEventFlag*)context;
    uint32_t rv = 0;
    TOVU_CRITICAL_ENTER();
    rv = (uint32_t)xEventGroupSetBits(handle(e), flags);
    TOVU_CRITICAL_EXIT();
    // The kernel returns the bits as they stand after waiters were served. If a waiter has already
    // consumed all of the new bits, nothing is left to announce.
    if (rv & flags) {
        tovu_event_loop_link_notify(&e->link, TovuEventLoopEventIn);
    }
}

static void deferred_clear(void* context, uint32_t flags) {
    TovuEventFlag* e = (TovuEventFlag*)context;
    uint32_t rv = 0;
    TOVU_CRITICAL_ENTER();
    rv = (uint32_t)xEventGroupClearBits(handle(e), flags);
    TOVU_CRITICAL_EXIT();
    // Clearing returns the bits from before the change, so this is true when at least one
    // requested bit really was set: with 0x5 in the group, clearing 0x4 notifies and clearing 0x2
    // does not.
    if (rv & flags) {
        tovu_event_loop_link_notify(&e->link, TovuEventLoopEventOut);
    }
}

uint32_t tovu_event_flag_set(TovuEventFlag* e, uint32_t flags) {
    tovu_check(e);
    tovu_check((flags & TOVU_EVENT_FLAG_INVALID_BITS) == 0U);
    uint32_t rv;
    if (tovu_kernel_is_irq_or_masked()) {
        BaseType_t yield = pdFALSE;
        if (xTimerPendFunctionCallFromISR(deferred_set, e, flags, &yield) == pdPASS) {
            // The change is still to come, so the requested flags are returned in place of the
            // group's value.
            rv = flags;
            portYIELD_FROM_ISR(yield);
        } else {
            rv = (uint32_t)TovuFlagErrorResource;
        }
        return rv;
    }
    TOVU_CRITICAL_ENTER();
    rv = (uint32_t)xEventGroupSetBits(handle(e), flags);
    TOVU_CRITICAL_EXIT();
    if (rv & flags) {
        tovu_event_loop_link_notify(&e->link, TovuEventLoopEventIn);
    }
    return rv;
}

uint32_t tovu_event_flag_clear(TovuEventFlag* e, uint32_t flags) {
    tovu_check(e);
    tovu_check((flags & TOVU_EVENT_FLAG_INVALID_BITS) == 0U);
    uint32_t rv;
    if (tovu_kernel_is_irq_or_masked()) {
        // Read before the request is queued, to match the thread path, which also returns the bits
        // from before the clearing.
        rv = (uint32_t)xEventGroupGetBitsFromISR(handle(e));
        BaseType_t yield = pdFALSE;
        if (xTimerPendFunctionCallFromISR(deferred_clear, e, flags, &yield) == pdPASS) {
            portYIELD_FROM_ISR(yield);
        } else {
            rv = (uint32_t)TovuFlagErrorResource;
        }
        return rv;
    }
    TOVU_CRITICAL_ENTER();
    rv = (uint32_t)xEventGroupClearBits(handle(e), flags);
    TOVU_CRITICAL_EXIT();
    if (rv & flags) {
        tovu_event_loop_link_notify(&e->link, TovuEventLoopEventOut);
    }
    return rv;
}

uint32_t tovu_event_flag_get(TovuEventFlag* e) {
    tovu_check(e);
    if (tovu_kernel_is_irq_or_masked()) {
        return (uint32_t)xEventGroupGetBitsFromISR(handle(e));
    }
    return (uint32_t)xEventGroupGetBits(handle(e));
}

uint32_t tovu_event_flag_wait(TovuEventFlag* e, uint32_t flags, uint32_t options,
                              uint32_t timeout) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    tovu_check(e);
    tovu_check(flags != 0U && (flags & TOVU_EVENT_FLAG_INVALID_BITS) == 0U);
    BaseType_t clear = (options & TovuFlagNoClear) ? pdFALSE : pdTRUE;
    BaseType_t all = (options & TovuFlagWaitAll) ? pdTRUE : pdFALSE;
    uint32_t rv = (uint32_t)xEventGroupWaitBits(handle(e), flags, clear, all, timeout);
    // The kernel returns the group's bits on success and on timeout alike, so the condition is
    // tested again. Waiting for all of 0x3 with only 0x1 set gives 0x1, which is not met.
    bool met = all ? ((rv & flags) == flags) : ((rv & flags) != 0U);
    if (!met) {
        // A poll with timeout 0 reports a resource error, which lets the caller tell it from a
        // wait that ran out.
        return timeout != 0U ? (uint32_t)TovuFlagErrorTimeout : (uint32_t)TovuFlagErrorResource;
    }
    tovu_event_loop_link_notify(&e->link, TovuEventLoopEventOut);
    return rv;
}

static TovuEventLoopLink* event_flag_get_link(void* object) {
    tovu_assert(object);
    return &((TovuEventFlag*)object)->link;
}

// In is ready while some usable bit is set, Out while some usable bit is clear. Both hold for 0x1;
// with all 24 bits set only In does.
static bool event_flag_get_level(void* object, TovuEventLoopEvent event) {
    tovu_assert(object);
    uint32_t bits = tovu_event_flag_get((TovuEventFlag*)object) & ~TOVU_EVENT_FLAG_INVALID_BITS;
    if (event == TovuEventLoopEventIn) {
        return bits != 0U;
    }
    if (event == TovuEventLoopEventOut) {
        return bits != ~TOVU_EVENT_FLAG_INVALID_BITS;
    }
    tovu_crash(NULL);
}

const TovuEventLoopContract tovu_event_flag_event_loop_contract = {
    .get_link = event_flag_get_link,
    .get_level = event_flag_get_level,
};
