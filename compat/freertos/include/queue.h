/*
 * Queues of fixed-size items, copied in and out by value; also the base of semaphores and
 * mutexes (semphr.h).
 */
#ifndef QUEUE_H
#define QUEUE_H

#ifndef INC_FREERTOS_H
#error "include FreeRTOS.h before queue.h"
#endif

#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Left incomplete on purpose: application code can hold and pass a handle but cannot reach into
   the control block. */
struct QueueDefinition;
typedef struct QueueDefinition* QueueHandle_t;

#define queueSEND_TO_BACK ((BaseType_t)0)
#define queueSEND_TO_FRONT ((BaseType_t)1)
/* Replaces the stored item when the queue is full, which makes sense only for a queue of length 1. */
#define queueOVERWRITE ((BaseType_t)2)

/* Shares the value 0 with the set type, so the type byte alone cannot tell a plain queue from a
   queue set. */
#define queueQUEUE_TYPE_BASE ((uint8_t)0U)
#define queueQUEUE_TYPE_SET ((uint8_t)0U)
#define queueQUEUE_TYPE_MUTEX ((uint8_t)1U)
#define queueQUEUE_TYPE_COUNTING_SEMAPHORE ((uint8_t)2U)
#define queueQUEUE_TYPE_BINARY_SEMAPHORE ((uint8_t)3U)
#define queueQUEUE_TYPE_RECURSIVE_MUTEX ((uint8_t)4U)

#if (configSUPPORT_STATIC_ALLOCATION == 1)
/* The storage must hold length times item size bytes: 10 items of 12 bytes need 120. It is null
   when the item size is 0, as for semaphores. Storage and control block must both outlive the
   queue. */
QueueHandle_t xQueueGenericCreateStatic(const UBaseType_t uxQueueLength,
                                        const UBaseType_t uxItemSize, uint8_t* pucQueueStorage,
                                        StaticQueue_t* pxStaticQueue, const uint8_t ucQueueType);
#define xQueueCreateStatic(uxQueueLength, uxItemSize, pucQueueStorage, pxQueueBuffer)              \
    xQueueGenericCreateStatic((uxQueueLength), (uxItemSize), (pucQueueStorage), (pxQueueBuffer),   \
                              (queueQUEUE_TYPE_BASE))
/* The type argument selects a plain or a recursive mutex. Unlike a binary semaphore, a new mutex
   is available at once. */
QueueHandle_t xQueueCreateMutexStatic(const uint8_t ucQueueType, StaticQueue_t* pxStaticQueue);
/* The maximum count acts as the queue length and the initial count as the number of items already
   in it, so the initial count must not exceed the maximum. */
QueueHandle_t xQueueCreateCountingSemaphoreStatic(const UBaseType_t uxMaxCount,
                                                  const UBaseType_t uxInitialCount,
                                                  StaticQueue_t* pxStaticQueue);
#endif

/* The item is copied before the call returns, so the caller may reuse its variable. A full queue
   blocks the caller for up to xTicksToWait, and 0 returns at once with errQUEUE_FULL. */
BaseType_t xQueueGenericSend(QueueHandle_t xQueue, const void* const pvItemToQueue,
                             TickType_t xTicksToWait, const BaseType_t xCopyPosition);
#define xQueueSendToFront(xQueue, pvItemToQueue, xTicksToWait)                                     \
    xQueueGenericSend((xQueue), (pvItemToQueue), (xTicksToWait), queueSEND_TO_FRONT)
#define xQueueSendToBack(xQueue, pvItemToQueue, xTicksToWait)                                      \
    xQueueGenericSend((xQueue), (pvItemToQueue), (xTicksToWait), queueSEND_TO_BACK)
#define xQueueSend(xQueue, pvItemToQueue, xTicksToWait)                                            \
    xQueueGenericSend((xQueue), (pvItemToQueue), (xTicksToWait), queueSEND_TO_BACK)
/* The wait is fixed at 0 because overwriting a length-1 queue never has to wait for space. */
#define xQueueOverwrite(xQueue, pvItemToQueue)                                                     \
    xQueueGenericSend((xQueue), (pvItemToQueue), 0, queueOVERWRITE)

/* Copies the oldest item out and removes it, which may unblock a waiting sender. The buffer must
   have room for one whole item. */
