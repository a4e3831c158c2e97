/*
 * Tasks: creation, deletion, priorities, delays, suspension, the scheduler, task notifications,
 * thread-local storage and the state queries used for task lists.
 */
#ifndef INC_TASK_H
#define INC_TASK_H

#ifndef INC_FREERTOS_H
#error "include FreeRTOS.h before task.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The string and the three numbers below describe the same version and have to be changed
   together. */
#define tskKERNEL_VERSION_NUMBER "V10.5.1"
#define tskKERNEL_VERSION_MAJOR 10
#define tskKERNEL_VERSION_MINOR 5
#define tskKERNEL_VERSION_BUILD 1

/* The lowest priority, shared with the idle task. Larger numbers are more urgent, up to
   configMAX_PRIORITIES minus 1. */
#define tskIDLE_PRIORITY ((UBaseType_t)0U)
/* Used by every call without an index. Stream buffers also notify on index 0 by default, so a task
   should not wait on one while other code notifies it there. */
#define tskDEFAULT_INDEX_TO_NOTIFY (0)

struct tskTaskControlBlock;
typedef struct tskTaskControlBlock* TaskHandle_t;
/* Lets query code take a handle without the right to modify the task behind it. */
typedef const struct tskTaskControlBlock* ConstTaskHandle_t;

typedef BaseType_t (*TaskHookFunction_t)(void*);

/* On a single core only the calling task can be seen as eRunning. */
typedef enum {
    eRunning = 0,
    eReady,
    eBlocked,
    eSuspended,
    /* The task has been deleted but the idle task has not yet cleaned up after it. */
    eDeleted,
    /* Also passed to vTaskGetInfo to make it work out the state itself. */
    eInvalid
} eTaskState;

/* How a notification changes the target's 32-bit value. Each action also marks the notification as
   pending, even eNoAction, which leaves the value alone. */
typedef enum {
    eNoAction = 0,
    eSetBits,
    eIncrement,
    eSetValueWithOverwrite,
    /* The only action that can fail: if an earlier notification is still pending, the value is
       kept and the call returns pdFAIL. */
    eSetValueWithoutOverwrite
} eNotifyAction;

/* The moment a wait began. The overflow count stands beside the tick so that elapsed time stays
   correct when the tick counter wraps during the wait. */
typedef struct xTIME_OUT {
    BaseType_t xOverflowCount;
    TickType_t xTimeOnEntering;
} TimeOut_t;

typedef struct xTASK_STATUS {
    TaskHandle_t xHandle;
    const char* pcTaskName;
    UBaseType_t xTaskNumber;
    eTaskState eCurrentState;
    /* Differs from the base priority below while the task holds a mutex that a more urgent task is
       waiting for. */
    UBaseType_t uxCurrentPriority;
    UBaseType_t uxBasePriority;
    configRUN_TIME_COUNTER_TYPE ulRunTimeCounter;
    /* The lowest address of the stack area, since stacks grow downwards on this port; an overflow
       runs past this end. */
    StackType_t* pxStackBase;
#if ((portSTACK_GROWTH > 0) || (configRECORD_STACK_HIGH_ADDRESS == 1))
    /* Present only in some configurations, so the layout of the structure changes with them. All
       code that shares it must be compiled with the same FreeRTOSConfig.h. */
    StackType_t* pxTopOfStack;
    StackType_t* pxEndOfStack;
#endif
    /* The smallest free stack the task has ever had, in words and not bytes: 20 means 80 bytes. A
       value near 0 means the stack is almost too small. */
    configSTACK_DEPTH_TYPE usStackHighWaterMark;
} TaskStatus_t;

/* The answer to a last check made with interrupts off, just before sleeping: a task may have
   become ready since the idle time was estimated, and sleeping then would delay it. */
typedef enum {
    eAbortSleep = 0,
    eStandardSleep,
    eNoTasksWaitingTimeout
} eSleepModeStatus;

/* ---- critical sections and interrupt masking --------------------------------------------- */

#define taskYIELD() portYIELD()
/* Nests, so interrupts are unmasked only by the outermost exit. For tasks only, and the code
   inside must not block. */
#define taskENTER_CRITICAL() portENTER_CRITICAL()
/* Returns the previous mask, which must be kept and given to the matching exit; this is how nested
   interrupts restore the right level. */
#define taskENTER_CRITICAL_FROM_ISR() portSET_INTERRUPT_MASK_FROM_ISR()
#define taskEXIT_CRITICAL() portEXIT_CRITICAL()
#define taskEXIT_CRITICAL_FROM_ISR(x) portCLEAR_INTERRUPT_MASK_FROM_ISR(x)
/* Does not count nesting, and the previous mask that the port macro returns is normally dropped
   here. */
