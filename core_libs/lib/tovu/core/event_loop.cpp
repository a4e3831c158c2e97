/*
 * Runs callbacks on one owner thread in answer to object changes, timers, ticks, pended calls and
 * custom event bits. Work is first stored in the loop, then announced by a flag in the owner's
 * task notification; the run loop sleeps on those flags or until the next deadline and serves what
 * they name. Subscriptions live in a map keyed by object and in a slot of the object's link,
 * through which a change puts the item on the waiting list. The map and the pending queue belong
 * to the owner thread, while the waiting list and the custom bits are shared and guarded by
 * critical sections.
 */
#include "tovu/core/event_loop.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop_i.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/thread.h"

#include <FreeRTOS.h>
#include <task.h>

#include <stdlib.h>

#define TAG "TovuEventLoop"

namespace {

// Null passes through, so a failed map lookup can be converted directly and tested afterwards.
TovuEventLoopItem* item_of(TovuEventLoopTreeNode* node) {
    return node != nullptr ? TOVU_EVENT_LOOP_CONTAINER_OF(node, TovuEventLoopItem, tree_node)
                           : nullptr;
}

TovuThreadId owner_thread(const TovuEventLoop* loop) {
    return loop->shared.thread_id;
}

void raise_flags(TovuEventLoop* loop, uint32_t flags) {
    tovu_event_loop_raise(owner_thread(loop), flags);
}

// The link slot of the item's direction; an unknown direction is fatal.
TovuEventLoopItem** link_slot(TovuEventLoopLink* link, TovuEventLoopEvent event) {
    // The mask strips the edge and once options, which share the word with the direction.
    switch (event & TovuEventLoopEventMask) {
        case TovuEventLoopEventIn:
            return &link->item_in;
        case TovuEventLoopEventOut:
            return &link->item_out;
        default:
            tovu_crash(NULL);
    }
}

TovuEventLoopEvent direction_of(const TovuEventLoopItem* item) {
    return (TovuEventLoopEvent)(item->event & TovuEventLoopEventMask);
}

bool item_is_ready(const TovuEventLoopItem* item) {
    return item->contract->get_level(item->object, direction_of(item));
}

void item_free(TovuEventLoopItem* item) {
    // An item still on the waiting list would be popped after its memory is gone, so it has to be
    // detached before it is freed.
    tovu_assert(!tovu_event_loop_waiting_node_is_linked(&item->waiting));
    free(item);
}

// Takes the item out of the map, its object's link and the waiting list, so that nothing can
// reach it any more. Whether it is freed now or after its callback is the caller's choice.
void item_detach(TovuEventLoop* loop, TovuEventLoopItem* item) {
    // The map must hand back this very item for its object; anything else means the map and the
    // item disagree, and the system stops.
    tovu_check(tovu_event_loop_tree_remove(&loop->tree, item->object) == &item->tree_node);
    TovuEventLoopLink* link = item->contract->get_link(item->object);
    // Notifications reach the slot and the waiting list from other threads, so both are cleared in
    // one critical section. Afterwards no notification can find the item and queue it again.
    TOVU_CRITICAL_ENTER();
    TovuEventLoopItem** slot = link_slot(link, item->event);
    tovu_check(*slot == item);
    *slot = nullptr;
    if (tovu_event_loop_waiting_node_is_linked(&item->waiting)) {
        tovu_event_loop_list_remove(&item->waiting);
    }
    TOVU_CRITICAL_EXIT();
}

void subscribe(TovuEventLoop* loop, void* object, const TovuEventLoopContract* contract,
               TovuEventLoopEvent event, TovuEventLoopEventCallback callback, void* context) {
    tovu_check(loop && object && contract && callback);
    tovu_event_loop_check_owner(loop);
    // The map holds one item per object, so a loop cannot watch both directions of the same object
    // at once.
    tovu_check(tovu_event_loop_tree_find(loop->tree, object) == nullptr);

    TovuEventLoopItem* item = (TovuEventLoopItem*)malloc(sizeof(TovuEventLoopItem));
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    item->tree_node.key = object;

    TovuEventLoopLink* link = contract->get_link(object);
    // Testing and taking the slot is one step, because another loop's thread may be trying to
    // claim the same direction.
    TOVU_CRITICAL_ENTER();
    TovuEventLoopItem** slot = link_slot(link, event);
    tovu_check(*slot == nullptr); // another loop watches this direction already
    *slot = item;
    TOVU_CRITICAL_EXIT();
    tovu_event_loop_tree_insert(&loop->tree, &item->tree_node);

    // An object that is ready already may see no further change to announce it, so a level
    // subscription queues itself now. An edge subscription waits for the next change.
    if (!(event & TovuEventLoopEventFlagEdge) && item_is_ready(item)) {
        tovu_event_loop_item_notify(item);
    }
}

// Runs one item's callback as its kind asks and says what is left to do with the item.
TovuEventLoopProcessStatus item_process(TovuEventLoop* loop, TovuEventLoopItem* item) {
    bool edge = (item->event & TovuEventLoopEventFlagEdge) != 0U;
    // A level item whose object is no longer ready has nothing to deliver; a once-subscription
    // stays in place for the next change rather than ending without its callback.
    if (!edge && !item_is_ready(item)) {
        return TovuEventLoopProcessStatusComplete;
    }
    if (item->event & TovuEventLoopEventFlagOnce) {
        // Ended before the callback, so that the callback may subscribe the object again.
        item_detach(loop, item);
        // A null owner marks the item as ended, so it is freed after the callback even if the
        // callback has subscribed the object anew with another item.
        item->owner = nullptr;
    }
    // Lets an unsubscribe made from inside the callback recognise the running item and leave its
    // memory alone.
    loop->current_item = item;
    item->callback(item->object, item->callback_context);
    loop->current_item = nullptr;
    // Unsubscribed during the callback: the object may be gone already, so it is not asked.
    if (item->owner == nullptr) {
        return TovuEventLoopProcessStatusFreeLater;
    }
    // Level items repeat while the object stays ready: a callback that takes one of three queued
    // messages is called again for the other two.
    if (!edge && item_is_ready(item)) {
        return TovuEventLoopProcessStatusIncomplete;
    }
    return TovuEventLoopProcessStatusComplete;
}

// Takes the oldest waiting item off the list (it is no longer waiting), or returns null.
TovuEventLoopItem* waiting_pop(TovuEventLoop* loop) {
    TovuEventLoopListNode* list = &loop->shared.waiting_list;
    TovuEventLoopItem* item = nullptr;
    TOVU_CRITICAL_ENTER();
    if (!tovu_event_loop_list_is_empty(list)) {
        TovuEventLoopListNode* node = list->next;
        // Unlinked before its callback runs, which leaves the item free to be queued again.
        tovu_event_loop_list_remove(node);
        item = TOVU_EVENT_LOOP_CONTAINER_OF(node, TovuEventLoopItem, waiting);
    }
    TOVU_CRITICAL_EXIT();
    return item;
}

bool waiting_is_empty(TovuEventLoop* loop) {
    TOVU_CRITICAL_ENTER();
    bool empty = tovu_event_loop_list_is_empty(&loop->shared.waiting_list);
    TOVU_CRITICAL_EXIT();
    return empty;
}

// One waiting item per Event flag; the flag is raised again while others wait, so they are
// served in later passes, after this pass's timers, pending callbacks and custom events.
void process_waiting(TovuEventLoop* loop) {
    TovuEventLoopItem* item = waiting_pop(loop);
    // The flag can outlive its item: unsubscribing takes a queued item off the list but leaves the
    // flag raised.
    if (item == nullptr) {
        return;
    }
    switch (item_process(loop, item)) {
        case TovuEventLoopProcessStatusComplete:
            break;
        case TovuEventLoopProcessStatusIncomplete:
            tovu_event_loop_item_notify(item);
            break;
        case TovuEventLoopProcessStatusFreeLater:
            item_free(item);
            break;
    }
    if (!waiting_is_empty(loop)) {
        raise_flags(loop, TovuEventLoopFlagEvent);
    }
}

void process_pending(TovuEventLoop* loop) {
    TovuEventLoopPendingQueue* queue = &loop->pending_queue;
    // Entries added by the callbacks themselves are served in the same drain, so a callback that
    // pends itself every time would keep the loop from ever leaving here.
    while (queue->head != nullptr) {
        TovuEventLoopPendingQueueItem* entry = queue->head;
        queue->head = entry->next;
        if (queue->head == nullptr) {
            // Pending appends through the tail whenever it is set, so it must not go on pointing
            // at the entry about to be freed.
            queue->tail = nullptr;
        }
        TovuEventLoopPendingCallback callback = entry->callback;
        void* context = entry->context;
        // The callback and its context were copied out, so the entry is released first and the
        // queue is already consistent when the callback adds to it.
        free(entry);
        callback(context);
    }
}

bool custom_events_pending(TovuEventLoop* loop) {
    TOVU_CRITICAL_ENTER();
    bool pending = loop->custom.events != 0U;
    TOVU_CRITICAL_EXIT();
    return pending;
}

void process_custom(TovuEventLoop* loop) {
    if (loop->custom.callback == nullptr) {
        return; // the bits keep accumulating until a callback is set
    }
    // Reading and clearing are one step; a bit set by another thread between the two would
    // otherwise be erased unseen.
    TOVU_CRITICAL_ENTER();
    uint32_t events = loop->custom.events;
    loop->custom.events = 0;
    TOVU_CRITICAL_EXIT();
    // The events can be 0: if bits are stored while an earlier flag is being served, they are
    // delivered with that flag, and their own flag then finds none left.
    loop->custom.callback(events, loop->custom.context);
}

// Turns the thread's exit signal into a stop of the loop given as context; other signals are
// reported as not handled.
bool signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    tovu_assert(context);
    if (signal == TovuSignalExit) {
        tovu_event_loop_stop((TovuEventLoop*)context);
        return true;
    }
    return false;
}

