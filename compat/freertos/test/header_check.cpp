// Compiles every kernel header as firmware C++ code and uses a few of the macros.
#include "FreeRTOS.h"
#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

void freertos_header_check_cpp();

void freertos_header_check_cpp() {
    // The kernel keeps the group's state in this block and the handle refers to it, so the block
    // has static storage.
    static StaticEventGroup_t group_block;
    EventGroupHandle_t group = xEventGroupCreateStatic(&group_block);
    (void)xEventGroupWaitBits(group, 1, pdTRUE, pdFALSE, 0);
    (void)xEventGroupGetBits(group);
    static StaticStreamBuffer_t stream_block;
    // A stream buffer leaves one byte of its storage unused: 17 bytes carry 16, and the trigger
    // level of 4 lies within that.
    static uint8_t storage[17];
    StreamBufferHandle_t stream = xStreamBufferCreateStatic(sizeof storage, 4, storage, &stream_block);
    (void)xStreamBufferSend(stream, "x", 1, 0);
    taskENTER_CRITICAL();
    taskEXIT_CRITICAL();
    uint32_t value = 0;
    (void)xTaskNotifyWaitIndexed(2, 0, ~0u, &value, 0);
    (void)xTaskNotifyIndexed(xTaskGetCurrentTaskHandle(), 2, 1, eSetBits);
}
