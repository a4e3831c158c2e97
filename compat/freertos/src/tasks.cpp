// Tasks and the scheduler: ready lists by priority with round-robin among equals, the delayed
// list ordered by wake-up tick, suspension, deletion, the tick, task notifications, priority
// inheritance and the state queries.
//
// The kernel's lists are guarded by its critical section (BASEPRI at the syscall priority), so
// interrupts that may call the kernel are held back while they change. The delayed list is
// ordered by a 64-bit tick count, so the 32-bit tick's wrap-around needs no second list.

#include "FreeRTOS.h"
#include "task.h"
#include "timers.h"

#include "kernel.hpp"
#include "port.hpp"

#include <dolv/cpu.h>

#include <cstring>
#include <new>

using namespace freertos;

// Decides which task runs by moving tasks between lists and keeping pxCurrentTCB on the chosen
// one. A task's state link places it in a ready, delayed, suspended or dying list, while its wait
// link puts it on an event list or on parked_ready. Blocking calls take the running task out of
// its ready list and then ask for a switch; events, ticks and notifications put it back and ask
// for a switch when it outranks the running task. While suspend_depth is not zero, ticks and
// switches are only noted, and xTaskResumeAll catches up with them. The ready bitmap and next_wake
// must stay in step with the lists, because task selection and the tick read them instead of
// searching.
static_assert(sizeof(TCB_t) <= sizeof(StaticTask_t), "StaticTask_t is too small for a task");
static_assert(configMAX_PRIORITIES >= 1 && configMAX_PRIORITIES <= 32,
              "the ready bitmap holds 32 priorities");

extern "C" {
// Null until the first task is created, and again if the last ready task is deleted or suspended
// before the scheduler starts. Code that compares priorities with the running task relies on it
// being set.
PRIVILEGED_DATA TCB_t* volatile pxCurrentTCB = nullptr;
}

namespace {

List ready_lists[configMAX_PRIORITIES];
// Sorted by the wake tick held in each state link, so its head is the next task due and next_wake
// can be read from it.
List delayed_list;
List parked_ready; // readied by interrupts while the scheduler was suspended
// Tasks that deleted themselves while the scheduler ran. They stay here, and stay counted in
// task_total, until the idle task takes them off.
List dying_list;
List suspended_list;
// Set by initialise_lists, which the first task creation calls. It keeps later creations from
// wiping lists that already hold tasks.
bool lists_ready = false;

UBaseType_t dying_count = 0;
UBaseType_t task_total = 0;
TickType_t tick_now = configINITIAL_TICK_COUNT;
// Counts from 0 whatever configINITIAL_TICK_COUNT is, so it is not simply a wider copy of
// tick_now. Only differences carry over between the two, as in tick_to64; both must be advanced
// together.
uint64_t tick_now64 = 0;
uint32_t uxTopReadyPriority = 0; // bit n: ready list n is not empty
BaseType_t sched_running = pdFALSE;
// Ticks that arrived while the scheduler was suspended. xTaskResumeAll replays them one by one.
TickType_t ticks_owed = 0;
// A switch that is wanted but not yet made. It is set when a woken task outranks the running one
// or a switch comes during suspension, and cleared by vTaskSwitchContext when it really switches.
BaseType_t switch_owed = pdFALSE;
// Goes up each time tick_now passes zero. Together with tick_now it lets xTaskCheckForTimeOut tell
// a short wait across the wrap from one longer than a whole tick period.
BaseType_t tick_wraps = 0;
UBaseType_t last_serial = 0;
// The tick_now64 value at which the head of delayed_list is due, or kListMax when that list is
// empty. It spares the tick handler a look at the list on ticks where nothing is due.
uint64_t next_wake = kListMax;
TaskHandle_t idle_handle = nullptr;
// Nesting depth of vTaskSuspendAll. While it is above zero, interrupt-side wake-ups go to
// parked_ready instead of changing the state lists.
UBaseType_t suspend_depth = 0;
configRUN_TIME_COUNTER_TYPE switched_in_at = 0;
configRUN_TIME_COUNTER_TYPE run_time_total = 0;

constexpr uint8_t kStackFillByte = 0xa5;

// Turns a priority into a sort key that falls as the priority rises, so that an ascending list has
// the most urgent waiter at its head. With 8 priorities, priority 7 gives 1 and priority 0 gives
// 8.
uint64_t priority_value(UBaseType_t priority) {
    return uint64_t(configMAX_PRIORITIES) - priority;
}

void initialise_lists() {
    for (auto& l : ready_lists) {
        list_init(&l);
    }
    list_init(&delayed_list);
    list_init(&parked_ready);
    list_init(&dying_list);
    list_init(&suspended_list);
    lists_ready = true;
}

// Files the task under its current run_prio, so a caller that changes the priority must do so
// before this call, and must have unlinked the state link first.
void add_to_ready_list(TCB_t* tcb) {
    uxTopReadyPriority |= 1u << tcb->run_prio;
    list_insert_end(&ready_lists[tcb->run_prio], &tcb->state_link);
}

// Clears the bitmap bit only if the list has become empty, so it has to run after the task was
// unlinked; equals still in the list keep the bit set.
void reset_ready_priority(UBaseType_t priority) {
    if (list_empty(&ready_lists[priority])) {
        uxTopReadyPriority &= ~(1u << priority);
    }
}

// Unlinks a task from whatever state list holds it, keeping the ready bitmap right.
void remove_from_state_list(TCB_t* tcb) {
    // The container is read before unlinking because it tells which bitmap bit may need clearing.
    // It is used instead of run_prio, so this works even when the caller has already changed the
    // priority.
    List* from = tcb->state_link.container;
    list_remove(&tcb->state_link);
    // Only the ready lists have a bit in the bitmap; the index of the list within the array is its
    // priority.
    if (from != nullptr && from >= &ready_lists[0] &&
        from < &ready_lists[configMAX_PRIORITIES]) {
        reset_ready_priority(UBaseType_t(from - &ready_lists[0]));
    }
}

bool in_ready_list(const TCB_t* tcb, UBaseType_t priority) {
    return tcb->state_link.container == &ready_lists[priority];
}

// Has to follow any removal that may have taken the head of delayed_list. A next_wake left too
// early costs only a needless look, but the idle task would also work out too short a sleep from
// it.
void reset_next_unblock_time() {
    next_wake =
        list_empty(&delayed_list) ? kListMax : list_head_value(&delayed_list);
}

void select_highest_priority_task() {
    // The count of leading zeros is undefined for 0, so at least one task must be ready. Once the
    // scheduler runs, the idle task meets this by never blocking.
    configASSERT(uxTopReadyPriority != 0);
    // The highest set bit is the highest ready priority. For a bitmap of binary 100101 there are
    // 26 leading zeros, and 31 - 26 gives priority 5.
    UBaseType_t top = 31u - UBaseType_t(__builtin_clz(uxTopReadyPriority));
    // Taking the next owner, not the head, moves on through the list at every call, which is what
    // gives equal priorities their turns.
    pxCurrentTCB = static_cast<TCB_t*>(list_next_owner(&ready_lists[top]));
}

// Blocks the running task in the lists only; the caller must still bring about the switch. With
// can_block_indefinitely false, even portMAX_DELAY is an ordinary finite delay.
void add_current_task_to_delayed_list(TickType_t ticks, bool can_block_indefinitely) {
    TCB_t* self = pxCurrentTCB;
    // Drops an abort mark left from an earlier wait, which xTaskCheckForTimeOut would otherwise
    // report as the end of this one.
    self->delay_aborted = pdFALSE;
    remove_from_state_list(self);
    // An endless wait goes to suspended_list, where the tick never looks. Only the wait link or a
    // kNoteWaiting state then tells it from a real suspension.
    if (ticks == portMAX_DELAY && can_block_indefinitely) {
        list_insert_end(&suspended_list, &self->state_link);
        return;
    }
    // The sum is made in 64 bits, so a wake time past the 32-bit wrap still sorts after the
    // earlier ones.
    uint64_t wake = tick_now64 + ticks;
    self->state_link.value = wake;
    list_insert(&delayed_list, &self->state_link);
    // An insertion can only bring the next wake-up forward, so comparing is enough and the list
    // head need not be read again.
    if (wake < next_wake) {
        next_wake = wake;
    }
}

// Suspended in the sense of vTaskSuspend: the suspended list also holds the tasks that wait
// without limit, on an event list or for a notification, and those are blocked (as
// eTaskGetState reports them).
bool task_is_suspended(const TCB_t* tcb) {
    // A non-null wait link covers two cases: a task blocked on an event list, and one already
    // resumed by an interrupt and waiting on parked_ready. Refusing the second keeps it from being
    // inserted there twice.
    if (tcb->state_link.container != &suspended_list ||
        tcb->wait_link.container != nullptr) {
        return false;
    }
    for (auto state : tcb->note_state) {
        if (state == kNoteWaiting) {
            return false;
        }
    }
    return true;
}

// The lowest free space ever within the task's nominal stack, in words. The task really runs on
// a larger host stack; the depth it reached there below its entry is set against the nominal
// size it was created with, so the figure lies between 0 and that size.
UBaseType_t stack_high_water_words(const TCB_t* tcb) {
    size_t nominal = size_t(tcb->stack_words) * sizeof(StackType_t);
    size_t used = 0;
    // The spare figure is recorded when task_entry starts. While it is 0 nothing counts as used,
    // so a task that has not run yet reports its whole nominal stack.
    if (tcb->host_stack_spare != 0) {
        size_t free_min = port::stack_free_min(tcb->core_context);
        // With a nominal 1024 bytes, 60000 bytes spare at entry and a minimum of 59700 since, 300
        // bytes count as used and 724 are left, which is 181 words of 4 bytes.
        used = tcb->host_stack_spare > free_min ? tcb->host_stack_spare - free_min : 0;
    }
    size_t free_nominal = used < nominal ? nominal - used : 0;
    return UBaseType_t(free_nominal / sizeof(StackType_t));
}

// First code of every task on its own context. The argument is the control block, from which it
// takes the user's function and argument, so both must be set before the context is created.
void task_entry(void* arg) {
    port::task_entry_prologue();
    TCB_t* tcb = static_cast<TCB_t*>(arg);
    // Stack use is counted from here: what the host put on the stack before (its thread start,
    // the sanitizers' set-up) is not the task's.
    tcb->host_stack_spare = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) -
                                  dolv::cpu::context_stack_low(tcb->core_context);
    tcb->entry_fn(tcb->entry_arg);
    // A task function is not meant to return; one that does ends up here instead of running off
    // the end of its context. A task that is finished calls vTaskDelete on itself.
    port::task_exit_error();
}

