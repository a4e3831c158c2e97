// What the kernel's source files share: the task control block and the scheduler functions that the
// queues, event groups, stream buffers and timers build on. All of it is called with the
// kernel's critical section held unless noted.
#pragma once

#include "FreeRTOS.h"
#include "task.h"

#include "list.hpp"

#include <cstddef>

namespace dolv::cpu {
struct Context;
}

// Notification states of a task's slots.
constexpr uint8_t taskNOT_WAITING_NOTIFICATION = 0;
constexpr uint8_t taskWAITING_NOTIFICATION = 1;
constexpr uint8_t taskNOTIFICATION_RECEIVED = 2;

struct tskTaskControlBlock {
    freertos::ListItem xStateListItem; // in a ready, delayed, suspended or termination list
    freertos::ListItem xEventListItem; // in an object's wait list, or the pending-ready list
    UBaseType_t uxPriority;
    UBaseType_t uxBasePriority;
    UBaseType_t uxMutexesHeld;
    StackType_t* pxStack;      // lowest address of the stack buffer the task was given
    StackType_t* pxEndOfStack; // its highest usable word
    uint32_t ulStackDepth;     // in words
    char pcTaskName[configMAX_TASK_NAME_LEN];
    UBaseType_t uxTCBNumber;
    UBaseType_t uxTaskNumber;
    void* pvThreadLocalStoragePointers[configNUM_THREAD_LOCAL_STORAGE_POINTERS > 0
                                           ? configNUM_THREAD_LOCAL_STORAGE_POINTERS
                                           : 1];
    configRUN_TIME_COUNTER_TYPE ulRunTimeCounter;
    uint32_t ulNotifiedValue[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t ucNotifyState[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t ucDelayAborted;
    uint8_t ucEventValueInUse; // xEventListItem.value holds event-group bits, not a priority
    TaskFunction_t pxTaskCode;
    void* pvParameters;
    dolv::cpu::Context* pxContext; // where the task runs on the simulated board
    size_t uxHostStackFreeAtEntry; // host stack below the task's entry frame, in bytes
};
typedef tskTaskControlBlock TCB_t;

extern "C" TCB_t* volatile pxCurrentTCB;

namespace freertos {

// Each task-level API call is an interruptible point of the core.
void api_point();

// The tick count without wrap-around (the delayed list and the timer list are ordered by it).
uint64_t tick_count64();
// Converts a (recent, not future) 32-bit tick count into the 64-bit count.
uint64_t tick_to64(TickType_t tick);

// Blocking: the current task waits on `list` (ordered by priority) for up to `ticks`
// (portMAX_DELAY: without limit); the caller then yields and leaves the critical section.
void place_on_event_list(List* list, TickType_t ticks);
// As above, for the timer task: appended unordered, and `wait_indefinitely` decides the limit.
void place_on_event_list_restricted(List* list, TickType_t ticks, bool wait_indefinitely);
// Wakes the highest-priority waiter; pdTRUE when it outranks the running task.
BaseType_t remove_from_event_list(List* list);
// Event groups: waiting with a bit pattern in the event item, and waking with a result value.
void place_on_unordered_event_list(List* list, uint32_t value, TickType_t ticks);
// pdTRUE when the woken task outranks the running one.
BaseType_t remove_from_unordered_event_list(ListItem* item, uint32_t value);
uint32_t reset_event_item_value();

// Mutex priority inheritance.
BaseType_t priority_inherit(TaskHandle_t holder);
BaseType_t priority_disinherit(TaskHandle_t holder);
void priority_disinherit_after_timeout(TaskHandle_t holder, UBaseType_t highest_waiting);
TaskHandle_t increment_mutex_held_count();

// Sets the time-out record without taking the critical section.
void internal_set_timeout_state(TimeOut_t* timeout);
// Checks that a blocking call may block here (in a task, with the scheduler running and not
// suspended, and not inside a nested critical section).
void assert_may_block();

inline TCB_t* tcb_of(TaskHandle_t handle) {
    return handle != nullptr ? handle : pxCurrentTCB;
}

} // namespace freertos
