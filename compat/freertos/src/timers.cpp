// Software timers and the timer task. Commands (start, reset, stop, change period, delete, and
// deferred function calls) go through one queue and are processed in the order they were sent;
// active timers wait in a list ordered by expiry. The timer task blocks on the queue until the
// next expiry.

#include "FreeRTOS.h"
#include "queue.h"
#include "task.h"
#include "timers.h"

#include "kernel.hpp"

#include <new>

using namespace freertos;

void freertos_queue_wait_for_message(QueueHandle_t xQueue, TickType_t ticks, bool indefinitely);

struct tmrTimerControl {
    const char* pcTimerName;
    ListItem xTimerListItem; // value: expiry as a 64-bit tick count
    TickType_t xTimerPeriodInTicks;
    void* pvTimerID;
    TimerCallbackFunction_t pxCallbackFunction;
    uint8_t ucStatus;
};
typedef tmrTimerControl Timer_t;

static_assert(sizeof(Timer_t) <= sizeof(StaticTimer_t), "StaticTimer_t is too small for a timer");

namespace {

constexpr uint8_t tmrSTATUS_IS_ACTIVE = 0x01;
constexpr uint8_t tmrSTATUS_IS_STATICALLY_ALLOCATED = 0x02;
constexpr uint8_t tmrSTATUS_IS_AUTORELOAD = 0x04;

struct TimerParameter {
    TickType_t xMessageValue;
    Timer_t* pxTimer;
};

struct CallbackParameters {
    PendedFunction_t pxCallbackFunction;
    void* pvParameter1;
    uint32_t ulParameter2;
};

struct DaemonTaskMessage {
    BaseType_t xMessageID;
    union {
        TimerParameter xTimerParameters;
        CallbackParameters xCallbackParameters;
    } u;
};

List xActiveTimerList;
QueueHandle_t xTimerQueue = nullptr;
TaskHandle_t xTimerTaskHandle = nullptr;
StaticQueue_t xStaticTimerQueue;
uint8_t ucStaticTimerQueueStorage[configTIMER_QUEUE_LENGTH * sizeof(DaemonTaskMessage)];

void check_for_valid_list_and_queue() {
    taskENTER_CRITICAL();
    if (xTimerQueue == nullptr) {
        list_init(&xActiveTimerList);
        xTimerQueue = xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(DaemonTaskMessage),
                                         ucStaticTimerQueueStorage, &xStaticTimerQueue);
    }
    taskEXIT_CRITICAL();
}

// Puts the timer in the active list to expire at `next`; pdTRUE instead when that moment has
// already passed (the command waited in the queue for a whole period or longer).
bool insert_in_active_list(Timer_t* timer, uint64_t next, uint64_t now) {
    timer->xTimerListItem.value = next;
    timer->xTimerListItem.owner = timer;
    if (next <= now) {
        return true;
    }
    list_insert(&xActiveTimerList, &timer->xTimerListItem);
    return false;
}

// An auto-reload timer expired at `expired`: re-arms it one period later, calling back for every
// period that has already passed as well.
void reload_timer(Timer_t* timer, uint64_t expired, uint64_t now) {
    while (insert_in_active_list(timer, expired + timer->xTimerPeriodInTicks, now)) {
        expired += timer->xTimerPeriodInTicks;
        timer->pxCallbackFunction(timer);
    }
}

void process_expired_timer(uint64_t expired, uint64_t now) {
    Timer_t* timer = static_cast<Timer_t*>(list_head_owner(&xActiveTimerList));
    list_remove(&timer->xTimerListItem);
    if (timer->ucStatus & tmrSTATUS_IS_AUTORELOAD) {
        reload_timer(timer, expired, now);
    } else {
        timer->ucStatus &= uint8_t(~tmrSTATUS_IS_ACTIVE);
    }
    timer->pxCallbackFunction(timer);
}

void process_timer_or_block() {
    taskENTER_CRITICAL();
    uint64_t now = tick_count64();
    bool empty = list_empty(&xActiveTimerList);
    uint64_t next = empty ? 0 : list_head_value(&xActiveTimerList);
    if (!empty && next <= now) {
        taskEXIT_CRITICAL();
        process_expired_timer(next, now);
        return;
    }
    uint64_t wait = empty ? 0 : next - now;
    if (wait >= portMAX_DELAY) {
        wait = portMAX_DELAY - 1;
    }
    freertos_queue_wait_for_message(xTimerQueue, TickType_t(wait), empty);
    taskEXIT_CRITICAL(); // the task blocks here when the queue was empty
}

