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

// Keeps each timer in caller-supplied storage and lets one task change its schedule, while other
// code reaches it through handles. The create functions set up the list and queue on first use.
// The command and pend functions copy a message into the queue, and the task then unlinks, re-arms
// or calls back the timer concerned. Because the list is worked on by that task alone, callers see
// a command's effect only after it has been taken from the queue, not when the send succeeds.
// Callbacks and deferred calls run in the timer task, so one that blocks delays the timers and
// commands behind it.
void freertos_queue_wait_for_message(QueueHandle_t xQueue, TickType_t ticks, bool indefinitely);

struct tmrTimerControl {
    const char* timer_name;
    // Linked into active_timers while the timer is waiting; a null container means it is in no
    // list. The value outlives removal, which xTimerGetExpiryTime relies on.
    ListItem expiry_link; // value: expiry as a 64-bit tick count
    TickType_t period_ticks;
    void* timer_id;
    TimerCallbackFunction_t callback_fn;
    uint8_t status_bits;
};
typedef tmrTimerControl Timer_t;

// xTimerCreateStatic constructs a Timer_t directly inside the caller's StaticTimer_t, so it must
// fit.
static_assert(sizeof(Timer_t) <= sizeof(StaticTimer_t), "StaticTimer_t is too small for a timer");

namespace {

// Set when a start, reset or change-period command is processed; cleared by stop, delete, or a
// one-shot expiry just before its callback.
constexpr uint8_t kTimerActive = 0x01;
constexpr uint8_t kTimerStatic = 0x02;
constexpr uint8_t kTimerAutoReload = 0x04;

struct TimerCommand {
    TickType_t command_value;
    Timer_t* timer;
};

struct DeferredCall {
    PendedFunction_t callback_fn;
    void* call_arg1;
    uint32_t call_arg2;
};

// The sign of the command selects the union member: negative means deferred_call, anything else
// timer_command.
struct TimerMessage {
    BaseType_t command;
    union {
        TimerCommand timer_command;
        DeferredCall deferred_call;
    } u;
};

// After initialisation only the timer task touches this list, which is why it is edited outside
// critical sections.
List active_timers;
QueueHandle_t command_queue = nullptr;
TaskHandle_t daemon_handle = nullptr;
StaticQueue_t command_queue_block;
uint8_t command_queue_storage[configTIMER_QUEUE_LENGTH * sizeof(TimerMessage)];

// A non-null queue marks both objects as ready, so later calls leave a list that may already hold
// timers untouched. The critical section keeps two first callers from both initialising.
void check_for_valid_list_and_queue() {
    taskENTER_CRITICAL();
    if (command_queue == nullptr) {
        list_init(&active_timers);
        command_queue = xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(TimerMessage),
                                         command_queue_storage, &command_queue_block);
    }
    taskEXIT_CRITICAL();
}

// Puts the timer in the active list to expire at `next`; pdTRUE instead when that moment has
// already passed (the command waited in the queue for a whole period or longer).
bool insert_in_active_list(Timer_t* timer, uint64_t next, uint64_t now) {
    // The expiry is stored even when the timer is not linked. The item must be out of the list on
    // entry, since its sort value changes here.
    timer->expiry_link.value = next;
    timer->expiry_link.owner = timer;
    if (next <= now) {
        return true;
    }
    list_insert(&active_timers, &timer->expiry_link);
    return false;
}

// An auto-reload timer expired at `expired`: re-arms it one period later, calling back for every
// period that has already passed as well.
void reload_timer(Timer_t* timer, uint64_t expired, uint64_t now) {
    // With period 10, expired 100 and now 125, the attempts at 110 and 120 are late and each calls
    // back, then 130 is linked. The caller adds the callback for 100 itself. A period of zero
    // would never leave this loop.
    while (insert_in_active_list(timer, expired + timer->period_ticks, now)) {
        expired += timer->period_ticks;
        timer->callback_fn(timer);
    }
}

