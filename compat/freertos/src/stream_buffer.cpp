// Stream buffers: a ring of bytes between one writer and one reader. A blocked reader waits on
// its task notification (slot 0) and is notified when a write brings the fill to the trigger
// level; a blocked writer waits the same way for a read to make room. The ring keeps one byte
// spare, so a storage area of N bytes carries N - 1.

#include "FreeRTOS.h"
#include "stream_buffer.h"
#include "task.h"

#include "kernel.hpp"

#include <cstring>
#include <new>

using namespace freertos;

// Carries a byte stream through a ring whose two indexes are the only record of its fill: the
// writer moves write_at, the reader moves read_at, and equal indexes mean empty. Task calls copy
// bytes outside critical sections, which relies on there being one writer and one reader. A side
// that must wait stores its handle in blocked_reader or blocked_writer and sleeps on its
// notification; the other side notifies that task and clears the field. The interrupt forms do the
// whole step under the mask and never wait.
struct StreamBufferDef_t {
    // Both indexes stay in the range 0 to area_bytes - 1.
    size_t read_at; // next byte to read
    size_t write_at; // next byte to write
    size_t area_bytes;        // size of the storage area
    // The fill at which a waiting reader is woken, at least 1.
    size_t trigger_bytes;
    // Null unless a task has registered to wait. Cleared by whoever notifies the task, or by the
    // task itself after its wait.
    TaskHandle_t blocked_reader;
    TaskHandle_t blocked_writer;
    uint8_t* area;
    uint8_t flag_bits;
    UBaseType_t note_index;
    StreamBufferCallbackFunction_t on_sent;
    StreamBufferCallbackFunction_t on_received;
};
typedef StreamBufferDef_t StreamBuffer_t;

// The control block is constructed inside the caller's StaticStreamBuffer_t and has to fit there.
static_assert(sizeof(StreamBuffer_t) <= sizeof(StaticStreamBuffer_t),
              "StaticStreamBuffer_t is too small for a stream buffer");

namespace {

constexpr uint8_t kStaticBuffer = 2;
// The device's size_t: a buffer must be larger than a message length, even when it carries a
// stream, so that the same sizes are accepted here and on the chip.
constexpr size_t kBytesToStoreMessageLength = 4;

// Adding the area first keeps the unsigned subtraction from going below zero. With an area of 10,
// write_at 2 and read_at 7 give 10 + 2 - 7 = 5; write_at 7 and read_at 2 give 15, which is reduced
// to 5.
size_t bytes_in_buffer(const StreamBuffer_t* sb) {
    size_t count = sb->area_bytes + sb->write_at;
    count -= sb->read_at;
    if (count >= sb->area_bytes) {
        count -= sb->area_bytes;
    }
    return count;
}

// The 1 taken off is the spare byte that tells full from empty. With an area of 10, read_at 7 and
// write_at 2 give 17 - 2 - 1 = 14, reduced to 4, which with the 5 bytes held makes 9. An empty
// ring gives 9 as well.
size_t spaces_available(const StreamBuffer_t* sb) {
    size_t space = sb->area_bytes + sb->read_at;
    space -= sb->write_at;
    space -= 1;
    if (space >= sb->area_bytes) {
        space -= sb->area_bytes;
    }
    return space;
}

// Copies in up to two pieces. With an area of 10, write_at 8 and count 5, two bytes go to the end
// and three to the start, and the index becomes 13 - 10 = 3. The caller must have limited count to
// the free space, or unread bytes are overwritten.
size_t write_bytes(StreamBuffer_t* sb, const uint8_t* data, size_t count) {
    size_t first = sb->area_bytes - sb->write_at;
    if (first > count) {
        first = count;
    }
    std::memcpy(sb->area + sb->write_at, data, first);
    if (count > first) {
        std::memcpy(sb->area, data + first, count - first);
    }
    size_t head = sb->write_at + count;
    if (head >= sb->area_bytes) {
        head -= sb->area_bytes;
    }
    // Moved after the copy, because the reader judges by this index how many bytes it may take.
    sb->write_at = head;
    return count;
}

// Mirrors write_bytes(); count must not exceed the bytes held.
size_t read_bytes(StreamBuffer_t* sb, uint8_t* data, size_t count) {
    size_t first = sb->area_bytes - sb->read_at;
    if (first > count) {
        first = count;
    }
    std::memcpy(data, sb->area + sb->read_at, first);
    if (count > first) {
        std::memcpy(data + first, sb->area, count - first);
    }
    size_t tail = sb->read_at + count;
    if (tail >= sb->area_bytes) {
        tail -= sb->area_bytes;
    }
    // Moved last: from here on the writer may reuse the space that was just read.
    sb->read_at = tail;
    return count;
}

// Wakes the waiting reader, if any; the caller has already checked the trigger level. The critical
// section keeps an interrupt from notifying the reader and clearing the field between the test and
// the notification.
void send_completed(StreamBuffer_t* sb) {
    taskENTER_CRITICAL();
    if (sb->blocked_reader != nullptr) {
        (void)xTaskNotifyIndexed(sb->blocked_reader, sb->note_index, 0, eNoAction);
        sb->blocked_reader = nullptr;
    }
    taskEXIT_CRITICAL();
}

// Wakes a waiting writer after any read, however small; the writer itself checks whether there is
// now enough room.
void receive_completed(StreamBuffer_t* sb) {
    taskENTER_CRITICAL();
    if (sb->blocked_writer != nullptr) {
        (void)xTaskNotifyIndexed(sb->blocked_writer, sb->note_index, 0, eNoAction);
        sb->blocked_writer = nullptr;
    }
    taskEXIT_CRITICAL();
}

} // namespace