// Completes self-deletions on behalf of the idle task. Each pass takes one task inside its own
// short critical section, so interrupts are not held back for the whole list.
void check_tasks_waiting_termination() {
    while (dying_count > 0) {
        taskENTER_CRITICAL();
        TCB_t* tcb = static_cast<TCB_t*>(list_head_owner(&dying_list));
        list_remove(&tcb->state_link);
        --task_total;
        --dying_count;
        taskEXIT_CRITICAL();
    }
}

// Returns the ticks the idle task may let pass, or 0 when another task could run. With next_wake
// at 1000 and tick_now64 at 940 the answer is 60.
TickType_t expected_idle_time() {
    if (pxCurrentTCB->run_prio > tskIDLE_PRIORITY) {
        return 0;
    }
    // The running idle task is itself in this list, so a count above 1 means that another task
    // shares its priority.
    if (ready_lists[tskIDLE_PRIORITY].count > 1) {
        return 0;
    }
    // Masks out bit 0, the idle priority, so anything left is a ready task above it.
    if ((uxTopReadyPriority & ~1u) != 0) {
        return 0;
    }
    uint64_t left = next_wake - tick_now64;
    // With no delayed task the distance to kListMax can exceed the tick type. It is capped one
    // below portMAX_DELAY, which elsewhere stands for no limit.
    return left >= portMAX_DELAY ? portMAX_DELAY - 1 : TickType_t(left);
}

// Lowest-priority loop that must never block, because select_highest_priority_task needs one ready
// task at all times. It finishes off deleted tasks, yields to equals where configured, and then
// waits.
void idle_task(void*) {
    for (;;) {
        check_tasks_waiting_termination();
        port::release_retired_contexts();
#if (configUSE_PREEMPTION == 0) || (configIDLE_SHOULD_YIELD == 1)
        // Gives the rest of the slice to other tasks of idle priority.
        if (ready_lists[tskIDLE_PRIORITY].count > 1) {
            taskYIELD();
        }
#endif
#if configUSE_TICKLESS_IDLE != 0
        if (expected_idle_time() >= configEXPECTED_IDLE_TIME_BEFORE_SLEEP) {
            vTaskSuspendAll();
            // Measured again now that the scheduler is suspended: between the first reading and
            // vTaskSuspendAll an interrupt may have readied a task or a tick may have passed.
            TickType_t expected = expected_idle_time();
            configPRE_SUPPRESS_TICKS_AND_SLEEP_PROCESSING(expected);
            if (expected >= configEXPECTED_IDLE_TIME_BEFORE_SLEEP) {
                traceLOW_POWER_IDLE_BEGIN();
                portSUPPRESS_TICKS_AND_SLEEP(expected);
                traceLOW_POWER_IDLE_END();
            }
            (void)xTaskResumeAll();
        }
#endif
        // Nothing else to run at this priority: wait for the next interrupt (in virtual time
        // the core jumps ahead to it).
        if (ready_lists[tskIDLE_PRIORITY].count <= 1) {
            // Passes the function, not its result, so that the port can ask for the idle time when
            // it needs it.
            port::idle_wait(expected_idle_time);
        }
    }
}

void fill_status(TCB_t* tcb, TaskStatus_t* status, bool free_stack, eTaskState state) {
    status->xHandle = tcb;
    status->pcTaskName = tcb->task_name;
    status->xTaskNumber = tcb->serial_no;
    status->uxCurrentPriority = tcb->run_prio;
    status->uxBasePriority = tcb->own_prio;
    status->ulRunTimeCounter = tcb->run_time;
    status->pxStackBase = tcb->pxStack;
#if ((portSTACK_GROWTH > 0) || (configRECORD_STACK_HIGH_ADDRESS == 1))
    status->pxTopOfStack = tcb->stack_top;
    status->pxEndOfStack = tcb->stack_top;
#endif
    status->eCurrentState = state;
    status->usStackHighWaterMark = 0;
    if (free_stack) {
        // Only worked out on request; otherwise the field stays 0, which then does not mean a full
        // stack.
        status->usStackHighWaterMark = configSTACK_DEPTH_TYPE(stack_high_water_words(tcb));
    }
}

// Appends one status entry per task and returns how many it wrote, so the caller can advance its
// output position. The array must have room for the whole list, and the list must not change
// during the walk; callers suspend the scheduler for that.
UBaseType_t list_tasks(TaskStatus_t* out, List* list) {
    UBaseType_t n = 0;
    if (list->count == 0) {
        return 0;
    }
    for (ListItem* it = list->end.next; it != &list->end; it = it->next) {
        TCB_t* tcb = static_cast<TCB_t*>(it->owner);
        fill_status(tcb, &out[n], true, eTaskGetState(tcb));
        ++n;
    }
    return n;
}