void process_received_commands() {
    DaemonTaskMessage message;
    while (xQueueReceive(xTimerQueue, &message, 0) != pdFAIL) {
        if (message.xMessageID < 0) {
            const CallbackParameters& call = message.u.xCallbackParameters;
            call.pxCallbackFunction(call.pvParameter1, call.ulParameter2);
            continue;
        }
        Timer_t* timer = message.u.xTimerParameters.pxTimer;
        if (timer->xTimerListItem.container != nullptr) {
            list_remove(&timer->xTimerListItem);
        }
        taskENTER_CRITICAL();
        uint64_t now = tick_count64();
        uint64_t sent = tick_to64(message.u.xTimerParameters.xMessageValue);
        taskEXIT_CRITICAL();
        switch (message.xMessageID) {
            case tmrCOMMAND_START:
            case tmrCOMMAND_START_FROM_ISR:
            case tmrCOMMAND_RESET:
            case tmrCOMMAND_RESET_FROM_ISR:
            case tmrCOMMAND_START_DONT_TRACE:
                // The period counts from when the command was sent.
                timer->ucStatus |= tmrSTATUS_IS_ACTIVE;
                if (insert_in_active_list(timer, sent + timer->xTimerPeriodInTicks, now)) {
                    if (timer->ucStatus & tmrSTATUS_IS_AUTORELOAD) {
                        reload_timer(timer, sent + timer->xTimerPeriodInTicks, now);
                    } else {
                        timer->ucStatus &= uint8_t(~tmrSTATUS_IS_ACTIVE);
                    }
                    timer->pxCallbackFunction(timer);
                }
                break;
            case tmrCOMMAND_STOP:
            case tmrCOMMAND_STOP_FROM_ISR:
                timer->ucStatus &= uint8_t(~tmrSTATUS_IS_ACTIVE);
                break;
            case tmrCOMMAND_CHANGE_PERIOD:
            case tmrCOMMAND_CHANGE_PERIOD_FROM_ISR:
                // Starts a dormant timer too; the new period counts from now.
                timer->ucStatus |= tmrSTATUS_IS_ACTIVE;
                timer->xTimerPeriodInTicks = message.u.xTimerParameters.xMessageValue;
                configASSERT(timer->xTimerPeriodInTicks > 0);
                (void)insert_in_active_list(timer, now + timer->xTimerPeriodInTicks, now);
                break;
            case tmrCOMMAND_DELETE:
                // Static timers: deleting only makes it dormant.
                timer->ucStatus &= uint8_t(~tmrSTATUS_IS_ACTIVE);
                break;
            default:
                break;
        }
    }
}

void timer_task(void*) {
    for (;;) {
        process_timer_or_block();
        process_received_commands();
    }
}

} // namespace

BaseType_t xTimerCreateTimerTask(void) {
    check_for_valid_list_and_queue();
    if (xTimerQueue == nullptr) {
        return pdFAIL;
    }
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &depth);
    xTimerTaskHandle = xTaskCreateStatic(timer_task, configTIMER_SERVICE_TASK_NAME, depth, nullptr,
                                         configTIMER_TASK_PRIORITY | portPRIVILEGE_BIT, stack, tcb);
    configASSERT(xTimerTaskHandle != nullptr);
    return xTimerTaskHandle != nullptr ? pdPASS : pdFAIL;
}

TimerHandle_t xTimerCreateStatic(const char* const pcTimerName, const TickType_t xTimerPeriodInTicks,
                                 const BaseType_t xAutoReload, void* const pvTimerID,
                                 TimerCallbackFunction_t pxCallbackFunction,
                                 StaticTimer_t* pxTimerBuffer) {
    api_point();
    configASSERT(pxTimerBuffer != nullptr);
    configASSERT(xTimerPeriodInTicks > 0);
    if (pxTimerBuffer == nullptr) {
        return nullptr;
    }
    check_for_valid_list_and_queue();
    Timer_t* timer = new (pxTimerBuffer) Timer_t{};
    timer->pcTimerName = pcTimerName;
    timer->xTimerPeriodInTicks = xTimerPeriodInTicks;
    timer->pvTimerID = pvTimerID;
    timer->pxCallbackFunction = pxCallbackFunction;
    list_item_init(&timer->xTimerListItem, timer);
    timer->ucStatus = tmrSTATUS_IS_STATICALLY_ALLOCATED;
    if (xAutoReload != pdFALSE) {
        timer->ucStatus |= tmrSTATUS_IS_AUTORELOAD;
    }
    return timer;
}

BaseType_t xTimerGenericCommandFromTask(TimerHandle_t xTimer, const BaseType_t xCommandID,
                                        const TickType_t xOptionalValue,
                                        BaseType_t* const pxHigherPriorityTaskWoken,
                                        const TickType_t xTicksToWait) {
    (void)pxHigherPriorityTaskWoken;
    api_point();
    configASSERT(xTimer != nullptr);
    if (xTimerQueue == nullptr) {
        return pdFAIL;
    }
    DaemonTaskMessage message{};
    message.xMessageID = xCommandID;
    message.u.xTimerParameters.xMessageValue = xOptionalValue;
    message.u.xTimerParameters.pxTimer = xTimer;
    configASSERT(xCommandID < tmrFIRST_FROM_ISR_COMMAND);
    // Waiting for room makes sense only while the scheduler runs.
    TickType_t wait = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING ? xTicksToWait : 0;
    return xQueueSendToBack(xTimerQueue, &message, wait);
}

