/*
 * Puts plain and recursive FreeRTOS mutexes behind one type, with the kind recorded at allocation
 * selecting the kernel calls. Acquire and release return an error status in an interrupt, whereas
 * alloc and free halt there. Each successful take or give also notifies the event loop link.
 */
#include "tovu/core/mutex.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop_link.h"
#include "tovu/core/kernel.h"

#include <FreeRTOS.h>
#include <semphr.h>
#include <task.h>

#include <stdlib.h>

struct TovuMutex {
    StaticSemaphore_t container;
    TovuEventLoopLink link;
    TovuMutexType type;
};

static SemaphoreHandle_t handle(TovuMutex* m) {
    return (SemaphoreHandle_t)&m->container;
}

TovuMutex* tovu_mutex_alloc(TovuMutexType type) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    // The zero-filled block leaves the link without items, the state that free insists on later.
    TovuMutex* m = (TovuMutex*)malloc(sizeof(TovuMutex));
    SemaphoreHandle_t h = NULL;
    if (type == TovuMutexTypeNormal) {
        h = xSemaphoreCreateMutexStatic(&m->container);
    } else if (type == TovuMutexTypeRecursive) {
        h = xSemaphoreCreateRecursiveMutexStatic(&m->container);
    } else {
        tovu_crash(NULL);
    }
    tovu_check(h == handle(m));
    m->type = type;
    return m;
}

void tovu_mutex_free(TovuMutex* m) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    tovu_check(m);
    tovu_check(m->link.item_in == NULL && m->link.item_out == NULL);
    vSemaphoreDelete(handle(m));
    free(m);
}

TovuStatus tovu_mutex_acquire(TovuMutex* m, uint32_t timeout) {
    tovu_check(m);
    if (tovu_kernel_is_irq_or_masked()) {
        return TovuStatusErrorISR;
    }
    // The holder may take a recursive mutex again at once; taking a normal one again makes it wait
    // on itself until the timeout runs out.
    BaseType_t taken = m->type == TovuMutexTypeRecursive
                           ? xSemaphoreTakeRecursive(handle(m), timeout)
                           : xSemaphoreTake(handle(m), timeout);
    if (taken != pdPASS) {
        return timeout != 0U ? TovuStatusErrorTimeout : TovuStatusErrorResource;
    }
    tovu_event_loop_link_notify(&m->link, TovuEventLoopEventOut);
    return TovuStatusOk;
}

TovuStatus tovu_mutex_release(TovuMutex* m) {
    tovu_check(m);
    if (tovu_kernel_is_irq_or_masked()) {
        return TovuStatusErrorISR;
    }
    // Only the holder may give a mutex back; the kernel treats any other give as a fault.
    if (xSemaphoreGetMutexHolder(handle(m)) != xTaskGetCurrentTaskHandle()) {
        return TovuStatusErrorResource;
    }
    // A recursive mutex taken three times becomes available to others only at the third give, yet
    // each of the three gives succeeds and notifies the link.
    BaseType_t given = m->type == TovuMutexTypeRecursive ? xSemaphoreGiveRecursive(handle(m))
                                                         : xSemaphoreGive(handle(m));
    if (given != pdPASS) {
        return TovuStatusErrorResource;
    }
    tovu_event_loop_link_notify(&m->link, TovuEventLoopEventIn);
    return TovuStatusOk;
}

// The owner may change before the caller looks at the result. Comparing it with the calling thread
// is still reliable, since only that thread can take or give back its own hold.
TovuThreadId tovu_mutex_get_owner(TovuMutex* m) {
    tovu_check(m);
    if (tovu_kernel_is_irq_or_masked()) {
        return (TovuThreadId)xSemaphoreGetMutexHolderFromISR(handle(m));
    }
    return (TovuThreadId)xSemaphoreGetMutexHolder(handle(m));
}
