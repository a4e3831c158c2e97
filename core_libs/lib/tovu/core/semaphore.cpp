/*
 * Builds counting and binary semaphores on static FreeRTOS objects and reports each successful
 * take or give to an event loop link. Acquire and release work in threads and in interrupts, each
 * context with its own kernel calls, but an interrupt may not wait. The contract at the end lets
 * an event loop find the link and test whether a token can be taken or given back.
 */
#include "tovu/core/semaphore.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

#include <FreeRTOS.h>
#include <semphr.h>

#include <stdlib.h>

struct TovuSemaphore {
    StaticSemaphore_t container;
    TovuEventLoopLink link;
};

// Valid because the kernel uses the address of the static container as the handle, which alloc
// verifies.
static SemaphoreHandle_t handle(TovuSemaphore* s) {
    return (SemaphoreHandle_t)&s->container;
}

TovuSemaphore* tovu_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    tovu_check(max_count > 0U && initial_count <= max_count);
    // Relies on the heap's zero fill for an empty link.
    TovuSemaphore* s = (TovuSemaphore*)malloc(sizeof(TovuSemaphore));
    SemaphoreHandle_t h;
    if (max_count == 1U) {
        h = xSemaphoreCreateBinaryStatic(&s->container);
        tovu_check(h == handle(s));
        // The kernel creates a binary semaphore empty, so an initial count of 1 needs a give. The
        // counting form takes its initial count as an argument.
        if (initial_count == 1U) {
            xSemaphoreGive(h);
        }
    } else {
        h = xSemaphoreCreateCountingStatic(max_count, initial_count, &s->container);
        tovu_check(h == handle(s));
    }
    return s;
}

void tovu_semaphore_free(TovuSemaphore* s) {
    tovu_check(s);
    tovu_check(!tovu_kernel_is_irq_or_masked());
    // Nothing may still be subscribed through the link when its memory goes away.
    tovu_check(s->link.item_in == NULL && s->link.item_out == NULL);
    vSemaphoreDelete(handle(s));
    free(s);
}

TovuStatus tovu_semaphore_acquire(TovuSemaphore* s, uint32_t timeout) {
    tovu_check(s);
    if (tovu_kernel_is_irq_or_masked()) {
        // Only a poll is possible in an interrupt; a nonzero timeout is rejected without taking a
        // token.
        if (timeout != 0U) {
            return TovuStatusErrorParameter;
        }
        BaseType_t yield = pdFALSE;
        if (xSemaphoreTakeFromISR(handle(s), &yield) != pdPASS) {
            return TovuStatusErrorResource;
        }
        tovu_event_loop_link_notify(&s->link, TovuEventLoopEventOut);
        // Requests the switch to a thread that the take made ready, once the link has been
        // notified.
        portYIELD_FROM_ISR(yield);
        return TovuStatusOk;
    }
    if (xSemaphoreTake(handle(s), timeout) != pdPASS) {
        // With no token left, timeout 0 reports a resource error and a longer wait reports a
        // timeout.
        return timeout != 0U ? TovuStatusErrorTimeout : TovuStatusErrorResource;
    }
    tovu_event_loop_link_notify(&s->link, TovuEventLoopEventOut);
    return TovuStatusOk;
}

TovuStatus tovu_semaphore_release(TovuSemaphore* s) {
    tovu_check(s);
    if (tovu_kernel_is_irq_or_masked()) {
        BaseType_t yield = pdFALSE;
        // The give fails when the count is already at its maximum; the link then hears nothing, as
        // no token was added.
        if (xSemaphoreGiveFromISR(handle(s), &yield) != pdTRUE) {
            return TovuStatusErrorResource;
        }
        tovu_event_loop_link_notify(&s->link, TovuEventLoopEventIn);
        portYIELD_FROM_ISR(yield);
        return TovuStatusOk;
    }
    if (xSemaphoreGive(handle(s)) != pdPASS) {
        return TovuStatusErrorResource;
    }
    tovu_event_loop_link_notify(&s->link, TovuEventLoopEventIn);
    return TovuStatusOk;
}

uint32_t tovu_semaphore_get_count(TovuSemaphore* s) {
    tovu_check(s);
    if (tovu_kernel_is_irq_or_masked()) {
        return (uint32_t)uxSemaphoreGetCountFromISR(handle(s));
    }
    return (uint32_t)uxSemaphoreGetCount(handle(s));
}

uint32_t tovu_semaphore_get_space(TovuSemaphore* s) {
    tovu_check(s);
    if (tovu_kernel_is_irq_or_masked()) {
        // A semaphore is a queue without message bytes, so its space is the maximum count less the
        // current one: 5 with 2 available gives 3. Masking keeps the two reads from straddling a
        // change.
        uint32_t mask = taskENTER_CRITICAL_FROM_ISR();
        uint32_t space = (uint32_t)(uxQueueGetQueueLength((QueueHandle_t)handle(s)) -
                                    uxQueueMessagesWaitingFromISR((QueueHandle_t)handle(s)));
        taskEXIT_CRITICAL_FROM_ISR(mask);
        return space;
    }
    return (uint32_t)uxQueueSpacesAvailable((QueueHandle_t)handle(s));
}

static TovuEventLoopLink* semaphore_get_link(void* object) {
    tovu_assert(object);
    return &((TovuSemaphore*)object)->link;
}

// In asks for a token to take, Out for room to release one. At count 0 only Out holds, at the
// maximum only In, and in between both do.
static bool semaphore_get_level(void* object, TovuEventLoopEvent event) {
    tovu_assert(object);
    TovuSemaphore* s = (TovuSemaphore*)object;
    if (event == TovuEventLoopEventIn) {
        return tovu_semaphore_get_count(s) > 0U;
    }
    if (event == TovuEventLoopEventOut) {
        return tovu_semaphore_get_space(s) > 0U;
    }
    tovu_crash(NULL);
}

const TovuEventLoopContract tovu_semaphore_event_loop_contract = {
    .get_link = semaphore_get_link,
    .get_level = semaphore_get_level,
};
