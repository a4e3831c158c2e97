// Queues: a ring of fixed-size items with two wait lists (tasks waiting for room and tasks
// waiting for items), ordered by priority. Semaphores are queues of zero-size items whose count
// is the number of items; mutexes add a holder and priority inheritance.
//
// A blocking call checks, places the caller on the wait list and yields inside one critical
// section; the switch happens when that section ends, and the call re-checks when the task runs
// again (woken, timed out or aborted).

#include "FreeRTOS.h"
#include "queue.h"
#include "semphr.h"
#include "task.h"

#include "kernel.hpp"

#include <cstring>
#include <new>

using namespace freertos;

// Stores fixed-size items, or a bare count, and passes them between tasks and interrupts. Task
// calls end in xQueueGenericSend() or receive(), while most interrupt calls go through
// step_from_isr(); these change held_items and oldest_slot under a mask and then wake a task from
// the opposite wait list. A call may go ahead according to held_items alone: 0 means empty and
// capacity means full, so a mutex counts 1 while free and 0 while taken. The creation functions
// must run first, because they set up both lists before a task can be placed on them.
struct QueueDefinition {
    uint8_t* slots; // storage of capacity items (null for semaphores)
    UBaseType_t capacity;
    // Zero marks a semaphore or mutex: the copy helpers then touch neither slots nor oldest_slot
    // and just the count changes.
    UBaseType_t item_bytes;
    UBaseType_t held_items;
    UBaseType_t oldest_slot; // slot of the oldest item
    // Both lists are sorted by configMAX_PRIORITIES minus the task's priority, so the head is the
    // most urgent waiter.
    List senders;
    List receivers;
    TaskHandle_t mutex_owner;
    // Nested takes by mutex_owner through the recursive calls; the mutex is really given back when
    // this returns to 0.
    UBaseType_t recursion;
    uint8_t queue_kind;
};
typedef QueueDefinition Queue_t;

// The control block is constructed in place inside the caller's StaticQueue_t, so a smaller buffer
// would be overrun.
static_assert(sizeof(Queue_t) <= sizeof(StaticQueue_t), "StaticQueue_t is too small for a queue");