#define taskDISABLE_INTERRUPTS() portDISABLE_INTERRUPTS()
/* Sets the mask to 0 whatever it was, so using it inside a critical section ends the protection
   early. */
#define taskENABLE_INTERRUPTS() portENABLE_INTERRUPTS()

/* Zero is the suspended state, not the unstarted one, so the result must be compared with these
   names and not tested as a boolean. */
#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

/* ---- creation and deletion --------------------------------------------------------------- */

#if (configSUPPORT_STATIC_ALLOCATION == 1)
TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* const pcName,
                               const uint32_t ulStackDepth, void* const pvParameters,
                               UBaseType_t uxPriority, StackType_t* const puxStackBuffer,
                               StaticTask_t* const pxTaskBuffer);

/* Memory of the idle task, supplied by the application. */
void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer,
                                   StackType_t** ppxIdleTaskStackBuffer,
                                   uint32_t* pulIdleTaskStackSize);
#endif

/* Null deletes the calling task. A task that deletes itself is cleaned up later by the idle task,
   so its static stack and control block must not be reused at once, and the idle task must get
   time to run. */
void vTaskDelete(TaskHandle_t xTaskToDelete);

/* ---- control ----------------------------------------------------------------------------- */

void vTaskDelay(const TickType_t xTicksToDelay);
/* Wakes at fixed intervals. With a previous wake time of 100 and an increment of 10 the task wakes
   at 110, however long its work took. If 110 has already passed, it returns pdFALSE without
   delaying. The variable advances to 110 either way; set it from xTaskGetTickCount before the
   first call. */
BaseType_t xTaskDelayUntil(TickType_t* const pxPreviousWakeTime, const TickType_t xTimeIncrement);
/* For callers that do not care whether the deadline was missed. The do-while makes it a single
   statement, usable in an unbraced if. */
#define vTaskDelayUntil(pxPreviousWakeTime, xTimeIncrement)                                        \
    do {                                                                                           \
        (void)xTaskDelayUntil((pxPreviousWakeTime), (xTimeIncrement));                             \
    } while (0)
/* Makes a blocked task ready before its time; the call it was blocked in returns as if it had
   timed out. Fails if the task was not blocked. */
BaseType_t xTaskAbortDelay(TaskHandle_t xTask);

/* Null means the calling task. The result includes any inherited priority, which
   uxTaskBasePriorityGet leaves out. */
UBaseType_t uxTaskPriorityGet(const TaskHandle_t xTask);
UBaseType_t uxTaskPriorityGetFromISR(const TaskHandle_t xTask);
UBaseType_t uxTaskBasePriorityGet(const TaskHandle_t xTask);
/* Raising another task above the caller, or lowering the caller below a ready task, can switch
   tasks before this returns. */
void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority);

eTaskState eTaskGetState(TaskHandle_t xTask);
/* Finding the free stack means scanning it word by word, which is slow, so pdFALSE skips it.
   Passing a known state instead of eInvalid saves the state lookup. */
void vTaskGetInfo(TaskHandle_t xTask, TaskStatus_t* pxTaskStatus, BaseType_t xGetFreeStackSpace,
                  eTaskState eState);

/* Suspensions are not counted: one resume undoes any number of them. Null suspends the caller. */
void vTaskSuspend(TaskHandle_t xTaskToSuspend);
void vTaskResume(TaskHandle_t xTaskToResume);
/* pdTRUE asks the interrupt to request a switch. Unsuitable for signalling events: a resume that
   arrives before the task suspends itself is lost, and the task then sleeps on. */
BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume);

/* ---- scheduler --------------------------------------------------------------------------- */

void vTaskStartScheduler(void);
void vTaskEndScheduler(void);
/* Stops task switches but leaves interrupts running, so it does not protect data shared with an
   interrupt. Calls nest, and nothing that could block may be called until the matching resume. */
void vTaskSuspendAll(void);
/* Returns pdTRUE when resuming has already caused a switch, so the caller need not yield again. It
   returns pdFALSE while an outer suspension remains. */
BaseType_t xTaskResumeAll(void);
BaseType_t xTaskGetSchedulerState(void);

/* ---- queries ----------------------------------------------------------------------------- */

TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);
UBaseType_t uxTaskGetNumberOfTasks(void);
char* pcTaskGetName(TaskHandle_t xTaskToQuery);
/* Compares names across the task lists, so it is slow; look the handle up once and keep it. Null
   when no task matches. */