StreamBufferHandle_t xStreamBufferGenericCreateStatic(
    size_t xBufferSizeBytes, size_t trigger_bytes, BaseType_t xIsMessageBuffer,
    uint8_t* const pucStreamBufferStorageArea, StaticStreamBuffer_t* const pxStaticStreamBuffer,
    StreamBufferCallbackFunction_t on_sent,
    StreamBufferCallbackFunction_t on_received) {
    api_point();
    configASSERT(pucStreamBufferStorageArea != nullptr);
    configASSERT(pxStaticStreamBuffer != nullptr);
    configASSERT(trigger_bytes <= xBufferSizeBytes);
    configASSERT(xBufferSizeBytes > kBytesToStoreMessageLength);
    configASSERT(xIsMessageBuffer == pdFALSE); // only byte streams are offered
    if (pucStreamBufferStorageArea == nullptr || pxStaticStreamBuffer == nullptr) {
        return nullptr;
    }
    if (trigger_bytes == 0) {
        trigger_bytes = 1; // a reader is never woken by an empty buffer
    }
    // Value-initialisation sets both indexes to 0, so the ring starts empty, and leaves no task
    // registered as waiting.
    StreamBuffer_t* sb = new (pxStaticStreamBuffer) StreamBuffer_t{};
    sb->area = pucStreamBufferStorageArea;
    sb->area_bytes = xBufferSizeBytes;
    sb->trigger_bytes = trigger_bytes;
    sb->flag_bits = kStaticBuffer;
    sb->note_index = tskDEFAULT_INDEX_TO_NOTIFY;
    sb->on_sent = on_sent;
    sb->on_received = on_received;
    return sb;
}

// Only checks the handle: the control block and the byte area were both supplied by the caller at
// creation.
void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer) {
    api_point();
    configASSERT(xStreamBuffer != nullptr);
}

// Empties the ring by moving both indexes to 0 and keeps the trigger level. It answers pdFAIL when
// a task is waiting; the critical section stops one from registering between that test and the
// change.
BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer) {
    api_point();
    StreamBuffer_t* sb = xStreamBuffer;
    configASSERT(sb != nullptr);
    BaseType_t result = pdFAIL;
    taskENTER_CRITICAL();
    // Only while nobody waits on it.
    if (sb->blocked_reader == nullptr && sb->blocked_writer == nullptr) {
        sb->write_at = 0;
        sb->read_at = 0;
        result = pdPASS;
    }
    taskEXIT_CRITICAL();
    return result;
}

BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel) {
    api_point(); // polling a buffer lets interrupts in
    StreamBuffer_t* sb = xStreamBuffer;
    configASSERT(sb != nullptr);
    if (xTriggerLevel == 0) {
        xTriggerLevel = 1;
    }
    // A ring of area_bytes holds at most area_bytes - 1, so a higher level could never be reached.
    // A reader that is already waiting is not woken here; the new level counts from the next
    // write.
    if (xTriggerLevel < sb->area_bytes) {
        sb->trigger_bytes = xTriggerLevel;
        return pdPASS;
    }
    return pdFALSE;
}

