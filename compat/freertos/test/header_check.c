/* Compiles every kernel header as firmware C code and uses a few of the macros. */
#include "FreeRTOS.h"
#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

void freertos_header_check_c(void);

void freertos_header_check_c(void) {
    static StaticSemaphore_t mutex_block;
    SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&mutex_block);
    if (xSemaphoreTake(mutex, pdMS_TO_TICKS(10)) == pdTRUE) {
        (void)xSemaphoreGive(mutex);
    }
    UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
    taskEXIT_CRITICAL_FROM_ISR(mask);
    BaseType_t woken = pdFALSE;
    vTaskNotifyGiveIndexedFromISR(xTaskGetCurrentTaskHandle(), 1, &woken);
    portYIELD_FROM_ISR(woken);
    (void)ulTaskNotifyTakeIndexed(1, pdTRUE, portMAX_DELAY);
}