void process_expired_timer(uint64_t expired, uint64_t now) {
    // Needs a non-empty list whose head is the timer that expired.
    Timer_t* timer = static_cast<Timer_t*>(list_head_owner(&active_timers));
    list_remove(&timer->expiry_link);
    // Re-arming or going dormant comes before the callback, so the callback sees the timer's new
    // state and any command it sends applies to that state.
    if (timer->status_bits & kTimerAutoReload) {
        reload_timer(timer, expired, now);
    } else {
        timer->status_bits &= uint8_t(~kTimerActive);
    }
    timer->callback_fn(timer);
}

void process_timer_or_block() {
    taskENTER_CRITICAL();
    uint64_t now = tick_count64();
    bool empty = list_empty(&active_timers);
    uint64_t next = empty ? 0 : list_head_value(&active_timers);
    if (!empty && next <= now) {
        // Callbacks are application code and must run outside the critical section. Only one
        // expiry is handled per call, so queued commands get their turn before the next due timer.
        taskEXIT_CRITICAL();
        process_expired_timer(next, now);
        return;
    }
    // With the head at 150 and now at 120 the wait is 30 ticks. For an empty list the 0 is only a
    // placeholder, as the `empty` flag passed below asks for an indefinite wait.
    uint64_t wait = empty ? 0 : next - now;
    // portMAX_DELAY can mean waiting forever, so longer waits are cut to one tick less. Waking
    // early is harmless: the next pass computes the remaining time again.
    if (wait >= portMAX_DELAY) {
        wait = portMAX_DELAY - 1;
    }
    freertos_queue_wait_for_message(command_queue, TickType_t(wait), empty);
    taskEXIT_CRITICAL(); // the task blocks here when the queue was empty
}