// Work that is queued while no flag announces it: a stop discards the other flags of its
// wake-up, so a loop that runs again raises them anew.
uint32_t flags_for_queued_work(TovuEventLoop* loop) {
    uint32_t flags = 0;
    if (!waiting_is_empty(loop)) {
        flags |= TovuEventLoopFlagEvent;
    }
    if (custom_events_pending(loop)) {
        flags |= TovuEventLoopFlagCustom;
    }
    if (!tovu_event_loop_list_is_empty(&loop->timer_queue)) {
        flags |= TovuEventLoopFlagTimer;
    }
    if (loop->pending_queue.head != nullptr) {
        flags |= TovuEventLoopFlagPending;
    }
    return flags;
}

} // namespace

void tovu_event_loop_check_owner(const TovuEventLoop* loop) {
    tovu_check(loop);
    // Interrupts are ruled out before the threads are compared, because inside one the current
    // task is merely the interrupted one and could happen to be the owner.
    tovu_check(!xPortIsInsideInterrupt());
    tovu_check(owner_thread(loop) == tovu_thread_get_current_id());
}

TovuEventLoop* tovu_event_loop_alloc(void) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    TovuEventLoop* loop = (TovuEventLoop*)malloc(sizeof(TovuEventLoop));
    // The allocating thread becomes the owner for good; running, subscribing and freeing are
    // refused from other threads.
    loop->shared.thread_id = tovu_thread_get_current_id();
    tovu_event_loop_list_init(&loop->shared.waiting_list);
    loop->state = TovuEventLoopStateStopped;
    loop->current_item = nullptr;
    loop->tree = nullptr;
    tovu_event_loop_list_init(&loop->timer_list);
    tovu_event_loop_list_init(&loop->timer_queue);
    loop->pending_queue.head = loop->pending_queue.tail = nullptr;
    loop->tick = TovuEventLoopTick{0, 0, nullptr, nullptr};
    loop->custom = TovuEventLoopCustom{0, nullptr, nullptr};
    // Flags left in this thread's notification slot by earlier use would wake the new loop for
    // work it does not have.
    xTaskNotifyStateClearIndexed(nullptr, TOVU_EVENT_LOOP_NOTIFICATION_INDEX);
    ulTaskNotifyValueClearIndexed(nullptr, TOVU_EVENT_LOOP_NOTIFICATION_INDEX, 0xFFFFFFFFU);
    return loop;
}