BaseType_t xTimerGenericCommandFromISR(TimerHandle_t xTimer, const BaseType_t xCommandID,
                                       const TickType_t xOptionalValue,
                                       BaseType_t* const pxHigherPriorityTaskWoken,
                                       const TickType_t xTicksToWait) {
    (void)xTicksToWait;
    configASSERT(xTimer != nullptr);
    if (xTimerQueue == nullptr) {
        return pdFAIL;
    }
    DaemonTaskMessage message{};
    message.xMessageID = xCommandID;
    message.u.xTimerParameters.xMessageValue = xOptionalValue;
    message.u.xTimerParameters.pxTimer = xTimer;
    configASSERT(xCommandID >= tmrFIRST_FROM_ISR_COMMAND);
    return xQueueSendToBackFromISR(xTimerQueue, &message, pxHigherPriorityTaskWoken);
}

BaseType_t xTimerGenericCommand(TimerHandle_t xTimer, const BaseType_t xCommandID,
                                const TickType_t xOptionalValue,
                                BaseType_t* const pxHigherPriorityTaskWoken,
                                const TickType_t xTicksToWait) {
    if (xCommandID < tmrFIRST_FROM_ISR_COMMAND) {
        return xTimerGenericCommandFromTask(xTimer, xCommandID, xOptionalValue,
                                            pxHigherPriorityTaskWoken, xTicksToWait);
    }
    return xTimerGenericCommandFromISR(xTimer, xCommandID, xOptionalValue,
                                       pxHigherPriorityTaskWoken, xTicksToWait);
}

BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                  uint32_t ulParameter2, TickType_t xTicksToWait) {
    api_point();
    // Deferred calls are queued for a running timer task.
    configASSERT(xTimerQueue != nullptr);
    DaemonTaskMessage message{};
    message.xMessageID = tmrCOMMAND_EXECUTE_CALLBACK;
    message.u.xCallbackParameters = {xFunctionToPend, pvParameter1, ulParameter2};
    return xQueueSendToBack(xTimerQueue, &message, xTicksToWait);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                         uint32_t ulParameter2,
                                         BaseType_t* pxHigherPriorityTaskWoken) {
    configASSERT(xTimerQueue != nullptr);
    DaemonTaskMessage message{};
    message.xMessageID = tmrCOMMAND_EXECUTE_CALLBACK_FROM_ISR;
    message.u.xCallbackParameters = {xFunctionToPend, pvParameter1, ulParameter2};
    return xQueueSendFromISR(xTimerQueue, &message, pxHigherPriorityTaskWoken);
}

void* pvTimerGetTimerID(const TimerHandle_t xTimer) {
    configASSERT(xTimer != nullptr);
    taskENTER_CRITICAL();
    void* id = xTimer->pvTimerID;
    taskEXIT_CRITICAL();
    return id;
}

void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID) {
    configASSERT(xTimer != nullptr);
    taskENTER_CRITICAL();
    xTimer->pvTimerID = pvNewID;
    taskEXIT_CRITICAL();
}

BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer) {
    api_point();
    configASSERT(xTimer != nullptr);
    taskENTER_CRITICAL();
    BaseType_t active = (xTimer->ucStatus & tmrSTATUS_IS_ACTIVE) ? pdTRUE : pdFALSE;
    taskEXIT_CRITICAL();
    return active;
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    configASSERT(xTimerTaskHandle != nullptr);
    return xTimerTaskHandle;
}

const char* pcTimerGetName(TimerHandle_t xTimer) {
    configASSERT(xTimer != nullptr);
    return xTimer->pcTimerName;
}

void vTimerSetReloadMode(TimerHandle_t xTimer, const BaseType_t xAutoReload) {
    configASSERT(xTimer != nullptr);
    taskENTER_CRITICAL();
    if (xAutoReload != pdFALSE) {
        xTimer->ucStatus |= tmrSTATUS_IS_AUTORELOAD;
    } else {
        xTimer->ucStatus &= uint8_t(~tmrSTATUS_IS_AUTORELOAD);
    }
    taskEXIT_CRITICAL();
}

BaseType_t xTimerGetReloadMode(TimerHandle_t xTimer) {
    configASSERT(xTimer != nullptr);
    taskENTER_CRITICAL();
    BaseType_t reload = (xTimer->ucStatus & tmrSTATUS_IS_AUTORELOAD) ? pdTRUE : pdFALSE;
    taskEXIT_CRITICAL();
    return reload;
}

UBaseType_t uxTimerGetReloadMode(TimerHandle_t xTimer) {
    return UBaseType_t(xTimerGetReloadMode(xTimer));
}

TickType_t xTimerGetPeriod(TimerHandle_t xTimer) {
    configASSERT(xTimer != nullptr);
    return xTimer->xTimerPeriodInTicks;
}

TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer) {
    configASSERT(xTimer != nullptr);
    taskENTER_CRITICAL();
    uint64_t ahead = xTimer->xTimerListItem.value - tick_count64();
    TickType_t expiry = TickType_t(xTaskGetTickCount() + ahead);
    taskEXIT_CRITICAL();
    return expiry;
}