void process_received_commands() {
    TimerMessage message;
    // A zero timeout drains what is queued without blocking; the waiting is done in
    // process_timer_or_block.
    while (xQueueReceive(command_queue, &message, 0) != pdFAIL) {
        if (message.command < 0) {
            const DeferredCall& call = message.u.deferred_call;
            call.callback_fn(call.call_arg1, call.call_arg2);
            continue;
        }
        Timer_t* timer = message.u.timer_command.timer;
        // Every timer command starts by unlinking. Start, reset and change period link the timer
        // again with a new expiry, while stop and delete leave it out.
        if (timer->expiry_link.container != nullptr) {
            list_remove(&timer->expiry_link);
        }
        taskENTER_CRITICAL();
        uint64_t now = tick_count64();
        // Meaningful only for start and reset, where the value is the tick at which the command
        // was sent. For a period change it holds the new period and `sent` goes unused.
        uint64_t sent = tick_to64(message.u.timer_command.command_value);
        taskEXIT_CRITICAL();
        switch (message.command) {
            case tmrCOMMAND_START:
            case tmrCOMMAND_START_FROM_ISR:
            case tmrCOMMAND_RESET:
            case tmrCOMMAND_RESET_FROM_ISR:
            case tmrCOMMAND_START_DONT_TRACE:
                // The period counts from when the command was sent.
                timer->status_bits |= kTimerActive;
                // Sent at 100 with period 50 and processed at 170, the expiry at 150 is already
                // missed. An auto-reload timer is re-armed for 200, a one-shot becomes dormant,
                // and either gets the callback for 150 below.
                if (insert_in_active_list(timer, sent + timer->period_ticks, now)) {
                    if (timer->status_bits & kTimerAutoReload) {
                        reload_timer(timer, sent + timer->period_ticks, now);
                    } else {
                        timer->status_bits &= uint8_t(~kTimerActive);
                    }
                    timer->callback_fn(timer);
                }
                break;
            case tmrCOMMAND_STOP:
            case tmrCOMMAND_STOP_FROM_ISR:
                timer->status_bits &= uint8_t(~kTimerActive);
                break;
            case tmrCOMMAND_CHANGE_PERIOD:
            case tmrCOMMAND_CHANGE_PERIOD_FROM_ISR:
                // Starts a dormant timer too; the new period counts from now.
                timer->status_bits |= kTimerActive;
                timer->period_ticks = message.u.timer_command.command_value;
                // A positive period puts the expiry after `now`, so the insertion below cannot
                // report a missed one and its result is dropped.
                configASSERT(timer->period_ticks > 0);
                (void)insert_in_active_list(timer, now + timer->period_ticks, now);
                break;
            case tmrCOMMAND_DELETE:
                // Static timers: deleting only makes it dormant.
                timer->status_bits &= uint8_t(~kTimerActive);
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
    // The list and queue must exist before the task, which uses both from its first pass.
    check_for_valid_list_and_queue();
    if (command_queue == nullptr) {
        return pdFAIL;
    }
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    // The application supplies the task's control block and stack through this hook.
    vApplicationGetTimerTaskMemory(&tcb, &stack, &depth);
    daemon_handle = xTaskCreateStatic(timer_task, configTIMER_SERVICE_TASK_NAME, depth, nullptr,
                                         configTIMER_TASK_PRIORITY | portPRIVILEGE_BIT, stack, tcb);
    configASSERT(daemon_handle != nullptr);
    return daemon_handle != nullptr ? pdPASS : pdFAIL;
}

TimerHandle_t xTimerCreateStatic(const char* const timer_name, const TickType_t period_ticks,
                                 const BaseType_t xAutoReload, void* const timer_id,
                                 TimerCallbackFunction_t callback_fn,
                                 StaticTimer_t* pxTimerBuffer) {
    api_point();
    configASSERT(pxTimerBuffer != nullptr);
    configASSERT(period_ticks > 0);
    if (pxTimerBuffer == nullptr) {
        return nullptr;
    }
    check_for_valid_list_and_queue();
    // The returned handle points into the caller's buffer, which must stay valid as long as the
    // timer is used. The name is kept as a pointer, so its text must last too. The new timer is
    // dormant until a command starts it.
    Timer_t* timer = new (pxTimerBuffer) Timer_t{};
    timer->timer_name = timer_name;
    timer->period_ticks = period_ticks;
    timer->timer_id = timer_id;
    timer->callback_fn = callback_fn;
    list_item_init(&timer->expiry_link, timer);
    timer->status_bits = kTimerStatic;
    if (xAutoReload != pdFALSE) {
        timer->status_bits |= kTimerAutoReload;
    }
    return timer;
}

// pdPASS means the command was queued, not carried out. Without a queue, which the first timer
// creation sets up, it fails at once.
BaseType_t xTimerGenericCommandFromTask(TimerHandle_t xTimer, const BaseType_t xCommandID,
                                        const TickType_t xOptionalValue,
                                        BaseType_t* const pxHigherPriorityTaskWoken,
                                        const TickType_t xTicksToWait) {
    (void)pxHigherPriorityTaskWoken;
    api_point();
    configASSERT(xTimer != nullptr);
    if (command_queue == nullptr) {
        return pdFAIL;
    }
    TimerMessage message{};
    message.command = xCommandID;
    message.u.timer_command.command_value = xOptionalValue;
    message.u.timer_command.timer = xTimer;
    configASSERT(xCommandID < tmrFIRST_FROM_ISR_COMMAND);
    // Waiting for room makes sense only while the scheduler runs.
    TickType_t wait = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING ? xTicksToWait : 0;
    return xQueueSendToBack(command_queue, &message, wait);
}

BaseType_t xTimerGenericCommandFromISR(TimerHandle_t xTimer, const BaseType_t xCommandID,
                                       const TickType_t xOptionalValue,
                                       BaseType_t* const pxHigherPriorityTaskWoken,
                                       const TickType_t xTicksToWait) {
    (void)xTicksToWait;
    configASSERT(xTimer != nullptr);
    if (command_queue == nullptr) {
        return pdFAIL;
    }
    TimerMessage message{};
    message.command = xCommandID;
    message.u.timer_command.command_value = xOptionalValue;
    message.u.timer_command.timer = xTimer;
    configASSERT(xCommandID >= tmrFIRST_FROM_ISR_COMMAND);
    // Never waits: a full queue fails immediately. The woken flag tells the interrupt handler
    // whether to request a context switch.
    return xQueueSendToBackFromISR(command_queue, &message, pxHigherPriorityTaskWoken);
}

BaseType_t xTimerGenericCommand(TimerHandle_t xTimer, const BaseType_t xCommandID,
                                const TickType_t xOptionalValue,
                                BaseType_t* const pxHigherPriorityTaskWoken,
                                const TickType_t xTicksToWait) {
    // The command number alone decides the route, so interrupt handlers must use the FROM_ISR
    // commands.
    if (xCommandID < tmrFIRST_FROM_ISR_COMMAND) {
        return xTimerGenericCommandFromTask(xTimer, xCommandID, xOptionalValue,
                                            pxHigherPriorityTaskWoken, xTicksToWait);
    }
    return xTimerGenericCommandFromISR(xTimer, xCommandID, xOptionalValue,
                                       pxHigherPriorityTaskWoken, xTicksToWait);
}

// The timer task is the queue's only receiver, so a callback that waits here on a full queue just
// uses up its timeout.
BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* call_arg1,
                                  uint32_t call_arg2, TickType_t xTicksToWait) {
    api_point();
    // Deferred calls are queued for a running timer task.
    configASSERT(command_queue != nullptr);
    TimerMessage message{};
    message.command = tmrCOMMAND_EXECUTE_CALLBACK;
    message.u.deferred_call = {xFunctionToPend, call_arg1, call_arg2};
    return xQueueSendToBack(command_queue, &message, xTicksToWait);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* call_arg1,
                                         uint32_t call_arg2,
                                         BaseType_t* pxHigherPriorityTaskWoken) {
    configASSERT(command_queue != nullptr);
    TimerMessage message{};
    message.command = tmrCOMMAND_EXECUTE_CALLBACK_FROM_ISR;
    message.u.deferred_call = {xFunctionToPend, call_arg1, call_arg2};
    return xQueueSendFromISR(command_queue, &message, pxHigherPriorityTaskWoken);
}

void* pvTimerGetTimerID(const TimerHandle_t xTimer) {
    configASSERT(xTimer != nullptr);
    taskENTER_CRITICAL();
    void* id = xTimer->timer_id;
    taskEXIT_CRITICAL();
    return id;
}

void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID) {
    configASSERT(xTimer != nullptr);
    taskENTER_CRITICAL();
    xTimer->timer_id = pvNewID;
    taskEXIT_CRITICAL();
}