// A snapshot taken without a lock. For the writer it is a lower bound, since reads can only add
// room until it writes again.
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer) {
    api_point(); // polling a buffer lets interrupts in
    configASSERT(xStreamBuffer != nullptr);
    return spaces_available(xStreamBuffer);
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer) {
    api_point(); // polling a buffer lets interrupts in
    configASSERT(xStreamBuffer != nullptr);
    return bytes_in_buffer(xStreamBuffer);
}

BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer) {
    api_point(); // polling a buffer lets interrupts in
    configASSERT(xStreamBuffer != nullptr);
    // Full means area_bytes - 1 bytes held.
    return spaces_available(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer) {
    api_point(); // polling a buffer lets interrupts in
    configASSERT(xStreamBuffer != nullptr);
    return xStreamBuffer->write_at == xStreamBuffer->read_at ? pdTRUE : pdFALSE;
}

// Waits until the whole request fits, or until the time is up, and then writes what there is room
// for; the result can be less than asked. With an area of 10 and 20 bytes to send, required is 9:
// the call waits for an empty ring, writes 9 and returns 9.
size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                         size_t xDataLengthBytes, TickType_t xTicksToWait) {
    api_point();
    StreamBuffer_t* sb = xStreamBuffer;
    configASSERT(sb != nullptr);
    configASSERT(pvTxData != nullptr);
    // What fits is written; a stream never needs more room than the buffer has.
    size_t required = xDataLengthBytes;
    if (required > sb->area_bytes - 1) {
        required = sb->area_bytes - 1;
    }
    size_t space = 0;
    if (xTicksToWait != 0) {
        TimeOut_t timeout;
        vTaskSetTimeOutState(&timeout);
        do {
            // The room check and the registration share one critical section. A read between them
            // would find no writer to notify, and the wake-up would be lost. A read after it
            // leaves the notification pending, so the wait ends at once.
            taskENTER_CRITICAL();
            space = spaces_available(sb);
            if (space >= required) {
                taskEXIT_CRITICAL();
                break;
            }
            (void)xTaskNotifyStateClearIndexed(nullptr, sb->note_index);
            configASSERT(sb->blocked_writer == nullptr); // one writer at a time
            sb->blocked_writer = xTaskGetCurrentTaskHandle();
            taskEXIT_CRITICAL();
            (void)xTaskNotifyWaitIndexed(sb->note_index, 0, 0, nullptr, xTicksToWait);
            // Covers a wait that ended by timeout, where no reader has cleared the field.
            sb->blocked_writer = nullptr;
        } while (xTaskCheckForTimeOut(&timeout, &xTicksToWait) == pdFALSE);
    }
    // Reached with 0 when the call does not wait, or when the last check saw no room; a read may
    // have freed some since then. A smaller non-zero value is still valid, because only this
    // writer uses up room.
    if (space == 0) {
        space = spaces_available(sb);
    }
    size_t written = xDataLengthBytes < space ? xDataLengthBytes : space;
    if (written > 0) {
        write_bytes(sb, static_cast<const uint8_t*>(pvTxData), written);
        // The total fill counts, not the size of this write, so several small writes together can
        // wake the reader.
        if (bytes_in_buffer(sb) >= sb->trigger_bytes) {
            send_completed(sb);
        }
    }
    return written;
}

// Waits only if the ring is empty at the start: bytes already there are returned at once, even
// below the trigger level. There is a single wait and no loop, so the result may be 0.
size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                            size_t xBufferLengthBytes, TickType_t xTicksToWait) {
    api_point();
    StreamBuffer_t* sb = xStreamBuffer;
    configASSERT(sb != nullptr);
    configASSERT(pvRxData != nullptr);
    size_t available;
    if (xTicksToWait != 0) {
        // Checking for bytes and registering the reader must not be split, or a write in between
        // would notify nobody.
        taskENTER_CRITICAL();
        available = bytes_in_buffer(sb);
        if (available == 0) {
            (void)xTaskNotifyStateClearIndexed(nullptr, sb->note_index);
            configASSERT(sb->blocked_reader == nullptr); // one reader at a time
            sb->blocked_reader = xTaskGetCurrentTaskHandle();
        }
        taskEXIT_CRITICAL();
        if (available == 0) {
            // Woken once a write reaches the trigger level, or when the time is up; either way
            // whatever has arrived is taken.
            (void)xTaskNotifyWaitIndexed(sb->note_index, 0, 0, nullptr, xTicksToWait);
            sb->blocked_reader = nullptr;
            available = bytes_in_buffer(sb);
        }
    } else {
        available = bytes_in_buffer(sb);
    }
    size_t received = 0;
    if (available > 0) {
        received = read_bytes(sb, static_cast<uint8_t*>(pvRxData),
                              xBufferLengthBytes < available ? xBufferLengthBytes : available);
        // A zero-length request frees no room, so the writer is left waiting.
        if (received > 0) {
            receive_completed(sb);
        }
    }
    return received;
}