void tovu_event_loop_free(TovuEventLoop* loop) {
    tovu_event_loop_check_owner(loop);
    tovu_check(loop->state == TovuEventLoopStateStopped);
    // Queued timer requests are applied first, so that the check on the timer list sees their
    // outcome.
    tovu_event_loop_timers_apply_requests(loop);
    tovu_check(tovu_event_loop_list_is_empty(&loop->timer_list));
    // Objects would keep pointing at the freed items: every subscription must be ended first.
    tovu_check(loop->tree == nullptr);
    tovu_check(waiting_is_empty(loop));

    // Callbacks still pending are dropped without being called, so whatever their contexts own
    // stays with whoever pended them.
    while (loop->pending_queue.head != nullptr) {
        TovuEventLoopPendingQueueItem* entry = loop->pending_queue.head;
        loop->pending_queue.head = entry->next;
        free(entry);
    }

    uint32_t flags = 0;
    // Collects leftover flags without waiting, which also clears them from the thread's
    // notification slot.
    if (xTaskNotifyWaitIndexed(TOVU_EVENT_LOOP_NOTIFICATION_INDEX, 0, TovuEventLoopFlagAll, &flags,
                               0) == pdTRUE &&
        flags != 0U) {
        TOVU_LOG_D(TAG, "Some events were not processed: 0x%lx", (unsigned long)flags);
    }
    free(loop);
}

