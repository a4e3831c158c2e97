/*
 * Binary and counting semaphores, mutexes and recursive mutexes (with priority inheritance),
 * all built on queues of zero-size items.
 */
#ifndef SEMAPHORE_H
#define SEMAPHORE_H

#ifndef INC_FREERTOS_H
#error "include FreeRTOS.h before semphr.h"
#endif

#include "queue.h"

/* The same type as a queue handle, so the compiler does not notice when one is passed for the
   other. */
typedef QueueHandle_t SemaphoreHandle_t;

#define semBINARY_SEMAPHORE_QUEUE_LENGTH ((uint8_t)1U)
/* With items of zero bytes nothing is copied and no storage is needed; the number of items in the
   queue is the whole state. */
#define semSEMAPHORE_QUEUE_ITEM_LENGTH ((uint8_t)0U)
/* A give never waits: if the count is already at its maximum the call fails at once. */
#define semGIVE_BLOCK_TIME ((TickType_t)0U)

#if (configSUPPORT_STATIC_ALLOCATION == 1)
/* A binary semaphore starts empty: it must be given before the first take succeeds. */
#define xSemaphoreCreateBinaryStatic(pxStaticSemaphore)                                            \
    xQueueGenericCreateStatic((UBaseType_t)1, semSEMAPHORE_QUEUE_ITEM_LENGTH, NULL,                \
                              (pxStaticSemaphore), queueQUEUE_TYPE_BINARY_SEMAPHORE)
/* With a maximum of 5 and an initial count of 2, two takes succeed before a third has to wait for
   a give. */
#define xSemaphoreCreateCountingStatic(uxMaxCount, uxInitialCount, pxSemaphoreBuffer)              \
    xQueueCreateCountingSemaphoreStatic((uxMaxCount), (uxInitialCount), (pxSemaphoreBuffer))
#define xSemaphoreCreateMutexStatic(pxMutexBuffer)                                                 \
    xQueueCreateMutexStatic(queueQUEUE_TYPE_MUTEX, (pxMutexBuffer))
/* Must be used with the recursive take and give below; the plain forms do not keep the nesting
   count. */
#define xSemaphoreCreateRecursiveMutexStatic(pxStaticSemaphore)                                    \
    xQueueCreateMutexStatic(queueQUEUE_TYPE_RECURSIVE_MUTEX, (pxStaticSemaphore))
#endif

#define xSemaphoreTake(xSemaphore, xBlockTime) xQueueSemaphoreTake((xSemaphore), (xBlockTime))
#define xSemaphoreTakeRecursive(xMutex, xBlockTime) xQueueTakeMutexRecursive((xMutex), (xBlockTime))
/* Sends an item without data, hence the null pointer. For a mutex this must come from the task
   that took it, because the give also ends any inherited priority. */
#define xSemaphoreGive(xSemaphore)                                                                 \
    xQueueGenericSend((QueueHandle_t)(xSemaphore), NULL, semGIVE_BLOCK_TIME, queueSEND_TO_BACK)
#define xSemaphoreGiveRecursive(xMutex) xQueueGiveMutexRecursive((xMutex))
#define xSemaphoreGiveFromISR(xSemaphore, pxHigherPriorityTaskWoken)                               \
    xQueueGiveFromISR((QueueHandle_t)(xSemaphore), (pxHigherPriorityTaskWoken))
/* Not for mutexes, which an interrupt cannot own. The null buffer is fine because there are no
   bytes to copy. */
#define xSemaphoreTakeFromISR(xSemaphore, pxHigherPriorityTaskWoken)                               \
    xQueueReceiveFromISR((QueueHandle_t)(xSemaphore), NULL, (pxHigherPriorityTaskWoken))
#define vSemaphoreDelete(xSemaphore) vQueueDelete((QueueHandle_t)(xSemaphore))
#define xSemaphoreGetMutexHolder(xSemaphore) xQueueGetMutexHolder((xSemaphore))
#define xSemaphoreGetMutexHolderFromISR(xSemaphore) xQueueGetMutexHolderFromISR((xSemaphore))
/* The count is the number of queued items, so a free mutex or a given binary semaphore reads 1 and
   a taken one 0. */
#define uxSemaphoreGetCount(xSemaphore) uxQueueMessagesWaiting((QueueHandle_t)(xSemaphore))
#define uxSemaphoreGetCountFromISR(xSemaphore)                                                     \
    uxQueueMessagesWaitingFromISR((QueueHandle_t)(xSemaphore))

#endif /* SEMAPHORE_H */