// Writes what fits and returns that number, possibly 0. The copy runs with interrupts masked, so
// long writes hold back other interrupts. The woken flag is handed to the notification call, and
// the switch itself is left to the handler.
size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                                size_t xDataLengthBytes, BaseType_t* const pxHigherPriorityTaskWoken) {
    StreamBuffer_t* sb = xStreamBuffer;
    configASSERT(sb != nullptr);
    configASSERT(pvTxData != nullptr);
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    size_t space = spaces_available(sb);
    size_t written = xDataLengthBytes < space ? xDataLengthBytes : space;
    if (written > 0) {
        write_bytes(sb, static_cast<const uint8_t*>(pvTxData), written);
        if (bytes_in_buffer(sb) >= sb->trigger_bytes &&
            sb->blocked_reader != nullptr) {
            (void)xTaskNotifyIndexedFromISR(sb->blocked_reader, sb->note_index, 0,
                                            eNoAction, pxHigherPriorityTaskWoken);
            // Cleared so that later writes do not notify the same wait twice.
            sb->blocked_reader = nullptr;
        }
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return written;
}

// Takes what is there without waiting and then notifies a registered writer, all under one mask.
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                                   size_t xBufferLengthBytes,
                                   BaseType_t* const pxHigherPriorityTaskWoken) {
    StreamBuffer_t* sb = xStreamBuffer;
    configASSERT(sb != nullptr);
    configASSERT(pvRxData != nullptr);
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    size_t available = bytes_in_buffer(sb);
    size_t received = 0;
    if (available > 0) {
        received = read_bytes(sb, static_cast<uint8_t*>(pvRxData),
                              xBufferLengthBytes < available ? xBufferLengthBytes : available);
        if (sb->blocked_writer != nullptr) {
            (void)xTaskNotifyIndexedFromISR(sb->blocked_writer, sb->note_index, 0,
                                            eNoAction, pxHigherPriorityTaskWoken);
            sb->blocked_writer = nullptr;
        }
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return received;
}

// Wakes a waiting reader whatever the fill is, without moving any bytes, so the trigger level
// plays no part. The answer is pdTRUE only if a reader was registered.
BaseType_t xStreamBufferSendCompletedFromISR(StreamBufferHandle_t xStreamBuffer,
                                             BaseType_t* pxHigherPriorityTaskWoken) {
    StreamBuffer_t* sb = xStreamBuffer;
    configASSERT(sb != nullptr);
    BaseType_t result = pdFALSE;
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    if (sb->blocked_reader != nullptr) {
        (void)xTaskNotifyIndexedFromISR(sb->blocked_reader, sb->note_index, 0,
                                        eNoAction, pxHigherPriorityTaskWoken);
        sb->blocked_reader = nullptr;
        result = pdTRUE;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return result;
}

// The same for a waiting writer, which checks the room again when it runs and may go back to
// waiting.
BaseType_t xStreamBufferReceiveCompletedFromISR(StreamBufferHandle_t xStreamBuffer,
                                                BaseType_t* pxHigherPriorityTaskWoken) {
    StreamBuffer_t* sb = xStreamBuffer;
    configASSERT(sb != nullptr);
    BaseType_t result = pdFALSE;
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    if (sb->blocked_writer != nullptr) {
        (void)xTaskNotifyIndexedFromISR(sb->blocked_writer, sb->note_index, 0,
                                        eNoAction, pxHigherPriorityTaskWoken);
        sb->blocked_writer = nullptr;
        result = pdTRUE;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return result;
}
