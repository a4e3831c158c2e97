#include "tovu/core/event_loop_i.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

#include <FreeRTOS.h>
#include <task.h>

void tovu_event_loop_raise(TovuThreadId thread_id, uint32_t flags) {
    TaskHandle_t task = (TaskHandle_t)thread_id;
    if (xPortIsInsideInterrupt()) {
        BaseType_t yield = pdFALSE;
        xTaskNotifyIndexedFromISR(task, TOVU_EVENT_LOOP_NOTIFICATION_INDEX, flags, eSetBits,
                                  &yield);
        portYIELD_FROM_ISR(yield);
    } else {
        xTaskNotifyIndexed(task, TOVU_EVENT_LOOP_NOTIFICATION_INDEX, flags, eSetBits);
    }
}

// Appends the item to its loop's waiting list unless it waits already; inside the critical
// section. Returns the thread to wake.
static TovuThreadId item_enqueue(TovuEventLoopItem* item) {
    tovu_assert(item->owner);
    TovuEventLoopShared* loop = tovu_event_loop_shared(item->owner);
    if (!tovu_event_loop_waiting_node_is_linked(&item->waiting)) {
        tovu_event_loop_list_push_back(&loop->waiting_list, &item->waiting);
    }
    return loop->thread_id;
}

void tovu_event_loop_item_notify(TovuEventLoopItem* item) {
    TOVU_CRITICAL_ENTER();
    TovuThreadId owner_thread = item_enqueue(item);
    TOVU_CRITICAL_EXIT();
    tovu_event_loop_raise(owner_thread, TovuEventLoopFlagEvent);
}

void tovu_event_loop_link_notify(TovuEventLoopLink* link, TovuEventLoopEvent event) {
    tovu_assert(link);
    TovuThreadId owner_thread = NULL;
    TOVU_CRITICAL_ENTER();
    TovuEventLoopItem* item = NULL;
    if (event == TovuEventLoopEventIn) {
        item = link->item_in;
    } else if (event == TovuEventLoopEventOut) {
        item = link->item_out;
    } else {
        tovu_crash(NULL);
    }
    // The item is enqueued in the same critical section in which it was found, so that its
    // loop cannot drop it in between.
    if (item != NULL) {
        owner_thread = item_enqueue(item);
    }
    TOVU_CRITICAL_EXIT();
    if (owner_thread != NULL) {
        tovu_event_loop_raise(owner_thread, TovuEventLoopFlagEvent);
    }
}