TCB_t* find_in_list(List* list, const char* name) {
    for (ListItem* it = list->end.next; it != &list->end; it = it->next) {
        TCB_t* tcb = static_cast<TCB_t*>(it->owner);
        // Stored names are cut to configMAX_TASK_NAME_LEN - 1 characters and a terminator. A
        // longer query differs at that terminator and finds nothing, even if the task was created
        // with the same long name.
        if (std::strncmp(tcb->task_name, name, configMAX_TASK_NAME_LEN) == 0) {
            return tcb;
        }
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shared with the rest of the kernel

namespace freertos {

void api_point() {
    dolv::cpu::point();
}

uint64_t tick_count64() {
    return tick_now64;
}

uint64_t tick_to64(TickType_t tick) {
    // The inner difference is taken in 32 bits, so it is right across a wrap: with tick_now at 5
    // and tick at 0xFFFFFFFE it is 7, and the result is tick_now64 - 7. The given tick is always
    // read as now or in the past, never as the future.
    return tick_now64 - TickType_t(tick_now - tick);
}

void assert_may_block() {
    configASSERT(sched_running != pdFALSE);
    configASSERT(suspend_depth == 0);
    // Exactly one level, because the switch is taken when the critical section ends. Under a
    // deeper one the task would run on although it is already in a blocked list.
    configASSERT(port::critical_nesting() == 1);
}

void place_on_event_list(List* list, TickType_t ticks) {
    assert_may_block();
    // Sorted by the key from priority_value, so remove_from_event_list wakes the most urgent
    // waiter first. This must come before the state change: both happen in the caller's critical
    // section, and together they mark the task as blocked on an object.
    list_insert(list, &pxCurrentTCB->wait_link);
    add_current_task_to_delayed_list(ticks, true);
}

// Variant without the blocking checks and without priority order, since the link goes to the end
// of the list. The caller says outright whether the wait is endless, so a tick count equal to
// portMAX_DELAY is not taken as endless by itself.
void place_on_event_list_restricted(List* list, TickType_t ticks, bool wait_indefinitely) {
    list_insert_end(list, &pxCurrentTCB->wait_link);
    add_current_task_to_delayed_list(wait_indefinitely ? portMAX_DELAY : ticks, wait_indefinitely);
}

// Wakes the task at the head of the list, which must not be empty. Returns pdTRUE if that task
// outranks the running one, so that the caller can ask for a switch.
BaseType_t remove_from_event_list(List* list) {
    TCB_t* woken = static_cast<TCB_t*>(list_head_owner(list));
    configASSERT(woken != nullptr);
    list_remove(&woken->wait_link);
    if (suspend_depth == 0) {
        remove_from_state_list(woken);
        add_to_ready_list(woken);
        reset_next_unblock_time();
    } else {
        // With the scheduler suspended the state lists are left alone. The wait link, just freed
        // from the event list, holds the task until xTaskResumeAll moves it, and its state link
        // stays where it was.
        list_insert_end(&parked_ready, &woken->wait_link);
    }
    if (woken->run_prio > pxCurrentTCB->run_prio) {
        switch_owed = pdTRUE;
        return pdTRUE;
    }
    return pdFALSE;
}

void place_on_unordered_event_list(List* list, uint32_t value, TickType_t ticks) {
    assert_may_block();
    pxCurrentTCB->wait_link.value = value;
    // Marks the link value as event bits, so that the priority functions do not overwrite it with
    // a sort key while the task waits.
    pxCurrentTCB->link_holds_bits = 1;
    // The values are bits, not sort keys, so the order in the list has no meaning and the end will
    // do.
    list_insert_end(list, &pxCurrentTCB->wait_link);
    add_current_task_to_delayed_list(ticks, true);
}

// Wakes one given waiter and leaves it a value to pick up. Unlike remove_from_event_list it
// changes the ready lists at once, whatever suspend_depth is, and leaves a wanted switch in
// switch_owed.
BaseType_t remove_from_unordered_event_list(ListItem* item, uint32_t value) {
    TCB_t* woken = static_cast<TCB_t*>(item->owner);
    item->value = value;
    woken->link_holds_bits = 1;
    list_remove(item);
    remove_from_state_list(woken);
    add_to_ready_list(woken);
    reset_next_unblock_time();
    if (woken->run_prio > pxCurrentTCB->run_prio) {
        switch_owed = pdTRUE;
        return pdTRUE;
    }
    return pdFALSE;
}

// Called by the woken task to fetch the value left in its wait link. It also restores the priority
// key; without that the next sorted wait would be placed by the old bits.
uint32_t reset_event_item_value() {
    uint32_t value = uint32_t(pxCurrentTCB->wait_link.value);
    pxCurrentTCB->wait_link.value = priority_value(pxCurrentTCB->run_prio);
    pxCurrentTCB->link_holds_bits = 0;
    return value;
}

// Lifts a mutex holder to the priority of the running task that is about to wait for it. The
// result is pdTRUE when the holder runs above its own priority on account of such a waiter, so the
// caller knows that a timeout may have to undo it.
BaseType_t priority_inherit(TaskHandle_t holder) {
    if (holder == nullptr) {
        return pdFALSE;
    }
    if (holder->run_prio < pxCurrentTCB->run_prio) {
        if (!holder->link_holds_bits) {
            holder->wait_link.value = priority_value(pxCurrentTCB->run_prio);
        }
        // A ready holder has to change lists: it is unlinked under the old priority, then filed
        // under the new one. A blocked holder needs only the new number, which add_to_ready_list
        // will use when it wakes.
        if (in_ready_list(holder, holder->run_prio)) {
            remove_from_state_list(holder);
            holder->run_prio = pxCurrentTCB->run_prio;
            add_to_ready_list(holder);
        } else {
            holder->run_prio = pxCurrentTCB->run_prio;
        }
        return pdTRUE;
    }
    // Already raised by an earlier waiter of at least this priority.
    return holder->own_prio < pxCurrentTCB->run_prio ? pdTRUE : pdFALSE;
}

BaseType_t priority_disinherit(TaskHandle_t holder) {
    if (holder == nullptr) {
        return pdFALSE;
    }
    // Only the running holder gives a mutex back.
    configASSERT(holder == pxCurrentTCB);
    configASSERT(holder->mutexes_held != 0);
    --holder->mutexes_held;
    // The raised priority is dropped only with the last mutex, since one that is still held may
    // have a waiter that needs it. The result is pdTRUE only if the priority fell, in which case
    // another task may now deserve the processor.
    if (holder->run_prio != holder->own_prio && holder->mutexes_held == 0) {
        remove_from_state_list(holder);
        holder->run_prio = holder->own_prio;
        holder->wait_link.value = priority_value(holder->run_prio);
        add_to_ready_list(holder);
        return pdTRUE;
    }
    return pdFALSE;
}

// Lowers a holder again after a waiter gave up, but no further than the best remaining waiter
// needs. With own priority 1, a raised priority of 4 and a remaining waiter of priority 2, the
// holder goes to 2.
void priority_disinherit_after_timeout(TaskHandle_t holder, UBaseType_t highest_waiting) {
    if (holder == nullptr) {
        return;
    }
    configASSERT(holder->mutexes_held != 0);
    UBaseType_t target =
        holder->own_prio < highest_waiting ? highest_waiting : holder->own_prio;
    // With several mutexes held the raise may be owed to another one, so the priority is left for
    // priority_disinherit to settle.
    if (holder->run_prio != target && holder->mutexes_held == 1) {
        // The caller is the waiter that timed out, so it cannot also be the holder.
        configASSERT(holder != pxCurrentTCB);
        UBaseType_t used = holder->run_prio;
        holder->run_prio = target;
        if (!holder->link_holds_bits) {
            holder->wait_link.value = priority_value(target);
        }
        // Tests against the old priority because the task still sits in that list although
        // run_prio has already changed.
        if (in_ready_list(holder, used)) {
            remove_from_state_list(holder);
            add_to_ready_list(holder);
        }
    }
}

// Returns the new holder. Before any task exists this is null, which the inheritance functions
// accept as no holder.
TaskHandle_t increment_mutex_held_count() {
    if (pxCurrentTCB != nullptr) {
        ++pxCurrentTCB->mutexes_held;
    }
    return pxCurrentTCB;
}

// Takes both values as a pair and does no locking itself, so the caller must keep the tick out;
// otherwise a wrap between the two lines would give a pair that never existed.
void internal_set_timeout_state(TimeOut_t* timeout) {
    timeout->xOverflowCount = tick_wraps;
    timeout->xTimeOnEntering = tick_now;
}

} // namespace freertos

dolv::cpu::Context* freertos_current_context() {
    return pxCurrentTCB->core_context;
}

// ---------------------------------------------------------------------------------------------
// Creation and deletion

TaskHandle_t xTaskCreateStatic(TaskFunction_t entry_fn, const char* const pcName,
                               const uint32_t stack_words, void* const entry_arg,
                               UBaseType_t run_prio, StackType_t* const puxStackBuffer,
                               StaticTask_t* const pxTaskBuffer) {
    api_point();
    configASSERT(puxStackBuffer != nullptr);
    configASSERT(pxTaskBuffer != nullptr);
    configASSERT(entry_fn != nullptr);
    if (puxStackBuffer == nullptr || pxTaskBuffer == nullptr) {
        return nullptr;
    }
    // The privilege flag shares the argument with the priority and must go before the range check,
    // or a flagged priority would look too large.
    run_prio &= ~portPRIVILEGE_BIT;
    configASSERT(run_prio < configMAX_PRIORITIES);
    if (run_prio >= configMAX_PRIORITIES) {
        run_prio = configMAX_PRIORITIES - 1;
    }

    TCB_t* tcb = new (pxTaskBuffer) TCB_t{};
    tcb->pxStack = puxStackBuffer;
    tcb->stack_words = stack_words;
    std::memset(puxStackBuffer, kStackFillByte, size_t(stack_words) * sizeof(StackType_t));
    uintptr_t top = reinterpret_cast<uintptr_t>(puxStackBuffer + (stack_words - 1));
    // Start of the last word, rounded down to the port's alignment. For a buffer at 0x1000 of 256
    // words of 4 bytes this is 0x13FC, and 0x13F8 with 8-byte alignment.
    tcb->stack_top = reinterpret_cast<StackType_t*>(top & ~uintptr_t(portBYTE_ALIGNMENT - 1));
    if (pcName != nullptr) {
        size_t i = 0;
        // Stops one short of the array size so that the terminator always fits; longer names are
        // cut.
        for (; i < configMAX_TASK_NAME_LEN - 1 && pcName[i] != '\0'; ++i) {
            tcb->task_name[i] = pcName[i];
        }
        tcb->task_name[i] = '\0';
    }
    tcb->run_prio = run_prio;
    tcb->own_prio = run_prio;
    list_item_init(&tcb->state_link, tcb);
    list_item_init(&tcb->wait_link, tcb);
    tcb->wait_link.value = priority_value(run_prio);
    tcb->entry_fn = entry_fn;
    tcb->entry_arg = entry_arg;
    // Comes after the name and entry fields, which the context uses, and before the task enters a
    // ready list, from where it may be picked to run.
    tcb->core_context = port::create_context(tcb->task_name, task_entry, tcb,
                                          size_t(stack_words) * sizeof(StackType_t));

    taskENTER_CRITICAL();
    ++task_total;
    if (!lists_ready) {
        initialise_lists();
    }
    if (pxCurrentTCB == nullptr) {
        pxCurrentTCB = tcb;
    } else if (sched_running == pdFALSE && pxCurrentTCB->run_prio <= tcb->run_prio) {
        pxCurrentTCB = tcb;
    }
    ++last_serial;
    tcb->serial_no = last_serial;
    traceTASK_CREATE(tcb);
    add_to_ready_list(tcb);
    taskEXIT_CRITICAL();

    // Checked after the critical section, once the new task is fully listed. A task of equal
    // priority waits for its turn.
    if (sched_running != pdFALSE && pxCurrentTCB->run_prio < tcb->run_prio) {
        taskYIELD();
    }
    return tcb;
}

void vTaskDelete(TaskHandle_t xTaskToDelete) {
    api_point();
    taskENTER_CRITICAL();
    TCB_t* tcb = tcb_of(xTaskToDelete);
    remove_from_state_list(tcb);
    // A task deleted while it waits must also leave the event list; otherwise a later event would
    // pick it as the task to wake.
    if (tcb->wait_link.container != nullptr) {
        list_remove(&tcb->wait_link);
    }
    // Deletion moves the counter as well, so serial numbers are unique but have gaps.
    ++last_serial;
    traceTASK_DELETE(tcb);
    bool self = tcb == pxCurrentTCB;
    port::retire_context(tcb->core_context);
    // A running task is still using its context here, so it is only parked on the dying list. Any
    // other task is finished with at once and leaves task_total now.
    if (self && sched_running != pdFALSE) {
        // The idle task finishes it once it has been switched away.
        list_insert_end(&dying_list, &tcb->state_link);
        ++dying_count;
    } else {
        --task_total;
        // The deleted task may have been the head of delayed_list. The self-deleting case does not
        // need this, because a running task is not on that list.
        reset_next_unblock_time();
        if (self) {
            // Before the scheduler runs: choose another first task.
            pxCurrentTCB = nullptr;
            if (uxTopReadyPriority != 0) {
                select_highest_priority_task();
            }
        }
    }
    taskEXIT_CRITICAL();
    if (self && sched_running != pdFALSE) {
        configASSERT(suspend_depth == 0);
        portYIELD_WITHIN_API();
        configASSERT(false); // a deleted task never runs again
    }
}

// ---------------------------------------------------------------------------------------------
// Delays

void vTaskDelay(const TickType_t xTicksToDelay) {
    // A delay of 0 skips the lists and only yields, which lets equals run.
    api_point();
    BaseType_t already_yielded = pdFALSE;
    if (xTicksToDelay > 0) {
        configASSERT(suspend_depth == 0);
        vTaskSuspendAll();
        // Under the suspended scheduler the running task can leave its ready list without being
        // switched away halfway through.
        add_current_task_to_delayed_list(xTicksToDelay, false);
        already_yielded = xTaskResumeAll();
    }
    // xTaskResumeAll may already have switched, for instance for a task readied meanwhile. A
    // second yield would then cost the freshly woken task its turn.
    if (already_yielded == pdFALSE) {
        portYIELD_WITHIN_API();
    }
}

// Wakes at fixed distances from the previous wake-up, not from now, so the running time of the
// loop does not add up. With a previous wake of 100, an increment of 50 and now at 120, it waits
// 30 ticks; at 160 it does not wait and returns pdFALSE.
BaseType_t xTaskDelayUntil(TickType_t* const pxPreviousWakeTime, const TickType_t xTimeIncrement) {
    api_point();
    configASSERT(pxPreviousWakeTime != nullptr);
    configASSERT(xTimeIncrement > 0U);
    configASSERT(suspend_depth == 0);
    BaseType_t should_delay = pdFALSE;
    vTaskSuspendAll();
    {
        const TickType_t now = tick_now;
        const TickType_t wake = *pxPreviousWakeTime + xTimeIncrement;
        if (now < *pxPreviousWakeTime) {
            // The tick wrapped since the previous wake-up: only a wake time that wrapped too and
            // still lies ahead is a delay.
            if (wake < *pxPreviousWakeTime && wake > now) {
                should_delay = pdTRUE;
            }
        } else if (wake < *pxPreviousWakeTime || wake > now) {
            should_delay = pdTRUE;
        }
        *pxPreviousWakeTime = wake;
        if (should_delay != pdFALSE) {
            add_current_task_to_delayed_list(wake - now, false);
        }
    }
    if (xTaskResumeAll() == pdFALSE) {
        portYIELD_WITHIN_API();
    }
    return should_delay;
}

BaseType_t xTaskAbortDelay(TaskHandle_t xTask) {
    api_point();
    configASSERT(xTask != nullptr);
    BaseType_t result = pdFAIL;
    taskENTER_CRITICAL();
    // A task on parked_ready counts as ready, so a wake-up already under way is not turned into an
    // abort.
    if (eTaskGetState(xTask) == eBlocked) {
        result = pdPASS;
        remove_from_state_list(xTask);
        if (xTask->wait_link.container != nullptr) {
            list_remove(&xTask->wait_link);
            // Recorded only for waits on an object. Such a caller asks xTaskCheckForTimeOut after
            // waking, which uses up the mark and reports a timeout instead of waiting again.
            xTask->delay_aborted = pdTRUE;
        }
        add_to_ready_list(xTask);
        reset_next_unblock_time();
        if (xTask->run_prio > pxCurrentTCB->run_prio) {
            portYIELD_WITHIN_API();
        }
    }
    taskEXIT_CRITICAL();
    return result;
}

// ---------------------------------------------------------------------------------------------
// Priorities

UBaseType_t uxTaskPriorityGet(const TaskHandle_t xTask) {
    api_point();
    taskENTER_CRITICAL();
    UBaseType_t p = tcb_of(xTask)->run_prio;
    taskEXIT_CRITICAL();
    return p;
}

UBaseType_t uxTaskPriorityGetFromISR(const TaskHandle_t xTask) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    // Saves the previous mask and later restores it, because the interrupted code may itself have
    // been running with interrupts masked.
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    UBaseType_t p = tcb_of(xTask)->run_prio;
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return p;
}

UBaseType_t uxTaskBasePriorityGet(const TaskHandle_t xTask) {
    api_point();
    taskENTER_CRITICAL();
    UBaseType_t p = tcb_of(xTask)->own_prio;
    taskEXIT_CRITICAL();
    return p;
}

void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority) {
    api_point();
    configASSERT(uxNewPriority < configMAX_PRIORITIES);
    if (uxNewPriority >= configMAX_PRIORITIES) {
        uxNewPriority = configMAX_PRIORITIES - 1;
    }
    taskENTER_CRITICAL();
    TCB_t* tcb = tcb_of(xTask);
    UBaseType_t current = tcb->own_prio;
    if (current != uxNewPriority) {
        bool yield = false;
        if (uxNewPriority > current) {
            // Raising the running task needs no yield, as it already has the processor; raising
            // another matters only if it now outranks the running one.
            if (tcb != pxCurrentTCB && uxNewPriority > pxCurrentTCB->run_prio) {
                yield = true;
            }
        } else if (tcb == pxCurrentTCB) {
            // Lowering itself may let another task run.
            yield = true;
        }
        UBaseType_t used = tcb->run_prio;
        // An inherited priority is only ever raised here; it drops when the mutex is given.
        if (tcb->own_prio == tcb->run_prio || uxNewPriority > tcb->run_prio) {
            tcb->run_prio = uxNewPriority;
        }
        tcb->own_prio = uxNewPriority;
        if (!tcb->link_holds_bits) {
            tcb->wait_link.value = priority_value(uxNewPriority);
        }
        // A task in a ready list has to move to the list of its new priority. The test uses the
        // old value, since run_prio may have changed above; if it has not, the task goes to the
        // end of the same list.
        if (in_ready_list(tcb, used)) {
            remove_from_state_list(tcb);
            add_to_ready_list(tcb);
        }
        if (yield) {
            portYIELD_WITHIN_API();
        }
    }
    taskEXIT_CRITICAL();
}

