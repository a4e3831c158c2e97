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

// States of a task's notification slots.
constexpr uint8_t kNoteIdle = 0;
constexpr uint8_t kNoteWaiting = 1;
constexpr uint8_t kNoteReceived = 2;

// A task as this kernel keeps it. Its handle (TaskHandle_t) points here. `pxStack` keeps the name
// the trace macros of a configuration use (traceTASK_SWITCHED_IN sees pxCurrentTCB->pxStack).
struct tskTaskControlBlock {
    // How it runs on the simulated board.
    dolv::cpu::Context* core_context;
    TaskFunction_t entry_fn;
    void* entry_arg;
    size_t host_stack_spare; // host stack below the task's entry frame, in bytes

    // Scheduling: the list it is in by state (ready, delayed, suspended, dying) and the wait
    // list of the object it blocks on (or the list of tasks readied while the scheduler was
    // suspended); its priority now and its own (without inheritance).
    UBaseType_t run_prio;
    UBaseType_t own_prio;
    UBaseType_t mutexes_held;
    freertos::ListItem state_link;
    freertos::ListItem wait_link;
    uint8_t link_holds_bits; // wait_link.value holds event-group bits, not a priority
    uint8_t delay_aborted;

    // Notifications, one value and state per slot.
    uint8_t note_state[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint32_t note_value[configTASK_NOTIFICATION_ARRAY_ENTRIES];

    // What reports and the stack guard see.
    char task_name[configMAX_TASK_NAME_LEN];
    UBaseType_t serial_no; // in order of creation
    UBaseType_t trace_no;  // vTaskSetTaskNumber
    configRUN_TIME_COUNTER_TYPE run_time;
    StackType_t* pxStack;   // lowest address of the stack buffer the task was given
    StackType_t* stack_top; // its highest usable word
    uint32_t stack_words;
    void* local_slots[configNUM_THREAD_LOCAL_STORAGE_POINTERS > 0
                          ? configNUM_THREAD_LOCAL_STORAGE_POINTERS
                          : 1];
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