void tovu_event_loop_run(TovuEventLoop* loop) {
    tovu_event_loop_check_owner(loop);
    tovu_check(loop->state == TovuEventLoopStateStopped);

    TovuThread* thread = tovu_thread_get_current();
    // A signal callback that the thread already has is kept; in that case the exit signal stops
    // the loop only if that callback does so itself.
    if (thread != nullptr && tovu_thread_get_signal_callback(thread) == nullptr) {
        tovu_thread_set_signal_callback(thread, signal_callback, loop);
    }
    loop->tick.prev_time = tovu_get_tick();
    loop->state = TovuEventLoopStateRunning;
    // Computed before the first wait, which could otherwise sleep on work whose flag was consumed
    // in an earlier run.
    uint32_t queued = flags_for_queued_work(loop);
    if (queued != 0U) {
        raise_flags(loop, queued);
    }

    for (;;) {
        uint32_t timer_wait = tovu_event_loop_timers_get_wait(loop);
        uint32_t tick_wait = tovu_event_loop_tick_get_wait(loop);
        // The sleep ends at the nearer deadline: with a timer due in 30 ticks and the tick in 100,
        // it lasts at most 30, and a raised flag ends it sooner.
        uint32_t timeout = timer_wait < tick_wait ? timer_wait : tick_wait;
        uint32_t flags = 0;
        // All raised flags are taken and cleared together, so each branch below must serve its
        // work or raise its flag again. A timeout skips the branches and goes straight to the
        // timers.
        if (xTaskNotifyWaitIndexed(TOVU_EVENT_LOOP_NOTIFICATION_INDEX, 0, TovuEventLoopFlagAll,
                                   &flags, timeout) == pdTRUE) {
            if (flags & TovuEventLoopFlagStop) {
                loop->state = TovuEventLoopStateStopped;
                // Only the callback installed by this function is removed; its context is the
                // loop, which may be freed once the run has returned. One that was set in the
                // meantime stays.
                if (thread != nullptr &&
                    tovu_thread_get_signal_callback(thread) == signal_callback) {
                    tovu_thread_set_signal_callback(thread, nullptr, nullptr);
                }
                return;
            }
            if (flags & TovuEventLoopFlagEvent) {
                process_waiting(loop);
            }
            if (flags & TovuEventLoopFlagTimer) {
                tovu_event_loop_timers_apply_requests(loop);
            }
            if (flags & TovuEventLoopFlagPending) {
                process_pending(loop);
            }
            if (flags & TovuEventLoopFlagCustom) {
                process_custom(loop);
            }
        }
        // The tick is processed only in a pass where the timer step returns false, so timers go
        // ahead of it.
        if (!tovu_event_loop_timers_process_expired(loop)) {
            tovu_event_loop_tick_process(loop);
        }
    }
}

void tovu_event_loop_stop(TovuEventLoop* loop) {
    tovu_check(loop);
    // This only raises a flag: the call returns before the loop has stopped, and a callback in
    // progress runs to its end. No owner check is made, so other threads can stop the loop as
    // well.
    raise_flags(loop, TovuEventLoopFlagStop);
}