namespace {

bool is_mutex(const Queue_t* q) {
    return q->queue_kind == queueQUEUE_TYPE_MUTEX ||
           q->queue_kind == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

// The index must already be wrapped below capacity. With 12-byte items, index 2 lies 24 bytes into
// the storage.
uint8_t* slot(Queue_t* q, UBaseType_t index) {
    return q->slots + index * q->item_bytes;
}

// Returns pdTRUE when giving a mutex back dropped an inherited priority.
BaseType_t copy_to_queue(Queue_t* q, const void* item, BaseType_t position) {
    // Stays pdFALSE except for mutexes, since no other kind can change a task's priority here.
    BaseType_t yield = pdFALSE;
    UBaseType_t waiting = q->held_items;
    if (q->item_bytes == 0) {
        if (is_mutex(q)) {
            // Runs before mutex_owner is cleared because it needs the holder. The first give, made
            // while the mutex is being created, passes null here.
            yield = priority_disinherit(q->mutex_owner);
            q->mutex_owner = nullptr;
        }
    } else if (position == queueSEND_TO_BACK) {
        // The first free slot follows the newest item. With capacity 4, oldest_slot 3 and 2 items
        // held, (3 + 2) % 4 gives slot 1.
        std::memcpy(slot(q, (q->oldest_slot + waiting) % q->capacity), item, q->item_bytes);
    } else if (position == queueOVERWRITE && waiting > 0) {
        // A queue of one item: replace it.
        std::memcpy(slot(q, q->oldest_slot), item, q->item_bytes);
        // Cancels the increment below, so replacing the item leaves the count at 1.
        --waiting;
    } else {
        // Sending to the front steps the oldest slot back by one; adding capacity first keeps the
        // unsigned value from dropping below zero. With capacity 4, slot 0 becomes (0 + 4 - 1) % 4
        // = 3. An overwrite of an empty queue also comes here, and with capacity 1 it stays at
        // slot 0.
        q->oldest_slot = (q->oldest_slot + q->capacity - 1) % q->capacity;
        std::memcpy(slot(q, q->oldest_slot), item, q->item_bytes);
    }
    q->held_items = waiting + 1;
    return yield;
}

// Leaves the item in place, which is what lets peeking and receiving share it. Semaphores pass a
// null buffer, so nothing may be copied for them.
void copy_from_queue(Queue_t* q, void* buffer) {
    if (q->item_bytes != 0) {
        std::memcpy(buffer, slot(q, q->oldest_slot), q->item_bytes);
    }
}

// Must follow copy_from_queue(), which finds the item through oldest_slot. The caller has checked
// that held_items is above 0; otherwise the unsigned count would wrap.
void remove_oldest(Queue_t* q) {
    if (q->item_bytes != 0) {
        q->oldest_slot = (q->oldest_slot + 1) % q->capacity;
    }
    q->held_items = q->held_items - 1;
}

// Wakes the most urgent task waiting on the list, if any; true when it should run before the
// caller.
bool wake_first(List* waiting) {
    return !list_empty(waiting) && remove_from_event_list(waiting) != pdFALSE;
}

// One step from an interrupt, with interrupts masked: when `possible`, `move` changes the queue
// and the most urgent task waiting on `waiting` is woken (`woken` then tells the caller that it
// should run before the interrupted one); otherwise the call answers `refused`.
template <typename Possible, typename Move>
BaseType_t step_from_isr(Possible possible, Move move, List* waiting, BaseType_t* woken,
                         BaseType_t refused) {
    BaseType_t result = refused;
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    if (possible()) {
        move();
        // The wake comes first in the condition so that the task is woken even when the caller
        // passed no flag. The flag is set but never cleared here: the caller starts it at pdFALSE,
        // can share it between several calls, and has to request the switch itself.
        if (wake_first(waiting) && woken != nullptr) {
            *woken = pdTRUE;
        }
        result = pdPASS;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return result;
}

// The priority a holder keeps after a waiter gave up: that of the most urgent remaining waiter.
UBaseType_t disinherit_priority_after_timeout(const Queue_t* q) {
    if (list_empty(&q->receivers)) {
        return tskIDLE_PRIORITY;
    }
    return UBaseType_t(configMAX_PRIORITIES - list_head_value(&q->receivers));
}

// The fields are set before the reset, and the reset with pdTRUE then empties the queue and links
// both lists to their end markers. Zeroed lists would not do, since list operations follow the
// next and prev pointers.
void initialise(Queue_t* q, UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                uint8_t type) {
    q->slots = storage;
    q->capacity = length;
    q->item_bytes = item_size;
    q->queue_kind = type;
    q->mutex_owner = nullptr;
    q->recursion = 0;
    (void)xQueueGenericReset(q, pdTRUE);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Creation

QueueHandle_t xQueueGenericCreateStatic(const UBaseType_t uxQueueLength,
                                        const UBaseType_t item_bytes, uint8_t* pucQueueStorage,
                                        StaticQueue_t* pxStaticQueue, const uint8_t queue_kind) {
    api_point();
    configASSERT(uxQueueLength > 0);
    configASSERT(pxStaticQueue != nullptr);
    configASSERT(!(pucQueueStorage != nullptr && item_bytes == 0));
    configASSERT(!(pucQueueStorage == nullptr && item_bytes != 0));
    // Gives a null handle for these two errors if configASSERT lets execution continue.
    if (uxQueueLength == 0 || pxStaticQueue == nullptr) {
        return nullptr;
    }
    Queue_t* q = new (pxStaticQueue) Queue_t{};
    initialise(q, uxQueueLength, item_bytes, pucQueueStorage, queue_kind);
    return q;
}

// Builds the mutex as a queue of length 1 without storage. Creation leaves it at 0 items, which
// would mean taken, hence the send that follows.
QueueHandle_t xQueueCreateMutexStatic(const uint8_t queue_kind, StaticQueue_t* pxStaticQueue) {
    QueueHandle_t q = xQueueGenericCreateStatic(1, 0, nullptr, pxStaticQueue, queue_kind);
    if (q != nullptr) {
        // A new mutex is free: one item in the queue.
        (void)xQueueGenericSend(q, nullptr, 0, queueSEND_TO_BACK);
    }
    return q;
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(const UBaseType_t uxMaxCount,
                                                  const UBaseType_t uxInitialCount,
                                                  StaticQueue_t* pxStaticQueue) {
    configASSERT(uxMaxCount != 0);
    configASSERT(uxInitialCount <= uxMaxCount);
    QueueHandle_t q = xQueueGenericCreateStatic(uxMaxCount, 0, nullptr, pxStaticQueue,
                                                queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    if (q != nullptr) {
        // Overwrites the 0 left by the reset. No critical section is needed because the handle has
        // not been handed out yet.
        q->held_items = uxInitialCount;
    }
    return q;
}

// Discards the items by resetting the count and position; the stored bytes are not wiped. A live
// queue has to pass pdFALSE, because initialising the lists again would lose the tasks linked on
// them.
BaseType_t xQueueGenericReset(QueueHandle_t xQueue, BaseType_t xNewQueue) {
    configASSERT(xQueue != nullptr);
    Queue_t* q = xQueue;
    taskENTER_CRITICAL();
    q->held_items = 0;
    q->oldest_slot = 0;
    if (xNewQueue == pdFALSE) {
        // Room appeared: one waiting sender may go on (the receivers keep waiting).
        if (wake_first(&q->senders)) {
            portYIELD_WITHIN_API();
        }
    } else {
        list_init(&q->senders);
        list_init(&q->receivers);
    }
    taskEXIT_CRITICAL();
    return pdPASS;
}

void vQueueDelete(QueueHandle_t xQueue) {
    api_point();
    configASSERT(xQueue != nullptr);
    // The storage belongs to the caller: nothing to free.
}

// ---------------------------------------------------------------------------------------------
// Tasks

BaseType_t xQueueGenericSend(QueueHandle_t xQueue, const void* const pvItemToQueue,
                             TickType_t xTicksToWait, const BaseType_t xCopyPosition) {
    api_point();
    Queue_t* q = xQueue;
    configASSERT(q != nullptr);
    configASSERT(!(pvItemToQueue == nullptr && q->item_bytes != 0));
    configASSERT(!(xCopyPosition == queueOVERWRITE && q->capacity != 1));
    // With the scheduler suspended no other task could run to make room, so only a zero wait is
    // allowed.
    configASSERT(!(xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED && xTicksToWait != 0));
    TimeOut_t timeout;
    bool timeout_set = false;
    for (;;) {
        taskENTER_CRITICAL();
        // Tested before the timeout, so room that appears just as the time runs out is still used.
        if (q->held_items < q->capacity || xCopyPosition == queueOVERWRITE) {
            BaseType_t yield = copy_to_queue(q, pvItemToQueue, xCopyPosition);
            // A waiting receiver decides about the switch. The result of dropping an inherited
            // priority counts only when nobody waits.
            if (!list_empty(&q->receivers)) {
                if (remove_from_event_list(&q->receivers) != pdFALSE) {
                    portYIELD_WITHIN_API();
                }
            } else if (yield != pdFALSE) {
                portYIELD_WITHIN_API();
            }
            taskEXIT_CRITICAL();
            return pdPASS;
        }
        if (xTicksToWait == 0) {
            taskEXIT_CRITICAL();
            return errQUEUE_FULL;
        }
        // The start time is taken once, on the first pass that has to wait. Later passes compare
        // against it and xTaskCheckForTimeOut() cuts xTicksToWait down to what remains, so
        // repeated wake-ups cannot stretch the total wait.
        if (!timeout_set) {
            internal_set_timeout_state(&timeout);
            timeout_set = true;
        } else if (xTaskCheckForTimeOut(&timeout, &xTicksToWait) != pdFALSE) {
            taskEXIT_CRITICAL();
            return errQUEUE_FULL;
        }
        place_on_event_list(&q->senders, xTicksToWait);
        portYIELD_WITHIN_API();
        taskEXIT_CRITICAL();
    }
}

namespace {

// Shared by receiving, peeking and taking semaphores or mutexes. It loops like
// xQueueGenericSend(), since another task may take the item first, but it also lends the caller's
// priority to a mutex holder before waiting and takes that back if the wait times out.
BaseType_t receive(Queue_t* q, void* buffer, TickType_t ticks, bool peek) {
    TimeOut_t timeout;
    bool timeout_set = false;
    bool inherited = false;
    for (;;) {
        taskENTER_CRITICAL();
        if (q->held_items > 0) {
            copy_from_queue(q, buffer);
            if (peek) {
                // The item stays: another waiting reader may see it too.
                if (wake_first(&q->receivers)) {
                    portYIELD_WITHIN_API();
                }
            } else {
                remove_oldest(q);
                if (is_mutex(q)) {
                    // The call returns the handle of the running task, which is recorded as the
                    // holder in the same critical section that took the count to 0.
                    q->mutex_owner = increment_mutex_held_count();
                }
                if (wake_first(&q->senders)) {
                    portYIELD_WITHIN_API();
                }
            }
            taskEXIT_CRITICAL();
            return pdPASS;
        }
        if (ticks == 0) {
            taskEXIT_CRITICAL();
            return errQUEUE_EMPTY;
        }
        if (!timeout_set) {
            internal_set_timeout_state(&timeout);
            timeout_set = true;
        } else if (xTaskCheckForTimeOut(&timeout, &ticks) != pdFALSE) {
            // Needed only if the last priority_inherit() reported a raise. The new level is worked
            // out from the tasks still on the receivers list.
            if (inherited) {
                // The holder keeps only what the remaining waiters need.
                priority_disinherit_after_timeout(q->mutex_owner,
                                                  disinherit_priority_after_timeout(q));
            }
            taskEXIT_CRITICAL();
            return errQUEUE_EMPTY;
        }
        if (!peek && is_mutex(q)) {
            // Done before the caller blocks, so that a less urgent holder can run and give the
            // mutex back instead of being held up by tasks of middle priority.
            inherited = priority_inherit(q->mutex_owner) != pdFALSE;
        }
        place_on_event_list(&q->receivers, ticks);
        portYIELD_WITHIN_API();
        taskEXIT_CRITICAL();
    }
}

} // namespace

BaseType_t xQueueReceive(QueueHandle_t xQueue, void* const pvBuffer, TickType_t xTicksToWait) {
    api_point();
    configASSERT(xQueue != nullptr);
    configASSERT(!(pvBuffer == nullptr && xQueue->item_bytes != 0));
    configASSERT(!(xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED && xTicksToWait != 0));
    return receive(xQueue, pvBuffer, xTicksToWait, false);
}

// Takes one from the count. The null buffer is fine because item_bytes is 0, so copy_from_queue()
// does nothing.
BaseType_t xQueueSemaphoreTake(QueueHandle_t xQueue, TickType_t xTicksToWait) {
    api_point();
    configASSERT(xQueue != nullptr);
    configASSERT(xQueue->item_bytes == 0);
    configASSERT(!(xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED && xTicksToWait != 0));
    return receive(xQueue, nullptr, xTicksToWait, false);
}

BaseType_t xQueuePeek(QueueHandle_t xQueue, void* const pvBuffer, TickType_t xTicksToWait) {
    api_point();
    configASSERT(xQueue != nullptr);
    configASSERT(!(pvBuffer == nullptr && xQueue->item_bytes != 0));
    configASSERT(!(xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED && xTicksToWait != 0));
    return receive(xQueue, pvBuffer, xTicksToWait, true);
}

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t xMutex, TickType_t xTicksToWait) {
    api_point();
    configASSERT(xMutex != nullptr);
    // Needs no critical section: no other task can make the caller the holder or take that role
    // from it, so the answer cannot change during the test.
    if (xMutex->mutex_owner == xTaskGetCurrentTaskHandle()) {
        ++xMutex->recursion;
        return pdPASS;
    }
    BaseType_t result = xQueueSemaphoreTake(xMutex, xTicksToWait);
    // errQUEUE_EMPTY has the same value as pdFAIL, so a timed-out take leaves the depth alone. The
    // first successful take moves it from 0 to 1.
    if (result != pdFAIL) {
        ++xMutex->recursion;
    }
    return result;
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t xMutex) {
    api_point();
    configASSERT(xMutex != nullptr);
    if (xMutex->mutex_owner != xTaskGetCurrentTaskHandle()) {
        return pdFAIL;
    }
    // After three takes the depth goes 3, 2, 1, 0 and only the third give sends. It reaches 0
    // before the mutex is released, so the next holder starts from 0.
    --xMutex->recursion;
    if (xMutex->recursion == 0) {
        (void)xQueueGenericSend(xMutex, nullptr, 0, queueSEND_TO_BACK);
    }
    return pdPASS;
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t xSemaphore) {
    api_point();
    configASSERT(xSemaphore != nullptr);
    taskENTER_CRITICAL();
    // Null means either a free mutex or a queue that is not a mutex. The holder may change as soon
    // as the critical section ends, unless it is the caller.
    TaskHandle_t holder = is_mutex(xSemaphore) ? xSemaphore->mutex_owner : nullptr;
    taskEXIT_CRITICAL();
    return holder;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t xSemaphore) {
    configASSERT(xSemaphore != nullptr);
    return is_mutex(xSemaphore) ? xSemaphore->mutex_owner : nullptr;
}

// For a semaphore this is its current count. The number is a snapshot that other tasks and
// interrupts can change right after the critical section.
UBaseType_t uxQueueMessagesWaiting(const QueueHandle_t xQueue) {
    api_point();
    configASSERT(xQueue != nullptr);
    taskENTER_CRITICAL();
    UBaseType_t n = xQueue->held_items;
    taskEXIT_CRITICAL();
    return n;
}

UBaseType_t uxQueueSpacesAvailable(const QueueHandle_t xQueue) {
    api_point();
    configASSERT(xQueue != nullptr);
    taskENTER_CRITICAL();
    // Both values are read in one critical section; a queue of 5 that holds 2 items answers 3.
    UBaseType_t n = xQueue->capacity - xQueue->held_items;
    taskEXIT_CRITICAL();
    return n;
}

// The item size is fixed at creation, so it is read without a critical section; the same goes for
// the length and the kind below.
UBaseType_t uxQueueGetQueueItemSize(QueueHandle_t xQueue) {
    return xQueue->item_bytes;
}

UBaseType_t uxQueueGetQueueLength(QueueHandle_t xQueue) {
    return xQueue->capacity;
}

uint8_t ucQueueGetQueueType(QueueHandle_t xQueue) {
    return xQueue->queue_kind;
}

// ---------------------------------------------------------------------------------------------
// Interrupts

BaseType_t xQueueGenericSendFromISR(QueueHandle_t xQueue, const void* const pvItemToQueue,
                                    BaseType_t* const pxHigherPriorityTaskWoken,
                                    const BaseType_t xCopyPosition) {
    Queue_t* q = xQueue;
    configASSERT(q != nullptr);
    configASSERT(!(pvItemToQueue == nullptr && q->item_bytes != 0));
    configASSERT(!(xCopyPosition == queueOVERWRITE && q->capacity != 1));
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    return step_from_isr(
        [&] { return q->held_items < q->capacity || xCopyPosition == queueOVERWRITE; },
        [&] { (void)copy_to_queue(q, pvItemToQueue, xCopyPosition); }, &q->receivers,
        pxHigherPriorityTaskWoken, errQUEUE_FULL);
}

// Raises the count directly, as there are no bytes to copy, and then wakes a waiting taker. A
// count already at capacity is refused with errQUEUE_FULL.
BaseType_t xQueueGiveFromISR(QueueHandle_t xQueue, BaseType_t* const pxHigherPriorityTaskWoken) {
    Queue_t* q = xQueue;
    configASSERT(q != nullptr);
    configASSERT(q->item_bytes == 0);
    // A held mutex can only be given by its holder, never by an interrupt.
    configASSERT(!(is_mutex(q) && q->mutex_owner != nullptr));
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    return step_from_isr([&] { return q->held_items < q->capacity; },
                         [&] { q->held_items = q->held_items + 1; },
                         &q->receivers, pxHigherPriorityTaskWoken, errQUEUE_FULL);
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* const pvBuffer,
                                BaseType_t* const pxHigherPriorityTaskWoken) {
    Queue_t* q = xQueue;
    configASSERT(q != nullptr);
    configASSERT(!(pvBuffer == nullptr && q->item_bytes != 0));
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    return step_from_isr([&] { return q->held_items > 0; },
                         [&] {
                             // The copy has to come before the removal, which moves oldest_slot on
                             // to the next item.
                             copy_from_queue(q, pvBuffer);
                             remove_oldest(q);
                         },
                         &q->senders, pxHigherPriorityTaskWoken, pdFAIL);
}

// Does not use step_from_isr(), because a peek frees no room and so has nobody to wake.
BaseType_t xQueuePeekFromISR(QueueHandle_t xQueue, void* const pvBuffer) {
    Queue_t* q = xQueue;
    configASSERT(q != nullptr);
    configASSERT(pvBuffer != nullptr);
    configASSERT(q->item_bytes != 0); // a semaphore cannot be peeked
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    BaseType_t result = pdFAIL;
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    if (q->held_items > 0) {
        copy_from_queue(q, pvBuffer);
        result = pdPASS;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return result;
}

UBaseType_t uxQueueMessagesWaitingFromISR(const QueueHandle_t xQueue) {
    api_point();
    configASSERT(xQueue != nullptr);
    return xQueue->held_items;
}

BaseType_t xQueueIsQueueEmptyFromISR(const QueueHandle_t xQueue) {
    api_point();
    configASSERT(xQueue != nullptr);
    return xQueue->held_items == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xQueueIsQueueFullFromISR(const QueueHandle_t xQueue) {
    api_point();
    configASSERT(xQueue != nullptr);
    return xQueue->held_items == xQueue->capacity ? pdTRUE : pdFALSE;
}

// ---------------------------------------------------------------------------------------------
// The timer task's wait: blocks until a command arrives or `ticks` pass, without taking the
// command. Called inside the critical section; the caller leaves it to switch.

void freertos_queue_wait_for_message(QueueHandle_t xQueue, TickType_t ticks, bool indefinitely) {
    if (xQueue->held_items == 0) {
        place_on_event_list_restricted(&xQueue->receivers, ticks, indefinitely);
        portYIELD_WITHIN_API();
    }
}