TaskHandle_t xTaskGetHandle(const char* pcNameToQuery);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask);
/* The same measurement as above; only the return type differs, following the configured depth
   type. */
configSTACK_DEPTH_TYPE uxTaskGetStackHighWaterMark2(TaskHandle_t xTask);
/* The array needs an entry for every task; if it is too small, nothing is filled in and 0 is
   returned. Size it from uxTaskGetNumberOfTasks with some margin, as tasks may be created in
   between. */
UBaseType_t uxTaskGetSystemState(TaskStatus_t* const pxTaskStatusArray,
                                 const UBaseType_t uxArraySize,
                                 configRUN_TIME_COUNTER_TYPE* const pulTotalRunTime);
configRUN_TIME_COUNTER_TYPE ulTaskGetIdleRunTimeCounter(void);
configRUN_TIME_COUNTER_TYPE ulTaskGetRunTimeCounter(const TaskHandle_t xTask);

#if (configNUM_THREAD_LOCAL_STORAGE_POINTERS > 0)
/* The index must be below configNUM_THREAD_LOCAL_STORAGE_POINTERS. The kernel stores just the
   pointer, so the memory behind it stays the caller's to manage. */
void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex);
#endif

/* Records the start of a wait. Call it once before the loop that uses xTaskCheckForTimeOut. */
void vTaskSetTimeOutState(TimeOut_t* const pxTimeOut);
/* Returns pdTRUE once the time is used up. Otherwise it reduces the remaining ticks and restarts
   the measurement: with 100 ticks left and 30 elapsed it leaves 70, so a loop woken too early does
   not wait longer in total. */
BaseType_t xTaskCheckForTimeOut(TimeOut_t* const pxTimeOut, TickType_t* const pxTicksToWait);

/* ---- task notifications ------------------------------------------------------------------ */

BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                              uint32_t ulValue, eNotifyAction eAction,
                              uint32_t* pulPreviousNotificationValue);
/* The woken flag is only set, never cleared, so start it at pdFALSE and pass it to
   portYIELD_FROM_ISR. */
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                     uint32_t ulValue, eNotifyAction eAction,
                                     uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken);
/* The entry bits are cleared only if no notification is pending yet. The value is then stored for
   the caller before the exit bits are cleared, so the caller still sees them. Returns pdFALSE on a
   timeout. */
BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait);
void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken);
/* Returns the value as it was before being reduced, or 0 on a timeout. From a value of 3, pdTRUE
   returns 3 and leaves 0, like a binary semaphore, while pdFALSE returns 3 and leaves 2, like a
   counting one. */
uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit,
                                 TickType_t xTicksToWait);
/* Drops only the pending mark and keeps the value; returns pdTRUE if a notification was pending. */
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear);
/* Returns the value before clearing: with 0x07 and a mask of 0x02 it returns 0x07 and leaves 0x05.
   The pending mark is not touched. */
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear,
                                       uint32_t ulBitsToClear);

/* The final null means that the caller does not want the previous value; the query forms below
   pass a pointer instead. */
#define xTaskNotify(xTaskToNotify, ulValue, eAction)                                               \
    xTaskGenericNotify((xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (ulValue), (eAction), NULL)
#define xTaskNotifyIndexed(xTaskToNotify, uxIndexToNotify, ulValue, eAction)                       \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), NULL)
/* The value reported is the one from before the action, so with eSetBits the new bits are not yet
   in it. */
#define xTaskNotifyAndQuery(xTaskToNotify, ulValue, eAction, pulPreviousNotifyValue)               \
    xTaskGenericNotify((xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (ulValue), (eAction),       \
                       (pulPreviousNotifyValue))
#define xTaskNotifyAndQueryIndexed(xTaskToNotify, uxIndexToNotify, ulValue, eAction,               \
                                   pulPreviousNotifyValue)                                         \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction),                  \
                       (pulPreviousNotifyValue))
#define xTaskNotifyFromISR(xTaskToNotify, ulValue, eAction, pxHigherPriorityTaskWoken)             \
    xTaskGenericNotifyFromISR((xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (ulValue), (eAction), \
                              NULL, (pxHigherPriorityTaskWoken))
#define xTaskNotifyIndexedFromISR(xTaskToNotify, uxIndexToNotify, ulValue, eAction,                \
                                  pxHigherPriorityTaskWoken)                                       \
    xTaskGenericNotifyFromISR((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), NULL,      \
                              (pxHigherPriorityTaskWoken))
