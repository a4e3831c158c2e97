/*
 * Wraps a statically created FreeRTOS queue in an object that also tells event loops when messages
 * come and go. Put and get share one transfer path, which picks the interrupt or the thread form
 * of the kernel call and, on success only, notifies the link of the side that moved. Event loops
 * use the contract at the end to reach that link and to ask whether a message or a free place
 * exists right now.
 */
#include "tovu/core/message_queue.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

#include <FreeRTOS.h>
#include <queue.h>

#include <stdlib.h>

// One heap block holds the kernel's control structure, the link and the message bytes. The buffer
// must stay last, because the storage is the memory allocated past the struct.
struct TovuMessageQueue {
    StaticQueue_t container;
    TovuEventLoopLink link;
    uint8_t buffer[];
};

// The kernel's handle for a static queue is the address of its control structure, so no handle is
// stored; alloc checks that the two agree.
static QueueHandle_t handle(TovuMessageQueue* q) {
    return (QueueHandle_t)&q->container;
}

TovuMessageQueue* tovu_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    tovu_check(msg_count > 0U && msg_size > 0U);
    // The storage must be addressable in the device's 32 bits: a product that wraps there would
    // allocate a short block that the kernel then writes past.
    uint64_t storage = (uint64_t)msg_count * msg_size;
    tovu_check(storage <= 0xFFFFFFFFU - sizeof(TovuMessageQueue));
    // The heap zero-fills and never returns null, so the link starts without items. With 8
    // messages of 4 bytes, 32 bytes follow the struct.
    TovuMessageQueue* q = (TovuMessageQueue*)malloc(sizeof(TovuMessageQueue) + (size_t)storage);
    QueueHandle_t h = xQueueCreateStatic(msg_count, msg_size, q->buffer, &q->container);
    tovu_check(h == handle(q));
    return q;
}

void tovu_message_queue_free(TovuMessageQueue* q) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    tovu_check(q);
    // An event loop item still on the link would outlive the memory it refers to.
    tovu_check(q->link.item_in == NULL && q->link.item_out == NULL);
    vQueueDelete(handle(q));
    free(q);
}

// Moves one message in or out: `from_isr` from an interrupt or with interrupts masked (only
// without waiting), `from_thread` otherwise; the event loop learns of the `moved` side.
template <typename FromIsr, typename FromThread>
static TovuStatus transfer(TovuMessageQueue* q, const void* msg_ptr, uint32_t timeout,
                           TovuEventLoopEvent moved, FromIsr from_isr, FromThread from_thread) {
    tovu_check(q);
    if (msg_ptr == NULL) {
        return TovuStatusErrorParameter;
    }
    if (tovu_kernel_is_irq_or_masked()) {
        // An interrupt cannot block, so a wait is refused before the queue is touched.
        if (timeout != 0U) {
            return TovuStatusErrorParameter;
        }
        BaseType_t yield = pdFALSE;
        if (from_isr(&yield) != pdPASS) {
            return TovuStatusErrorResource;
        }
        tovu_event_loop_link_notify(&q->link, moved);
        portYIELD_FROM_ISR(yield);
        return TovuStatusOk;
    }
    if (from_thread() != pdPASS) {
        // On a full or empty queue, timeout 0 gives a resource error at once, while 100 gives a
        // timeout after 100 ticks.
        return timeout != 0U ? TovuStatusErrorTimeout : TovuStatusErrorResource;
    }
    tovu_event_loop_link_notify(&q->link, moved);
    return TovuStatusOk;
}

TovuStatus tovu_message_queue_put(TovuMessageQueue* q, const void* msg_ptr, uint32_t timeout) {
    return transfer(
        q, msg_ptr, timeout, TovuEventLoopEventIn,
        [&](BaseType_t* yield) { return xQueueSendToBackFromISR(handle(q), msg_ptr, yield); },
        [&] { return xQueueSendToBack(handle(q), msg_ptr, timeout); });
}

TovuStatus tovu_message_queue_get(TovuMessageQueue* q, void* msg_ptr, uint32_t timeout) {
    return transfer(
        q, msg_ptr, timeout, TovuEventLoopEventOut,
        [&](BaseType_t* yield) { return xQueueReceiveFromISR(handle(q), msg_ptr, yield); },
        [&] { return xQueueReceive(handle(q), msg_ptr, timeout); });
}

uint32_t tovu_message_queue_get_count(TovuMessageQueue* q) {
    tovu_check(q);
    if (tovu_kernel_is_irq_or_masked()) {
        return (uint32_t)uxQueueMessagesWaitingFromISR(handle(q));
    }
    return (uint32_t)uxQueueMessagesWaiting(handle(q));
}

uint32_t tovu_message_queue_get_space(TovuMessageQueue* q) {
    tovu_check(q);
    if (tovu_kernel_is_irq_or_masked()) {
        // The length and the fill are two separate reads, so interrupts are masked to keep them
        // consistent: length 8 with 3 waiting gives 5.
        uint32_t mask = taskENTER_CRITICAL_FROM_ISR();
        uint32_t space =
            (uint32_t)(uxQueueGetQueueLength(handle(q)) - uxQueueMessagesWaitingFromISR(handle(q)));
        taskEXIT_CRITICAL_FROM_ISR(mask);
        return space;
    }
    return (uint32_t)uxQueueSpacesAvailable(handle(q));
}

static TovuEventLoopLink* message_queue_get_link(void* object) {
    tovu_assert(object);
    return &((TovuMessageQueue*)object)->link;
}

// In means a message can be read, Out means one more can be written; a partly filled queue has
// both levels. Any other event crashes.
static bool message_queue_get_level(void* object, TovuEventLoopEvent event) {
    tovu_assert(object);
    TovuMessageQueue* q = (TovuMessageQueue*)object;
    if (event == TovuEventLoopEventIn) {
        return tovu_message_queue_get_count(q) > 0U;
    }
    if (event == TovuEventLoopEventOut) {
        return tovu_message_queue_get_space(q) > 0U;
    }
    tovu_crash(NULL);
}

const TovuEventLoopContract tovu_message_queue_event_loop_contract = {
    .get_link = message_queue_get_link,
    .get_level = message_queue_get_level,
};