// ---------------------------------------------------------------------------------------------
// Suspension

void vTaskSuspend(TaskHandle_t xTaskToSuspend) {
    api_point();
    taskENTER_CRITICAL();
    TCB_t* tcb = tcb_of(xTaskToSuspend);
    remove_from_state_list(tcb);
    // Suspension ends a wait for an object, and also takes back a wake-up that is still on
    // parked_ready.
    if (tcb->wait_link.container != nullptr) {
        list_remove(&tcb->wait_link);
    }
    list_insert_end(&suspended_list, &tcb->state_link);
    for (auto& state : tcb->note_state) {
        if (state == kNoteWaiting) {
            // A wait for a notification ends too. If the state stayed at kNoteWaiting, the task
            // would pass for blocked: vTaskResume would ignore it and a notification would wake
            // it.
            state = kNoteIdle;
        }
    }
    reset_next_unblock_time();
    bool self = tcb == pxCurrentTCB;
    if (self) {
        if (sched_running != pdFALSE) {
            configASSERT(suspend_depth == 0);
            portYIELD_WITHIN_API(); // taken when the critical section ends
        } else if (uxTopReadyPriority == 0) {
            pxCurrentTCB = nullptr;
        } else {
            // Before the start there is no switch to request, so another first task is chosen
            // directly.
            vTaskSwitchContext();
        }
    }
    taskEXIT_CRITICAL();
}

