/*
 * Software timers, run by the timer task: one-shot and auto-reload timers whose commands go
 * through the timer command queue in order, and functions deferred to the timer task.
 */
#ifndef TIMERS_H
#define TIMERS_H

#ifndef INC_FREERTOS_H
#error "include FreeRTOS.h before timers.h"
#endif

#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares how tasks and interrupts operate software timers. Each start, stop, reset, period
   change or delete is a macro that packs a command ID and one tick value into a queued command.
   The task macros go through xTimerGenericCommandFromTask and may wait for room; the FromISR
   macros go through xTimerGenericCommandFromISR with a wait of zero and can report a woken task.
   Because commands are queued, a call that returns has requested the change, and the timer task
   carries it out later. Deferred function calls reach the same task through the
   xTimerPendFunctionCall pair. */
#define tmrCOMMAND_EXECUTE_CALLBACK_FROM_ISR ((BaseType_t)-2)
/* The two negative IDs stand for deferred function calls rather than operations on a timer, so the
   sign alone separates them from the timer commands. */
#define tmrCOMMAND_EXECUTE_CALLBACK ((BaseType_t)-1)
#define tmrCOMMAND_START_DONT_TRACE ((BaseType_t)0)
#define tmrCOMMAND_START ((BaseType_t)1)
#define tmrCOMMAND_RESET ((BaseType_t)2)
#define tmrCOMMAND_STOP ((BaseType_t)3)
#define tmrCOMMAND_CHANGE_PERIOD ((BaseType_t)4)
#define tmrCOMMAND_DELETE ((BaseType_t)5)
/* Equal to the lowest interrupt ID, so one comparison tells the two groups apart: IDs from 6 up
   come from interrupts. Each interrupt ID is its task counterpart plus 5 (start 1 and 6, change
   period 4 and 9). Delete has no interrupt form. Renumbering has to keep this split. */
#define tmrFIRST_FROM_ISR_COMMAND ((BaseType_t)6)
#define tmrCOMMAND_START_FROM_ISR ((BaseType_t)6)
#define tmrCOMMAND_RESET_FROM_ISR ((BaseType_t)7)
#define tmrCOMMAND_STOP_FROM_ISR ((BaseType_t)8)
#define tmrCOMMAND_CHANGE_PERIOD_FROM_ISR ((BaseType_t)9)

/* Left incomplete here, so users can hold and compare handles but cannot reach into a timer. */
struct tmrTimerControl;
typedef struct tmrTimerControl* TimerHandle_t;

/* Runs in the timer task, so a callback that blocks or runs long delays the other timers and the
   commands still queued. */
typedef void (*TimerCallbackFunction_t)(TimerHandle_t xTimer);
typedef void (*PendedFunction_t)(void* arg1, uint32_t arg2);

#if (configSUPPORT_STATIC_ALLOCATION == 1)
/* The timer lives in pxTimerBuffer, which therefore has to stay valid as long as the timer is in
   use. Creating a timer does not start it; a start command is still needed. */
TimerHandle_t xTimerCreateStatic(const char* const pcTimerName, const TickType_t xTimerPeriodInTicks,
                                 const BaseType_t xAutoReload, void* const pvTimerID,
                                 TimerCallbackFunction_t pxCallbackFunction,
                                 StaticTimer_t* pxTimerBuffer);

/* Memory of the timer task, supplied by the application. */
void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer,
                                    StackType_t** ppxTimerTaskStackBuffer,
                                    uint32_t* pulTimerTaskStackSize);
#endif

/* The ID is a free pointer for the application, which lets one callback serve several timers and
   tell them apart. */
void* pvTimerGetTimerID(const TimerHandle_t xTimer);
void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID);
BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);
const char* pcTimerGetName(TimerHandle_t xTimer);
void vTimerSetReloadMode(TimerHandle_t xTimer, const BaseType_t xAutoReload);
BaseType_t xTimerGetReloadMode(TimerHandle_t xTimer);
UBaseType_t uxTimerGetReloadMode(TimerHandle_t xTimer);
TickType_t xTimerGetPeriod(TimerHandle_t xTimer);
/* The result is a 32-bit tick count and can wrap: a timer started at 0xFFFFFFF0 with a period of
   0x20 expires at 0x10, so a value below the current count may still lie ahead. */
TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer);

BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                  uint32_t ulParameter2, TickType_t xTicksToWait);
/* The event group functions use this to move a change out of an interrupt. The result tells only
   whether the request was queued; the function itself runs later. */
BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                         uint32_t ulParameter2,
                                         BaseType_t* pxHigherPriorityTaskWoken);

/* Queues a command for the timer task: from a task (waiting up to xTicksToWait for room in the
 * command queue once the scheduler runs) or from an interrupt (never waiting). */
BaseType_t xTimerGenericCommandFromTask(TimerHandle_t xTimer, const BaseType_t xCommandID,
                                        const TickType_t xOptionalValue,
                                        BaseType_t* const pxHigherPriorityTaskWoken,
                                        const TickType_t xTicksToWait);
BaseType_t xTimerGenericCommandFromISR(TimerHandle_t xTimer, const BaseType_t xCommandID,
                                       const TickType_t xOptionalValue,
                                       BaseType_t* const pxHigherPriorityTaskWoken,
                                       const TickType_t xTicksToWait);
BaseType_t xTimerGenericCommand(TimerHandle_t xTimer, const BaseType_t xCommandID,
                                const TickType_t xOptionalValue,
                                BaseType_t* const pxHigherPriorityTaskWoken,
                                const TickType_t xTicksToWait);

/* The tick count is read here, in the caller, and travels with the command, so the period counts
   from the call and not from when the timer task gets to it. Called at tick 100 with a period of
   50 and handled at tick 103, the timer still expires at 150. */
#define xTimerStart(xTimer, xTicksToWait)                                                          \
    xTimerGenericCommandFromTask((xTimer), tmrCOMMAND_START, (xTaskGetTickCount()), NULL,          \
                                 (xTicksToWait))
#define xTimerStop(xTimer, xTicksToWait)                                                           \
    xTimerGenericCommandFromTask((xTimer), tmrCOMMAND_STOP, 0U, NULL, (xTicksToWait))
/* The value slot carries the new period here, so unlike start and reset this command brings no
   time of call. */
#define xTimerChangePeriod(xTimer, xNewPeriod, xTicksToWait)                                       \
    xTimerGenericCommandFromTask((xTimer), tmrCOMMAND_CHANGE_PERIOD, (xNewPeriod), NULL,           \
                                 (xTicksToWait))
#define xTimerDelete(xTimer, xTicksToWait)                                                         \
    xTimerGenericCommandFromTask((xTimer), tmrCOMMAND_DELETE, 0U, NULL, (xTicksToWait))
#define xTimerReset(xTimer, xTicksToWait)                                                          \
    xTimerGenericCommandFromTask((xTimer), tmrCOMMAND_RESET, (xTaskGetTickCount()), NULL,          \
                                 (xTicksToWait))
/* Reads the tick count with the interrupt-safe call and passes a wait of 0, since an interrupt
   cannot block. */
#define xTimerStartFromISR(xTimer, pxHigherPriorityTaskWoken)                                      \
    xTimerGenericCommandFromISR((xTimer), tmrCOMMAND_START_FROM_ISR, (xTaskGetTickCountFromISR()), \
                                (pxHigherPriorityTaskWoken), 0U)
#define xTimerStopFromISR(xTimer, pxHigherPriorityTaskWoken)                                       \
    xTimerGenericCommandFromISR((xTimer), tmrCOMMAND_STOP_FROM_ISR, 0,                             \
                                (pxHigherPriorityTaskWoken), 0U)
#define xTimerChangePeriodFromISR(xTimer, xNewPeriod, pxHigherPriorityTaskWoken)                   \
    xTimerGenericCommandFromISR((xTimer), tmrCOMMAND_CHANGE_PERIOD_FROM_ISR, (xNewPeriod),         \
                                (pxHigherPriorityTaskWoken), 0U)
#define xTimerResetFromISR(xTimer, pxHigherPriorityTaskWoken)                                      \
    xTimerGenericCommandFromISR((xTimer), tmrCOMMAND_RESET_FROM_ISR, (xTaskGetTickCountFromISR()), \
                                (pxHigherPriorityTaskWoken), 0U)

/* Creates the timer task (called when the scheduler starts). */
BaseType_t xTimerCreateTimerTask(void);

#ifdef __cplusplus
}
#endif

#endif /* TIMERS_H */
