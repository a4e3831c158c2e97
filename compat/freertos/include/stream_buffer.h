/*
 * Stream buffers: a byte stream from one writer to one reader, with a trigger level (the number
 * of bytes that must be in the buffer before a blocked reader is woken). The storage area holds
 * one byte more than the buffer can carry.
 */
#ifndef STREAM_BUFFER_H
#define STREAM_BUFFER_H

#ifndef INC_FREERTOS_H
#error "include FreeRTOS.h before stream_buffer.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct StreamBufferDef_t;
typedef struct StreamBufferDef_t* StreamBufferHandle_t;

/* Runs in place of the built-in wake-up when a send or a receive completes. xIsInsideISR tells it
   which kernel calls are allowed, and the woken pointer is of use only in the interrupt case. */
typedef void (*StreamBufferCallbackFunction_t)(StreamBufferHandle_t xStreamBuffer,
                                               BaseType_t xIsInsideISR,
                                               BaseType_t* const pxHigherPriorityTaskWoken);

#if (configSUPPORT_STATIC_ALLOCATION == 1)
/* The spare storage byte keeps a full ring distinct from an empty one, since equal read and write
   positions mean empty. The trigger level must not exceed the buffer size, and 0 is treated as 1. */
StreamBufferHandle_t xStreamBufferGenericCreateStatic(
    size_t xBufferSizeBytes, size_t xTriggerLevelBytes, BaseType_t xIsMessageBuffer,
    uint8_t* const pucStreamBufferStorageArea, StaticStreamBuffer_t* const pxStaticStreamBuffer,
    StreamBufferCallbackFunction_t pxSendCompletedCallback,
    StreamBufferCallbackFunction_t pxReceiveCompletedCallback);
/* Null callbacks select the built-in behaviour, which wakes the waiting task with a notification. */
#define xStreamBufferCreateStatic(xBufferSizeBytes, xTriggerLevelBytes, pucStreamBufferStorageArea, \
                                  pxStaticStreamBuffer)                                            \
    xStreamBufferGenericCreateStatic((xBufferSizeBytes), (xTriggerLevelBytes), pdFALSE,            \
                                     (pucStreamBufferStorageArea), (pxStaticStreamBuffer), NULL,   \
                                     NULL)
#endif

/* Returns the number of bytes written, which can be less than asked when the wait runs out.
   Several writers must serialise their calls, as the buffer assumes a single one. */
size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                         size_t xDataLengthBytes, TickType_t xTicksToWait);
size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                                size_t xDataLengthBytes, BaseType_t* const pxHigherPriorityTaskWoken);
/* Blocks only while the buffer is empty. With a trigger level of 10 a blocked reader is woken at
   the tenth byte; if time runs out with 4 bytes present, it returns those 4. */
size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                            size_t xBufferLengthBytes, TickType_t xTicksToWait);
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                                   size_t xBufferLengthBytes,
                                   BaseType_t* const pxHigherPriorityTaskWoken);
void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer);
/* Fails when a task is blocked on the buffer, since that task would be left waiting on state that
   has been wiped. */
BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer);
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer);
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer);
/* Returns pdFALSE and changes nothing when the level is larger than the buffer, because such a
   level could never be reached. */
BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel);
/* For custom completion schemes: wakes a reader blocked on the buffer and returns pdTRUE only if
   there was one. */
BaseType_t xStreamBufferSendCompletedFromISR(StreamBufferHandle_t xStreamBuffer,
                                             BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xStreamBufferReceiveCompletedFromISR(StreamBufferHandle_t xStreamBuffer,
                                                BaseType_t* pxHigherPriorityTaskWoken);

#ifdef __cplusplus
}
#endif

#endif /* STREAM_BUFFER_H */