void vTaskResume(TaskHandle_t xTaskToResume) {
    api_point();
    configASSERT(xTaskToResume != nullptr);
    TCB_t* tcb = xTaskToResume;
    // The running task cannot be suspended, so there is nothing to resume.
    if (tcb == nullptr || tcb == pxCurrentTCB) {
        return;
    }
    taskENTER_CRITICAL();
    if (task_is_suspended(tcb)) {
        // A plain removal is enough because task_is_suspended has shown that the link is on
        // suspended_list, which has no bitmap bit.
        list_remove(&tcb->state_link);
        add_to_ready_list(tcb);
        if (tcb->run_prio > pxCurrentTCB->run_prio) {
            portYIELD_WITHIN_API();
        }
    }
    taskEXIT_CRITICAL();
}

BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume) {
    configASSERT(xTaskToResume != nullptr);
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    BaseType_t yield = pdFALSE;
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    TCB_t* tcb = xTaskToResume;
    if (task_is_suspended(tcb)) {
        if (suspend_depth == 0) {
            if (tcb->run_prio > pxCurrentTCB->run_prio) {
                yield = pdTRUE;
                switch_owed = pdTRUE;
            }
            list_remove(&tcb->state_link);
            add_to_ready_list(tcb);
        } else {
            // The wait link is free here, as task_is_suspended requires, and can carry the task
            // until xTaskResumeAll. The return value stays pdFALSE because no switch can happen
            // yet.
            list_insert_end(&parked_ready, &tcb->wait_link);
        }
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return yield;
}

// ---------------------------------------------------------------------------------------------
// Scheduler

void vTaskStartScheduler(void) {
    api_point();
    StaticTask_t* idle_tcb = nullptr;
    StackType_t* idle_stack = nullptr;
    uint32_t idle_depth = 0;
    vApplicationGetIdleTaskMemory(&idle_tcb, &idle_stack, &idle_depth);
    idle_handle = xTaskCreateStatic(idle_task, configIDLE_TASK_NAME, idle_depth, nullptr,
                                        portPRIVILEGE_BIT | tskIDLE_PRIORITY, idle_stack, idle_tcb);
    BaseType_t ok = idle_handle != nullptr ? pdPASS : pdFAIL;
#if configUSE_TIMERS == 1
    // Runs before the scheduler starts, so the timer task competes with the others for being the
    // first to run.
    if (ok == pdPASS) {
        ok = xTimerCreateTimerTask();
    }
#endif
    configASSERT(ok == pdPASS);
    if (ok != pdPASS) {
        return;
    }
    // No tick may arrive before the first task runs.
    portDISABLE_INTERRUPTS();
    // From here the state has to be complete, because xPortStartScheduler hands over to the first
    // task: next_wake, the running flag and both tick counts are set first.
    reset_next_unblock_time();
    sched_running = pdTRUE;
    tick_now = configINITIAL_TICK_COUNT;
    tick_now64 = 0;
    portCONFIGURE_TIMER_FOR_RUN_TIME_STATS();
    switched_in_at = portGET_RUN_TIME_COUNTER_VALUE();
    traceTASK_SWITCHED_IN();
    (void)xPortStartScheduler();
}

void vTaskEndScheduler(void) {
    portDISABLE_INTERRUPTS();
    sched_running = pdFALSE;
    vPortEndScheduler();
}

void vTaskSuspendAll(void) {
    api_point();
    // Nests, and leaves interrupts enabled. The task keeps the processor because
    // vTaskSwitchContext returns early while the depth is above zero.
    ++suspend_depth;
}

// Undoes one vTaskSuspendAll; the outermost call also carries out what was put off. It returns
// pdTRUE only if it asked for a switch, so that the caller need not yield again.
BaseType_t xTaskResumeAll(void) {
    api_point();
    configASSERT(suspend_depth != 0);
    BaseType_t already_yielded = pdFALSE;
    taskENTER_CRITICAL();
    // Lowered before the replay below, since xTaskIncrementTick would otherwise just count the
    // ticks as owed once more.
    --suspend_depth;
    if (suspend_depth == 0 && task_total > 0) {
        bool moved = false;
        // Parked tasks go first. This takes them off delayed_list, so that a replayed tick does
        // not time out a task whose event had already come.
        while (!list_empty(&parked_ready)) {
            TCB_t* tcb = static_cast<TCB_t*>(list_head_owner(&parked_ready));
            list_remove(&tcb->wait_link);
            remove_from_state_list(tcb);
            add_to_ready_list(tcb);
            if (tcb->run_prio > pxCurrentTCB->run_prio) {
                switch_owed = pdTRUE;
            }
            moved = true;
        }
        if (moved) {
            reset_next_unblock_time();
        }
        TickType_t pended = ticks_owed;
        // One call per owed tick, so that tasks become ready in the order of their wake times; 3
        // owed ticks mean 3 calls.
        while (pended > 0) {
            if (xTaskIncrementTick() != pdFALSE) {
                switch_owed = pdTRUE;
            }
            --pended;
        }
        ticks_owed = 0;
        if (switch_owed != pdFALSE && sched_running != pdFALSE) {
            already_yielded = pdTRUE;
            taskYIELD();
        }
    }
    taskEXIT_CRITICAL();
    return already_yielded;
}

BaseType_t xTaskGetSchedulerState(void) {
    if (sched_running == pdFALSE) {
        return taskSCHEDULER_NOT_STARTED;
    }
    return suspend_depth == 0 ? taskSCHEDULER_RUNNING : taskSCHEDULER_SUSPENDED;
}

// Advances time by one tick and readies the tasks that are due. It returns pdTRUE when a switch is
// wanted and leaves the switch to the caller.
BaseType_t xTaskIncrementTick(void) {
    BaseType_t switch_required = pdFALSE;
    traceTASK_INCREMENT_TICK(tick_now);
    // Neither clock moves during suspension, so the lists are not touched and xTaskGetTickCount
    // stands still until the ticks are replayed.
    if (suspend_depth != 0) {
        ++ticks_owed;
        return pdFALSE;
    }
    const TickType_t now = tick_now + 1;
    tick_now = now;
    ++tick_now64;
    if (now == 0) {
        ++tick_wraps;
    }
    // Compares with at least rather than equal, so that a count moved on by vTaskStepTick still
    // finds its due tasks.
    if (tick_now64 >= next_wake) {
        for (;;) {
            if (list_empty(&delayed_list)) {
                next_wake = kListMax;
                break;
            }
            TCB_t* tcb = static_cast<TCB_t*>(list_head_owner(&delayed_list));
            // The list is sorted, so the first task not yet due ends the search and supplies the
            // next wake time.
            if (tick_now64 < tcb->state_link.value) {
                next_wake = tcb->state_link.value;
                break;
            }
            list_remove(&tcb->state_link);
            // The wait has timed out, so the task leaves the event list as well; otherwise a later
            // event would wake a task that no longer waits.
            if (tcb->wait_link.container != nullptr) {
                list_remove(&tcb->wait_link);
            }
            add_to_ready_list(tcb);
#if configUSE_PREEMPTION == 1
            if (tcb->run_prio > pxCurrentTCB->run_prio) {
                switch_required = pdTRUE;
            }
#endif
        }
    }
#if (configUSE_PREEMPTION == 1) && (configUSE_TIME_SLICING == 1)
    // The count includes the running task, so above 1 there is an equal waiting for its slice.
    if (ready_lists[pxCurrentTCB->run_prio].count > 1) {
        switch_required = pdTRUE;
    }
#endif
#if configUSE_PREEMPTION == 1
    if (switch_owed != pdFALSE) {
        switch_required = pdTRUE;
    }
#endif
    return switch_required;
}

void vTaskStepTick(TickType_t xTicksToJump) {
    // The jump readies no task, so it may reach the next wake time but not pass it. Tasks due by
    // then are readied by the next xTaskIncrementTick.
    configASSERT(tick_now64 + xTicksToJump <= next_wake);
    taskENTER_CRITICAL();
    const TickType_t before = tick_now;
    tick_now = before + xTicksToJump;
    tick_now64 += xTicksToJump;
    // A sum smaller than before means a wrap: 0xFFFFFFF0 plus 0x20 gives 0x10, and tick_wraps goes
    // up by one.
    if (tick_now < before) {
        ++tick_wraps;
    }
    taskEXIT_CRITICAL();
}

// Charges the elapsed run time to the outgoing task, then picks the next. The order matters,
// because select_highest_priority_task replaces pxCurrentTCB.
void vTaskSwitchContext(void) {
    // During suspension the request is only remembered; xTaskResumeAll then makes the switch.
    if (suspend_depth != 0) {
        switch_owed = pdTRUE;
        return;
    }
    switch_owed = pdFALSE;
    traceTASK_SWITCHED_OUT();
#if configGENERATE_RUN_TIME_STATS == 1
    run_time_total = portGET_RUN_TIME_COUNTER_VALUE();
    // Unsigned difference: a slice across the counter's wrap still counts.
    pxCurrentTCB->run_time += run_time_total - switched_in_at;
    switched_in_at = run_time_total;
#endif
    select_highest_priority_task();
    traceTASK_SWITCHED_IN();
}

// ---------------------------------------------------------------------------------------------
// Queries

TickType_t xTaskGetTickCount(void) {
    api_point();
    return tick_now;
}

TickType_t xTaskGetTickCountFromISR(void) {
    api_point(); // a loop polling the tick must let the tick in
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    return tick_now;
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    return task_total;
}

char* pcTaskGetName(TaskHandle_t xTaskToQuery) {
    TCB_t* tcb = tcb_of(xTaskToQuery);
    configASSERT(tcb != nullptr);
    return tcb->task_name;
}

TaskHandle_t xTaskGetHandle(const char* pcNameToQuery) {
    api_point();
    configASSERT(pcNameToQuery != nullptr);
    TCB_t* found = nullptr;
    // Keeps tasks from moving between lists during the search, since one that moved from a list
    // not yet searched to one already searched would be missed. Of several tasks with the same
    // name, the first found is returned, starting with the highest ready priority.
    vTaskSuspendAll();
    for (UBaseType_t p = configMAX_PRIORITIES; p > 0 && found == nullptr; --p) {
        found = find_in_list(&ready_lists[p - 1], pcNameToQuery);
    }
    if (found == nullptr) {
        found = find_in_list(&delayed_list, pcNameToQuery);
    }
    if (found == nullptr) {
        found = find_in_list(&suspended_list, pcNameToQuery);
    }
    if (found == nullptr) {
        found = find_in_list(&dying_list, pcNameToQuery);
    }
    (void)xTaskResumeAll();
    return found;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    return pxCurrentTCB;
}

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    configASSERT(idle_handle != nullptr);
    return idle_handle;
}