BaseType_t xQueueReceive(QueueHandle_t xQueue, void* const pvBuffer, TickType_t xTicksToWait);
/* Copies like a receive but leaves the item at the front, so the next reader gets it again. */
BaseType_t xQueuePeek(QueueHandle_t xQueue, void* const pvBuffer, TickType_t xTicksToWait);
/* Takes no buffer because semaphore items have no bytes. Waiting on a held mutex can raise the
   holder to the caller's priority. */
BaseType_t xQueueSemaphoreTake(QueueHandle_t xQueue, TickType_t xTicksToWait);

/* An interrupt cannot block, so there is no wait time. The woken flag is only ever set to pdTRUE,
   so the caller must initialise it to pdFALSE and hand it to portYIELD_FROM_ISR at the end. */
BaseType_t xQueueGenericSendFromISR(QueueHandle_t xQueue, const void* const pvItemToQueue,
                                    BaseType_t* const pxHigherPriorityTaskWoken,
                                    const BaseType_t xCopyPosition);
#define xQueueSendToFrontFromISR(xQueue, pvItemToQueue, pxHigherPriorityTaskWoken)                 \
    xQueueGenericSendFromISR((xQueue), (pvItemToQueue), (pxHigherPriorityTaskWoken),               \
                             queueSEND_TO_FRONT)
#define xQueueSendToBackFromISR(xQueue, pvItemToQueue, pxHigherPriorityTaskWoken)                  \
    xQueueGenericSendFromISR((xQueue), (pvItemToQueue), (pxHigherPriorityTaskWoken),               \
                             queueSEND_TO_BACK)
#define xQueueSendFromISR(xQueue, pvItemToQueue, pxHigherPriorityTaskWoken)                        \
    xQueueGenericSendFromISR((xQueue), (pvItemToQueue), (pxHigherPriorityTaskWoken),               \
                             queueSEND_TO_BACK)
#define xQueueOverwriteFromISR(xQueue, pvItemToQueue, pxHigherPriorityTaskWoken)                   \
    xQueueGenericSendFromISR((xQueue), (pvItemToQueue), (pxHigherPriorityTaskWoken), queueOVERWRITE)
/* For binary and counting semaphores only: a mutex belongs to a task, and an interrupt has no task
   identity or priority to inherit. */
BaseType_t xQueueGiveFromISR(QueueHandle_t xQueue, BaseType_t* const pxHigherPriorityTaskWoken);
BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* const pvBuffer,
                                BaseType_t* const pxHigherPriorityTaskWoken);
/* Needs no woken flag: a peek frees no space, so it cannot unblock a sender. */
BaseType_t xQueuePeekFromISR(QueueHandle_t xQueue, void* const pvBuffer);

UBaseType_t uxQueueMessagesWaiting(const QueueHandle_t xQueue);
UBaseType_t uxQueueMessagesWaitingFromISR(const QueueHandle_t xQueue);
/* Length minus items waiting: a queue of 8 holding 3 reports 5. Another task or an interrupt can
   change the figure straight after the call. */
UBaseType_t uxQueueSpacesAvailable(const QueueHandle_t xQueue);
BaseType_t xQueueIsQueueEmptyFromISR(const QueueHandle_t xQueue);
BaseType_t xQueueIsQueueFullFromISR(const QueueHandle_t xQueue);
UBaseType_t uxQueueGetQueueItemSize(QueueHandle_t xQueue);
UBaseType_t uxQueueGetQueueLength(QueueHandle_t xQueue);
uint8_t ucQueueGetQueueType(QueueHandle_t xQueue);

BaseType_t xQueueGenericReset(QueueHandle_t xQueue, BaseType_t xNewQueue);
/* pdFALSE marks the reset of a queue already in use: its items are dropped and a waiting sender
   can proceed, while waiting readers stay blocked because the queue is empty. */
#define xQueueReset(xQueue) xQueueGenericReset((xQueue), pdFALSE)
void vQueueDelete(QueueHandle_t xQueue);

/* Null when nobody holds the mutex. The answer is reliable for asking whether the caller itself is
   the holder; another holder may change right after the call. */
TaskHandle_t xQueueGetMutexHolder(QueueHandle_t xSemaphore);
TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t xSemaphore);
/* The holder can take it again without blocking, and each successful take needs its own give:
   after three takes the mutex becomes free at the third give. */
BaseType_t xQueueTakeMutexRecursive(QueueHandle_t xMutex, TickType_t xTicksToWait);
BaseType_t xQueueGiveMutexRecursive(QueueHandle_t xMutex);

#ifdef __cplusplus
}
#endif

#endif /* QUEUE_H */