#define xTaskNotifyAndQueryFromISR(xTaskToNotify, ulValue, eAction, pulPreviousNotificationValue,  \
                                   pxHigherPriorityTaskWoken)                                      \
    xTaskGenericNotifyFromISR((xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (ulValue), (eAction), \
                              (pulPreviousNotificationValue), (pxHigherPriorityTaskWoken))
#define xTaskNotifyAndQueryIndexedFromISR(xTaskToNotify, uxIndexToNotify, ulValue, eAction,        \
                                          pulPreviousNotificationValue, pxHigherPriorityTaskWoken) \
    xTaskGenericNotifyFromISR((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction),           \
                              (pulPreviousNotificationValue), (pxHigherPriorityTaskWoken))
#define xTaskNotifyWait(ulBitsToClearOnEntry, ulBitsToClearOnExit, pulNotificationValue,           \
                        xTicksToWait)                                                              \
    xTaskGenericNotifyWait(tskDEFAULT_INDEX_TO_NOTIFY, (ulBitsToClearOnEntry),                     \
                           (ulBitsToClearOnExit), (pulNotificationValue), (xTicksToWait))
#define xTaskNotifyWaitIndexed(uxIndexToWaitOn, ulBitsToClearOnEntry, ulBitsToClearOnExit,         \
                               pulNotificationValue, xTicksToWait)                                 \
    xTaskGenericNotifyWait((uxIndexToWaitOn), (ulBitsToClearOnEntry), (ulBitsToClearOnExit),       \
                           (pulNotificationValue), (xTicksToWait))
/* The 0 is a placeholder, because eIncrement ignores the value argument. It pairs with
   ulTaskNotifyTake on the receiving side. */
#define xTaskNotifyGive(xTaskToNotify)                                                             \
    xTaskGenericNotify((xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (0), eIncrement, NULL)
#define xTaskNotifyGiveIndexed(xTaskToNotify, uxIndexToNotify)                                     \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), (0), eIncrement, NULL)
/* Has its own function without a result, since incrementing cannot fail. */
#define vTaskNotifyGiveFromISR(xTaskToNotify, pxHigherPriorityTaskWoken)                           \
    vTaskGenericNotifyGiveFromISR((xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY),                   \
                                  (pxHigherPriorityTaskWoken))
#define vTaskNotifyGiveIndexedFromISR(xTaskToNotify, uxIndexToNotify, pxHigherPriorityTaskWoken)   \
    vTaskGenericNotifyGiveFromISR((xTaskToNotify), (uxIndexToNotify), (pxHigherPriorityTaskWoken))
/* Waits on index 0, so it must be matched by a give without an index or with index 0; a give on
   another index does not wake it. */
#define ulTaskNotifyTake(xClearCountOnExit, xTicksToWait)                                          \
    ulTaskGenericNotifyTake((tskDEFAULT_INDEX_TO_NOTIFY), (xClearCountOnExit), (xTicksToWait))
#define ulTaskNotifyTakeIndexed(uxIndexToWaitOn, xClearCountOnExit, xTicksToWait)                  \
    ulTaskGenericNotifyTake((uxIndexToWaitOn), (xClearCountOnExit), (xTicksToWait))
#define xTaskNotifyStateClear(xTask) xTaskGenericNotifyStateClear((xTask), (tskDEFAULT_INDEX_TO_NOTIFY))
#define xTaskNotifyStateClearIndexed(xTask, uxIndexToClear)                                        \
    xTaskGenericNotifyStateClear((xTask), (uxIndexToClear))
#define ulTaskNotifyValueClear(xTask, ulBitsToClear)                                               \
    ulTaskGenericNotifyValueClear((xTask), (tskDEFAULT_INDEX_TO_NOTIFY), (ulBitsToClear))
#define ulTaskNotifyValueClearIndexed(xTask, uxIndexToClear, ulBitsToClear)                        \
    ulTaskGenericNotifyValueClear((xTask), (uxIndexToClear), (ulBitsToClear))

/* ---- used by the port -------------------------------------------------------------------- */

/* Advances the tick from the tick interrupt; pdTRUE when a context switch is needed. */
BaseType_t xTaskIncrementTick(void);
/* Selects the next task to run (called by the port's switch handler). */
void vTaskSwitchContext(void);
/* Tick-less idle: advances the tick count by ticks that passed while the tick was stopped (never
 * beyond the next task's wake-up). */
void vTaskStepTick(TickType_t xTicksToJump);

#ifdef __cplusplus
}
#endif

#endif /* INC_TASK_H */