// The high-water mark is measured on the host stack the task really runs on (the stack buffer
// it was created with only holds the fill pattern) and reported within the nominal stack: the
// nominal size minus the deepest use, in words, never below 0.
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
    api_point();
    return stack_high_water_words(tcb_of(xTask));
}

configSTACK_DEPTH_TYPE uxTaskGetStackHighWaterMark2(TaskHandle_t xTask) {
    return configSTACK_DEPTH_TYPE(uxTaskGetStackHighWaterMark(xTask));
}

eTaskState eTaskGetState(TaskHandle_t xTask) {
    configASSERT(xTask != nullptr);
    TCB_t* tcb = xTask;
    if (tcb == pxCurrentTCB) {
        return eRunning;
    }
    // Both links are read under one mask, so that an interrupt between them cannot give a pair
    // from two different moments.
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    List* state = tcb->state_link.container;
    List* event = tcb->wait_link.container;
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    // Tested first, because a parked task's state link is still on the delayed or suspended list
    // and would make it look blocked.
    if (event == &parked_ready) {
        return eReady;
    }
    if (state == &delayed_list) {
        return eBlocked;
    }
    if (state == &suspended_list) {
        // An event list or a waiting notification means a wait without limit; with neither, the
        // task was really suspended.
        if (event != nullptr) {
            return eBlocked;
        }
        for (auto s : tcb->note_state) {
            if (s == kNoteWaiting) {
                return eBlocked;
            }
        }
        return eSuspended;
    }
    // A state link in no list also counts as deleted, as for a task the idle task has already
    // taken off dying_list.
    if (state == &dying_list || state == nullptr) {
        return eDeleted;
    }
    return eReady;
}