void tovu_event_loop_subscribe_message_queue(TovuEventLoop* loop, TovuMessageQueue* queue,
                                             TovuEventLoopEvent event,
                                             TovuEventLoopEventCallback callback, void* context) {
    // The contract's functions take an untyped object, so each typed wrapper has to pass the
    // contract that belongs to its object type.
    subscribe(loop, queue, &tovu_message_queue_event_loop_contract, event, callback, context);
}

void tovu_event_loop_subscribe_stream_buffer(TovuEventLoop* loop, TovuStreamBuffer* stream_buffer,
                                             TovuEventLoopEvent event,
                                             TovuEventLoopEventCallback callback, void* context) {
    subscribe(loop, stream_buffer, &tovu_stream_buffer_event_loop_contract, event, callback,
              context);
}

void tovu_event_loop_subscribe_semaphore(TovuEventLoop* loop, TovuSemaphore* semaphore,
                                         TovuEventLoopEvent event,
                                         TovuEventLoopEventCallback callback, void* context) {
    subscribe(loop, semaphore, &tovu_semaphore_event_loop_contract, event, callback, context);
}

void tovu_event_loop_subscribe_event_flag(TovuEventLoop* loop, TovuEventFlag* event_flag,
                                          TovuEventLoopEvent event,
                                          TovuEventLoopEventCallback callback, void* context) {
    // A level In subscription repeats while some bit of the group is set, so its callback has to
    // clear the bits it has handled.
    subscribe(loop, event_flag, &tovu_event_flag_event_loop_contract, event, callback, context);
}

void tovu_event_loop_unsubscribe(TovuEventLoop* loop, TovuEventLoopObject object) {
    tovu_check(loop && object);
    tovu_event_loop_check_owner(loop);
    TovuEventLoopItem* item = item_of(tovu_event_loop_tree_find(loop->tree, object));
    // A once-subscription has already left the map when its callback runs, so unsubscribing it
    // from there stops the system unless the object was subscribed again first.
    tovu_check(item != nullptr);
    tovu_check(item->owner == loop);
    item_detach(loop, item);
    // The running item is still in use by the loop, which sees the null owner after the callback
    // and frees it. Other items are out of every list by now and can go at once.
    if (item == loop->current_item) {
        item->owner = nullptr; // freed once its callback has returned
    } else {
        item_free(item);
    }
}

bool tovu_event_loop_is_subscribed(TovuEventLoop* loop, TovuEventLoopObject object) {
    tovu_event_loop_check_owner(loop);
    return tovu_event_loop_tree_find(loop->tree, object) != nullptr;
}

void tovu_event_loop_pend_callback(TovuEventLoop* loop, TovuEventLoopPendingCallback callback,
                                   void* context) {
    tovu_event_loop_check_owner(loop);
    tovu_check(callback);
    TovuEventLoopPendingQueueItem* entry =
        (TovuEventLoopPendingQueueItem*)malloc(sizeof(TovuEventLoopPendingQueueItem));
    entry->callback = callback;
    entry->context = context;
    entry->next = nullptr;
    // Appending at the tail keeps the callbacks in the order they were pended.
    if (loop->pending_queue.tail != nullptr) {
        loop->pending_queue.tail->next = entry;
    } else {
        loop->pending_queue.head = entry;
    }
    loop->pending_queue.tail = entry;
    raise_flags(loop, TovuEventLoopFlagPending);
}

void tovu_event_loop_set_custom_event_callback(TovuEventLoop* loop,
                                               TovuEventLoopCustomCallback callback,
                                               void* context) {
    tovu_event_loop_check_owner(loop);
    tovu_check(callback);
    loop->custom.callback = callback;
    loop->custom.context = context;
    // Bits that arrived while no callback was set may have had their flag consumed without effect,
    // so it is raised anew.
    if (custom_events_pending(loop)) {
        raise_flags(loop, TovuEventLoopFlagCustom);
    }
}

void tovu_event_loop_set_custom_event(TovuEventLoop* loop, uint32_t events) {
    tovu_check(loop);
    TOVU_CRITICAL_ENTER();
    // Bits merge until they are served: setting 0x1 and then 0x4 can arrive as one callback with
    // 0x5, and 0x1 set twice may be seen once.
    loop->custom.events |= events;
    TOVU_CRITICAL_EXIT();
    // Raised after the bits are stored, so that the woken loop finds them.
    raise_flags(loop, TovuEventLoopFlagCustom);
}