// A start or stop still in the queue is not reflected yet.
BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer) {
    api_point();
    configASSERT(xTimer != nullptr);
    taskENTER_CRITICAL();
    BaseType_t active = (xTimer->status_bits & kTimerActive) ? pdTRUE : pdFALSE;
    taskEXIT_CRITICAL();
    return active;
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    configASSERT(daemon_handle != nullptr);
    return daemon_handle;
}

const char* pcTimerGetName(TimerHandle_t xTimer) {
    configASSERT(xTimer != nullptr);
    return xTimer->timer_name;
}

// The mode is read when an expiry is processed. Clearing it inside the timer's own callback leaves
// the expiry already armed, so one more call follows.
void vTimerSetReloadMode(TimerHandle_t xTimer, const BaseType_t xAutoReload) {
    configASSERT(xTimer != nullptr);
    taskENTER_CRITICAL();
    if (xAutoReload != pdFALSE) {
        xTimer->status_bits |= kTimerAutoReload;
    } else {
        xTimer->status_bits &= uint8_t(~kTimerAutoReload);
    }
    taskEXIT_CRITICAL();
}

BaseType_t xTimerGetReloadMode(TimerHandle_t xTimer) {
    configASSERT(xTimer != nullptr);
    taskENTER_CRITICAL();
    BaseType_t reload = (xTimer->status_bits & kTimerAutoReload) ? pdTRUE : pdFALSE;
    taskEXIT_CRITICAL();
    return reload;
}

UBaseType_t uxTimerGetReloadMode(TimerHandle_t xTimer) {
    return UBaseType_t(xTimerGetReloadMode(xTimer));
}

TickType_t xTimerGetPeriod(TimerHandle_t xTimer) {
    configASSERT(xTimer != nullptr);
    return xTimer->period_ticks;
}

TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer) {
    configASSERT(xTimer != nullptr);
    taskENTER_CRITICAL();
    // Unsigned wraparound makes past expiries work too: for expiry 1000 at tick 1020 the
    // difference wraps to minus 20, and adding 1020 gives 1000 again after truncation.
    uint64_t ahead = xTimer->expiry_link.value - tick_count64();
    TickType_t expiry = TickType_t(xTaskGetTickCount() + ahead);
    taskEXIT_CRITICAL();
    return expiry;
}