void vTaskGetInfo(TaskHandle_t xTask, TaskStatus_t* pxTaskStatus, BaseType_t xGetFreeStackSpace,
                  eTaskState eState) {
    api_point();
    configASSERT(pxTaskStatus != nullptr);
    TCB_t* tcb = tcb_of(xTask);
    // eInvalid asks for the state to be looked up. Any other value is taken over as given, except
    // that the running task is always reported as running.
    if (eState == eInvalid) {
        eState = eTaskGetState(tcb);
    } else if (tcb == pxCurrentTCB) {
        eState = eRunning;
    }
    fill_status(tcb, pxTaskStatus, xGetFreeStackSpace != pdFALSE, eState);
}

UBaseType_t uxTaskGetSystemState(TaskStatus_t* const pxTaskStatusArray,
                                 const UBaseType_t uxArraySize,
                                 configRUN_TIME_COUNTER_TYPE* const pulTotalRunTime) {
    api_point();
    UBaseType_t n = 0;
    vTaskSuspendAll();
    // All or nothing: if the array cannot hold every task, nothing is written and 0 is returned.
    // Tasks on dying_list are included, as they still count in task_total.
    if (uxArraySize >= task_total) {
        for (UBaseType_t p = configMAX_PRIORITIES; p > 0; --p) {
            n += list_tasks(&pxTaskStatusArray[n], &ready_lists[p - 1]);
        }
        n += list_tasks(&pxTaskStatusArray[n], &delayed_list);
        n += list_tasks(&pxTaskStatusArray[n], &dying_list);
        n += list_tasks(&pxTaskStatusArray[n], &suspended_list);
        if (pulTotalRunTime != nullptr) {
            *pulTotalRunTime = portGET_RUN_TIME_COUNTER_VALUE();
        }
    }
    (void)xTaskResumeAll();
    return n;
}

configRUN_TIME_COUNTER_TYPE ulTaskGetRunTimeCounter(const TaskHandle_t xTask) {
    return tcb_of(xTask)->run_time;
}

configRUN_TIME_COUNTER_TYPE ulTaskGetIdleRunTimeCounter(void) {
    return idle_handle != nullptr ? idle_handle->run_time : 0;
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
    // An index out of range is ignored here, and the matching getter returns null for it.
    if (xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS) {
        tcb_of(xTaskToSet)->local_slots[xIndex] = pvValue;
    }
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
    if (xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS) {
        return tcb_of(xTaskToQuery)->local_slots[xIndex];
    }
    return nullptr;
}

void vTaskSetTimeOutState(TimeOut_t* const pxTimeOut) {
    configASSERT(pxTimeOut != nullptr);
    taskENTER_CRITICAL();
    internal_set_timeout_state(pxTimeOut);
    taskEXIT_CRITICAL();
}

// Tells a woken task whether its wait is over and, if not, how much of it is left. Meant for loops
// that wait again when the object was taken by someone else in the meantime.
BaseType_t xTaskCheckForTimeOut(TimeOut_t* const pxTimeOut, TickType_t* const pxTicksToWait) {
    configASSERT(pxTimeOut != nullptr);
    configASSERT(pxTicksToWait != nullptr);
    BaseType_t timed_out;
    taskENTER_CRITICAL();
    const TickType_t now = tick_now;
    const TickType_t elapsed = now - pxTimeOut->xTimeOnEntering;
    // Comes before the portMAX_DELAY test so that an endless wait can be aborted too. The mark is
    // cleared so that it ends one wait only.
    if (pxCurrentTCB->delay_aborted != pdFALSE) {
        pxCurrentTCB->delay_aborted = pdFALSE;
        timed_out = pdTRUE;
    } else if (*pxTicksToWait == portMAX_DELAY) {
        timed_out = pdFALSE;
    } else if (tick_wraps != pxTimeOut->xOverflowCount && now >= pxTimeOut->xTimeOnEntering) {
        // The tick wrapped and passed the entry time again: more than a whole period passed.
        *pxTicksToWait = 0;
        timed_out = pdTRUE;
    } else if (elapsed < *pxTicksToWait) {
        *pxTicksToWait -= elapsed;
        // The start is moved to now because the elapsed ticks have been deducted; otherwise the
        // next check would deduct them again.
        internal_set_timeout_state(pxTimeOut);
        timed_out = pdFALSE;
    } else {
        *pxTicksToWait = 0;
        timed_out = pdTRUE;
    }
    taskEXIT_CRITICAL();
    return timed_out;
}

// ---------------------------------------------------------------------------------------------
// Task notifications

namespace {

// Applies a notification; returns pdFAIL only for a refused set-without-overwrite.
BaseType_t apply_notification(TCB_t* tcb, UBaseType_t index, uint32_t value, eNotifyAction action,
                              uint32_t* previous, uint8_t* original_state) {
    if (previous != nullptr) {
        *previous = tcb->note_value[index];
    }
    *original_state = tcb->note_state[index];
    tcb->note_state[index] = kNoteReceived;
    switch (action) {
        case eSetBits:
            tcb->note_value[index] |= value;
            break;
        case eIncrement:
            tcb->note_value[index] = tcb->note_value[index] + 1;
            break;
        case eSetValueWithOverwrite:
            tcb->note_value[index] = value;
            break;
        case eSetValueWithoutOverwrite:
            // An unread notification keeps its value and the call fails. The state was already
            // kNoteReceived, so setting it above changed nothing.
            if (*original_state == kNoteReceived) {
                return pdFAIL;
            }
            tcb->note_value[index] = value;
            break;
        case eNoAction:
            break;
        default:
            configASSERT(false);
            break;
    }
    return pdPASS;
}

} // namespace

// Delivers the value and wakes the task only if it was waiting on this very index. Otherwise the
// notification stays pending, and the next wait returns without blocking.
BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                              uint32_t ulValue, eNotifyAction eAction,
                              uint32_t* pulPreviousNotificationValue) {
    api_point();
    configASSERT(uxIndexToNotify < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    configASSERT(xTaskToNotify != nullptr);
    TCB_t* tcb = xTaskToNotify;
    taskENTER_CRITICAL();
    uint8_t original;
    BaseType_t result = apply_notification(tcb, uxIndexToNotify, ulValue, eAction,
                                           pulPreviousNotificationValue, &original);
    if (original == kNoteWaiting) {
        remove_from_state_list(tcb);
        add_to_ready_list(tcb);
        // A task waiting for a notification is on no event list.
        configASSERT(tcb->wait_link.container == nullptr);
        reset_next_unblock_time();
        if (tcb->run_prio > pxCurrentTCB->run_prio) {
            portYIELD_WITHIN_API();
        }
    }
    taskEXIT_CRITICAL();
    return result;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                     uint32_t ulValue, eNotifyAction eAction,
                                     uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    configASSERT(xTaskToNotify != nullptr);
    configASSERT(uxIndexToNotify < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    TCB_t* tcb = xTaskToNotify;
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    uint8_t original;
    BaseType_t result = apply_notification(tcb, uxIndexToNotify, ulValue, eAction,
                                           pulPreviousNotificationValue, &original);
    if (original == kNoteWaiting) {
        configASSERT(tcb->wait_link.container == nullptr);
        if (suspend_depth == 0) {
            remove_from_state_list(tcb);
            add_to_ready_list(tcb);
            reset_next_unblock_time();
        } else {
            // While the scheduler is suspended the free wait link carries the task. A second
            // notification does not insert it again, because the state is no longer kNoteWaiting.
            list_insert_end(&parked_ready, &tcb->wait_link);
        }
        if (tcb->run_prio > pxCurrentTCB->run_prio) {
            if (pxHigherPriorityTaskWoken != nullptr) {
                *pxHigherPriorityTaskWoken = pdTRUE;
            }
            // Keeps the request even if the interrupt handler passes no flag or ignores it; the
            // next tick or xTaskResumeAll then asks for the switch.
            switch_owed = pdTRUE;
        }
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return result;
}

void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken) {
    (void)xTaskGenericNotifyFromISR(xTaskToNotify, uxIndexToNotify, 0, eIncrement, nullptr,
                                    pxHigherPriorityTaskWoken);
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait) {
    api_point();
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    TCB_t* self = pxCurrentTCB;
    taskENTER_CRITICAL();
    // A pending notification skips the wait, and the clearing on entry as well, so the bits
    // already delivered are not lost.
    if (self->note_state[uxIndexToWaitOn] != kNoteReceived) {
        self->note_value[uxIndexToWaitOn] &= ~ulBitsToClearOnEntry;
        self->note_state[uxIndexToWaitOn] = kNoteWaiting;
        // With a wait of 0 the state is still set to waiting, but the task stays ready, and the
        // second half reports whether anything came in between.
        if (xTicksToWait > 0) {
            assert_may_block();
            add_current_task_to_delayed_list(xTicksToWait, true);
            portYIELD_WITHIN_API(); // taken when the critical section ends
        }
    }
    taskEXIT_CRITICAL();

    BaseType_t result;
    // Reached after the wake-up or at once. The state is read again because a notification or a
    // timeout may have ended the wait.
    taskENTER_CRITICAL();
    // Written before the clearing on exit and also after a timeout, so the caller sees the full
    // value in both cases.
    if (pulNotificationValue != nullptr) {
        *pulNotificationValue = self->note_value[uxIndexToWaitOn];
    }
    // A timeout does not touch the notification state, so anything other than kNoteReceived means
    // that none arrived.
    if (self->note_state[uxIndexToWaitOn] != kNoteReceived) {
        result = pdFALSE;
    } else {
        self->note_value[uxIndexToWaitOn] &= ~ulBitsToClearOnExit;
        result = pdTRUE;
    }
    self->note_state[uxIndexToWaitOn] = kNoteIdle;
    taskEXIT_CRITICAL();
    return result;
}

uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit,
                                 TickType_t xTicksToWait) {
    api_point();
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    TCB_t* self = pxCurrentTCB;
    taskENTER_CRITICAL();
    // Uses the value as a count and tests that, not the state. A pending notification whose value
    // is 0 therefore does not end the wait.
    if (self->note_value[uxIndexToWaitOn] == 0) {
        self->note_state[uxIndexToWaitOn] = kNoteWaiting;
        if (xTicksToWait > 0) {
            assert_may_block();
            add_current_task_to_delayed_list(xTicksToWait, true);
            portYIELD_WITHIN_API();
        }
    }
    taskEXIT_CRITICAL();

    taskENTER_CRITICAL();
    uint32_t value = self->note_value[uxIndexToWaitOn];
    if (value != 0) {
        // The returned count is the one before the change: from 3 the caller gets 3, and either 2
        // or, with xClearCountOnExit, 0 remains. After a timeout with the count still 0, the
        // result is 0.
        self->note_value[uxIndexToWaitOn] = xClearCountOnExit != pdFALSE ? 0 : value - 1;
    }
    self->note_state[uxIndexToWaitOn] = kNoteIdle;
    taskEXIT_CRITICAL();
    return value;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
    api_point();
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    TCB_t* tcb = tcb_of(xTask);
    BaseType_t result = pdFAIL;
    taskENTER_CRITICAL();
    // Only an unread notification is withdrawn, and its value stays. A waiting state is left
    // alone, since the task could not be woken by a notification without it.
    if (tcb->note_state[uxIndexToClear] == kNoteReceived) {
        tcb->note_state[uxIndexToClear] = kNoteIdle;
        result = pdPASS;
    }
    taskEXIT_CRITICAL();
    return result;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear,
                                       uint32_t ulBitsToClear) {
    api_point();
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    TCB_t* tcb = tcb_of(xTask);
    taskENTER_CRITICAL();
    // Returns the value from before the clearing. The state is not changed, so a pending
    // notification stays pending even if all its bits are cleared.
    uint32_t value = tcb->note_value[uxIndexToClear];
    tcb->note_value[uxIndexToClear] &= ~ulBitsToClear;
    taskEXIT_CRITICAL();
    return value;
}
