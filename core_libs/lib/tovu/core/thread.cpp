/*
 * Wraps FreeRTOS tasks in thread objects that carry their own stack, identity, signal handler and
 * buffered standard streams. A thread is configured while Stopped, then tovu_thread_start creates
 * its task, and tovu_thread_body runs the callback and queues the thread for the reaper. The
 * reaper, running tovu_thread_scrub, deletes the task before it reports Stopped, which is what
 * lets a join finish and the memory be freed or reused. The running task finds its object again
 * through a thread-local storage slot, and the stdio and current-thread calls depend on it.
 * tovu_thread_init must create the reaper queue before any thread ends.
 */
#include "tovu/core/thread.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/memmgr.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/tovu_string.h"

#include <FreeRTOS.h>
#include <semphr.h>
#include <task.h>

#include <stdlib.h>
#include <string.h>

#include <tovu_hal_memory.h>

#define TAG "TovuThread"

// FreeRTOS stream and message buffers use notification index 0, so thread flags live at index 1 to
// keep the two from disturbing each other.
#define THREAD_NOTIFY_INDEX 1
// Slot that leads from a task back to its TovuThread. The public storage accessors accept index 0
// only, so callers cannot overwrite it through them.
#define THREAD_LOCAL_STORAGE_THREAD 1
// 262140 bytes, which is the largest multiple of 4 below 256 KiB.
#define THREAD_MAX_STACK_SIZE 0x3FFFCU
// The top bit is not usable as a flag: both setting and waiting refuse a mask that contains it,
// which leaves bits 0 to 30.
#define THREAD_FLAGS_INVALID 0x80000000U

// Per-thread output. The buffer holds an unfinished line until a newline or a flush; without a
// callback the text goes to the log.
typedef struct {
    TovuThreadStdoutWriteCallback write_callback;
    TovuString* buffer;
    void* context;
} TovuThreadStdout;

// Per-thread input. Bytes in unread_buffer are handed out before the callback is asked for more.
typedef struct {
    TovuThreadStdinReadCallback read_callback;
    TovuString* unread_buffer;
    void* context;
} TovuThreadStdin;

struct TovuThread {
    // Must stay the first member. A static task's handle is the address of its control block, so
    // the thread pointer and the task handle are the same address; tovu_thread_get_id returns the
    // one, tovu_thread_get_current_id the other, and functions taking a TovuThreadId cast it to a
    // task handle.
    StaticTask_t container;
    StackType_t* stack_buffer;
    // Volatile because tovu_thread_join polls it while the reaper, another task, changes it.
    volatile TovuThreadState state;
    int32_t ret;

    TovuThreadCallback callback;
    void* context;

    TovuThreadStateCallback state_callback;
    void* state_context;

    TovuThreadSignalCallback signal_callback;
    void* signal_context;
    // Held by a sender while it reads and calls the signal callback, and by whoever replaces
    // it: once the callback is replaced, no sender still uses the old one or its context.
    StaticSemaphore_t signal_lock;

    char* name;
    char* appid;

    TovuThreadPriority priority;

    size_t stack_size;
    // Allocation balance measured at the end of a run, written only when heap tracing is enabled.
    size_t heap_size;

    TovuThreadStdout output;
    TovuThreadStdin input;

    // A service thread takes its object and stack from the memory pool. It may not be freed,
    // joined or given another stack, and its callback must never return.
    bool is_service;
    bool heap_trace_enabled;
};

// The reaper queue: ended threads on their way to "Init".
static TovuMessageQueue* tovu_thread_scrub_message_queue = NULL;

// The thread whose Stopped state callback the reaper is running, and the reaper's task. Until
// that callback returns the thread is Stopped for the callback only (which may read its return
// code, free it or start it again); a join waits, and nobody else may free, configure or
// start it.
static TovuThread* volatile tovu_thread_reported = NULL;
static TaskHandle_t tovu_thread_reporter = NULL;

static TaskHandle_t task_of(TovuThread* thread) {
    return (TaskHandle_t)&thread->container;
}

// Interrupt context only: a thread that merely masks interrupts is still itself.
static bool in_interrupt(void) {
    return xPortIsInsideInterrupt() != pdFALSE;
}

// Gives NULL for a task that was not started through tovu_thread_body, since only that function
// fills the slot with a thread.
static TovuThread* thread_of_task(TaskHandle_t task) {
    if (task == NULL) {
        return NULL;
    }
    return (TovuThread*)pvTaskGetThreadLocalStoragePointer(task, THREAD_LOCAL_STORAGE_THREAD);
}

// The callback runs in whichever task makes the change: the starter for Starting, the thread
// itself for Running and Stopping, the reaper for Stopped. The state is stored first, so the
// callback already sees the new value.
static void tovu_thread_set_state(TovuThread* thread, TovuThreadState state) {
    tovu_assert(thread);
    thread->state = state;
    if (thread->state_callback) {
        thread->state_callback(thread, state, thread->state_context);
    }
}

// Each queue item is one thread pointer. With eight ended threads waiting, the next one to end
// blocks in its put until the reaper takes one out.
void tovu_thread_init(void) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    tovu_thread_scrub_message_queue = tovu_message_queue_alloc(8, sizeof(TovuThread*));
}

static SemaphoreHandle_t signal_lock_of(TovuThread* thread) {
    return (SemaphoreHandle_t)&thread->signal_lock;
}

// Takes the signal lock where a thread could be switched away with it; in an interrupt, with
// interrupts masked or while the scheduler does not switch, nothing else runs meanwhile.
static bool signal_lock(TovuThread* thread) {
    if (in_interrupt() || tovu_kernel_is_irq_or_masked() ||
        xTaskGetSchedulerState() != taskSCHEDULER_RUNNING) {
        return false;
    }
    tovu_check(xSemaphoreTakeRecursive(signal_lock_of(thread), portMAX_DELAY) == pdPASS);
    return true;
}

// The flag is the result of signal_lock, so a caller that skipped the lock does not give back a
// mutex it never took.
static void signal_unlock(TovuThread* thread, bool locked) {
    if (locked) {
        tovu_check(xSemaphoreGiveRecursive(signal_lock_of(thread)) == pdPASS);
    }
}

// Stopped, and not being reported Stopped to anyone but the caller.
static bool is_stopped_for_caller(const TovuThread* thread) {
    return thread->state == TovuThreadStateStopped &&
           (tovu_thread_reported != thread || xTaskGetCurrentTaskHandle() == tovu_thread_reporter);
}

// Common initialisation of every thread object.
static void tovu_thread_init_common(TovuThread* thread) {
    // The mutex is recursive so that a thread signalling itself can signal again, or replace its
    // own signal callback, from inside that callback without deadlocking.
    tovu_check(xSemaphoreCreateRecursiveMutexStatic(&thread->signal_lock) ==
               signal_lock_of(thread));
    thread->output.buffer = tovu_string_alloc();
    thread->input.unread_buffer = tovu_string_alloc();

    // The creating thread is the parent. Its appid is copied, so the child keeps a valid string
    // after the parent is freed; "unknown" stands in when the creator is no TovuThread or has no
    // appid, and "driver" marks threads made before the scheduler starts.
    TovuThread* parent = NULL;
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        parent = thread_of_task(xTaskGetCurrentTaskHandle());
        if (parent != NULL && parent->appid != NULL) {
            tovu_thread_set_appid(thread, parent->appid);
        } else {
            tovu_thread_set_appid(thread, "unknown");
        }
    } else {
        tovu_thread_set_appid(thread, "driver");
    }

    thread->priority = TovuThreadPriorityNormal;

    switch (tovu_hal_memory_get_heap_track_mode()) {
        case TovuHalMemoryHeapTrackModeAll:
            thread->heap_trace_enabled = true;
            break;
        case TovuHalMemoryHeapTrackModeTree:
            // In tree mode tracing is inherited, so enabling it on one thread also covers the
            // threads it creates afterwards, and theirs in turn.
            thread->heap_trace_enabled = parent != NULL && parent->heap_trace_enabled;
            break;
        default:
            thread->heap_trace_enabled = false;
            break;
    }
}

// Leaves the callback and stack to the caller; tovu_thread_start refuses to run a thread without
// them.
TovuThread* tovu_thread_alloc(void) {
    TovuThread* thread = (TovuThread*)malloc(sizeof(TovuThread));
    tovu_thread_init_common(thread);
    return thread;
}

TovuThread* tovu_thread_alloc_ex(const char* name, uint32_t stack_size, TovuThreadCallback callback,
                                 void* context) {
    TovuThread* thread = tovu_thread_alloc();
    tovu_thread_set_name(thread, name);
    tovu_thread_set_stack_size(thread, stack_size);
    tovu_thread_set_callback(thread, callback);
    tovu_thread_set_context(thread, context);
    return thread;
}

TovuThread* tovu_thread_alloc_service(const char* name, uint32_t stack_size,
                                      TovuThreadCallback callback, void* context) {
    TovuThread* thread = (TovuThread*)memmgr_alloc_from_pool(sizeof(TovuThread));
    tovu_thread_init_common(thread);
    // Set directly rather than through tovu_thread_set_stack_size, which takes stacks from the
    // heap and rejects service threads.
    thread->stack_buffer = (StackType_t*)memmgr_alloc_from_pool(stack_size);
    thread->stack_size = stack_size;
    thread->is_service = true;
    tovu_thread_set_name(thread, name);
    tovu_thread_set_callback(thread, callback);
    tovu_thread_set_context(thread, context);
    return thread;
}

// The caller must make sure nobody is still signalling the thread, as its lock and the object
// holding it go away here.
void tovu_thread_free(TovuThread* thread) {
    tovu_check(thread);
    tovu_check(!thread->is_service);
    tovu_check(is_stopped_for_caller(thread));
    vSemaphoreDelete(signal_lock_of(thread));
    // A later allocation may get this same address. Left in place, the marker would make that new
    // thread look as if it were still being reported, and joins on it would wait for the old
    // callback.
    if (tovu_thread_reported == thread) {
        tovu_thread_reported = NULL; // freed by its own Stopped callback
    }
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    tovu_string_free(thread->output.buffer);
    tovu_string_free(thread->input.unread_buffer);
    free(thread);
}

// Setters: only while the thread is stopped.
static void check_stopped(TovuThread* thread) {
    tovu_check(thread);
    tovu_check(is_stopped_for_caller(thread));
}

void tovu_thread_set_name(TovuThread* thread, const char* name) {
    check_stopped(thread);
    if (thread->name) {
        free(thread->name);
    }
    // The name is copied, so the caller keeps ownership of its string; NULL clears the name.
    thread->name = name ? strdup(name) : NULL;
}

void tovu_thread_set_appid(TovuThread* thread, const char* appid) {
    check_stopped(thread);
    if (thread->appid) {
        free(thread->appid);
    }
    thread->appid = appid ? strdup(appid) : NULL;
}

void tovu_thread_set_stack_size(TovuThread* thread, size_t stack_size) {
    check_stopped(thread);
    // The size is in bytes and must be a multiple of 4: 2048 is accepted, 2050 is not.
    tovu_check(stack_size != 0U && stack_size <= THREAD_MAX_STACK_SIZE && (stack_size % 4U) == 0U);
    tovu_check(!thread->is_service);
    if (thread->stack_buffer) {
        free(thread->stack_buffer);
    }
    thread->stack_buffer = (StackType_t*)malloc(stack_size);
    thread->stack_size = stack_size;
}

void tovu_thread_set_callback(TovuThread* thread, TovuThreadCallback callback) {
    check_stopped(thread);
    thread->callback = callback;
}

void tovu_thread_set_context(TovuThread* thread, void* context) {
    check_stopped(thread);
    thread->context = context;
}

void tovu_thread_set_priority(TovuThread* thread, TovuThreadPriority priority) {
    check_stopped(thread);
    tovu_check(priority <= TovuThreadPriorityIsr);
    thread->priority = priority;
}

// Changes the running task only. The priority stored in the object stays as it was and applies
// again at the next start.
void tovu_thread_set_current_priority(TovuThreadPriority priority) {
    tovu_check(priority <= TovuThreadPriorityIsr);
    vTaskPrioritySet(NULL, priority);
}

void tovu_thread_set_state_callback(TovuThread* thread, TovuThreadStateCallback callback) {
    check_stopped(thread);
    thread->state_callback = callback;
}

void tovu_thread_set_state_context(TovuThread* thread, void* context) {
    check_stopped(thread);
    thread->state_context = context;
}

// Allowed on a stopped thread, or by the thread on itself while it runs.
void tovu_thread_set_signal_callback(TovuThread* thread, TovuThreadSignalCallback callback,
                                     void* context) {
    tovu_check(thread);
    tovu_check(is_stopped_for_caller(thread) || thread == tovu_thread_get_current());
    bool locked = signal_lock(thread);
    // An interrupt sender does not take the lock, so the critical section is what keeps it from
    // seeing the new callback paired with the old context.
    TOVU_CRITICAL_ENTER();
    thread->signal_callback = callback;
    thread->signal_context = context;
    TOVU_CRITICAL_EXIT();
    signal_unlock(thread, locked);
}

TovuThreadSignalCallback tovu_thread_get_signal_callback(const TovuThread* thread) {
    tovu_check(thread);
    return thread->signal_callback;
}

void tovu_thread_enable_heap_trace(TovuThread* thread) {
    check_stopped(thread);
    thread->heap_trace_enabled = true;
}

void tovu_thread_disable_heap_trace(TovuThread* thread) {
    check_stopped(thread);
    thread->heap_trace_enabled = false;
}

// ---- Running --------------------------------------------------------------------------------

static void tovu_thread_body(void* context) {
    tovu_check(context);
    TovuThread* thread = (TovuThread*)context;

    tovu_check(pvTaskGetThreadLocalStoragePointer(NULL, THREAD_LOCAL_STORAGE_THREAD) == NULL);
    vTaskSetThreadLocalStoragePointer(NULL, THREAD_LOCAL_STORAGE_THREAD, thread);

    // Holds because tovu_thread_start stores Starting before it creates the task.
    tovu_check(thread->state == TovuThreadStateStarting);
    tovu_thread_set_state(thread, TovuThreadStateRunning);

    if (thread->heap_trace_enabled) {
        memmgr_heap_enable_thread_trace((TovuThreadId)thread);
    }

    thread->ret = thread->callback(thread->context);

    if (thread->is_service) {
        tovu_crash("Service threads MUST NOT return");
    }

    if (thread->heap_trace_enabled) {
        tovu_delay_ms(33);
        // Must be read before tracing is disabled below. Any non-zero balance is logged as an
        // error, zero as information.
        thread->heap_size = memmgr_heap_get_thread_memory((TovuThreadId)thread);
        const char* name = thread->name ? thread->name : "Thread";
        if (thread->heap_size != 0U) {
            TOVU_LOG_E(TAG, "%s allocation balance: %zu", name, thread->heap_size);
        } else {
            TOVU_LOG_I(TAG, "%s allocation balance: %zu", name, thread->heap_size);
        }
        memmgr_heap_disable_thread_trace((TovuThreadId)thread);
    }

    tovu_check(thread->state == TovuThreadStateRunning);
    // Sends out an unfinished last line while this task is still current, because the flush looks
    // up the calling thread's own buffer.
    tovu_thread_stdout_flush();
    tovu_thread_set_state(thread, TovuThreadStateStopping);

    // A task cannot free the stack it runs on, so the reaper finishes the work. It may delete this
    // task before the suspend below is reached, which is fine; execution past the suspend means
    // someone resumed an ended thread.
    tovu_message_queue_put(tovu_thread_scrub_message_queue, &thread, TovuWaitForever);
    vTaskSuspend(NULL);
    tovu_crash("You are doing it wrong");
}

void tovu_thread_start(TovuThread* thread) {
    tovu_check(thread);
    tovu_check(thread->callback);
    tovu_check(is_stopped_for_caller(thread));
    tovu_check(thread->stack_size > 0U);

    // Must come before the task is created: a new task of higher priority runs at once, and
    // tovu_thread_body checks for Starting.
    tovu_thread_set_state(thread, TovuThreadStateStarting);

    // FreeRTOS counts stack depth in StackType_t units, not bytes: with 4-byte units, 2048 bytes
    // become 512.
    TaskHandle_t task = xTaskCreateStatic(
        tovu_thread_body, thread->name, (uint32_t)(thread->stack_size / sizeof(StackType_t)),
        thread, thread->priority, thread->stack_buffer, &thread->container);
    tovu_check(task == task_of(thread));
}

// Blocks by polling, with no time limit. A thread that was never started is already Stopped and
// returns at once; one restarted by its own Stopped callback is waited for through the next run as
// well. Joining oneself would never end, hence the check.
bool tovu_thread_join(TovuThread* thread) {
    tovu_check(thread);
    tovu_check(!thread->is_service);
    tovu_check(tovu_thread_get_current() != thread);
    // Stopped is set by the reaper in "Init", and the join completes once the Stopped state
    // callback has returned too; until then, look again every two ticks.
    while (thread->state != TovuThreadStateStopped || tovu_thread_reported == thread) {
        tovu_delay_tick(2);
    }
    return true;
}

// Handles one ended thread per call and blocks until there is one, so the reaper has to call it
// repeatedly.
void tovu_thread_scrub(void) {
    TovuThread* thread = NULL;
    tovu_check(tovu_message_queue_get(tovu_thread_scrub_message_queue, &thread, TovuWaitForever) ==
               TovuStatusOk);
    TaskHandle_t task = task_of(thread);
    tovu_check(pvTaskGetThreadLocalStoragePointer(task, THREAD_LOCAL_STORAGE_THREAD) == thread);
    vTaskSetThreadLocalStoragePointer(task, THREAD_LOCAL_STORAGE_THREAD, NULL);
    // Deletion comes before Stopped is announced, because from then on the stack and control block
    // may be freed or reused for a new task.
    vTaskDelete(task);
    // The reporter is set before the marker, and the marker before the state. Another task that
    // sees Stopped therefore also sees that the report is still going on, and does not take the
    // thread as finished too early.
    tovu_thread_reporter = xTaskGetCurrentTaskHandle();
    tovu_thread_reported = thread;
    tovu_thread_set_state(thread, TovuThreadStateStopped);
    tovu_thread_reported = NULL; // the callback may have freed the thread: not touched again
}

TovuThreadState tovu_thread_get_state(TovuThread* thread) {
    tovu_check(thread);
    return thread->state;
}

TovuThreadId tovu_thread_get_id(TovuThread* thread) {
    tovu_check(thread);
    return (TovuThreadId)thread;
}

// Checks the state alone, so the Stopped callback can already read the code.
int32_t tovu_thread_get_return_code(TovuThread* thread) {
    tovu_check(thread);
    tovu_check(thread->state == TovuThreadStateStopped);
    return thread->ret;
}

// Meaningful after a run with heap tracing enabled; tovu_thread_body fills it in once the callback
// has returned.
size_t tovu_thread_get_heap_size(TovuThread* thread) {
    tovu_check(thread);
    return thread->heap_size;
}

// NULL before the scheduler starts, and also in a task that is not a TovuThread.
TovuThread* tovu_thread_get_current(void) {
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        return NULL;
    }
    return thread_of_task(xTaskGetCurrentTaskHandle());
}

TovuThreadId tovu_thread_get_current_id(void) {
    return (TovuThreadId)xTaskGetCurrentTaskHandle();
}

// Reads the kernel's own copy of the name, made when the task was created and cut to FreeRTOS's
// configured name length.
const char* tovu_thread_get_name(TovuThreadId thread_id) {
    if (in_interrupt() || thread_id == NULL) {
        return NULL;
    }
    return pcTaskGetName((TaskHandle_t)thread_id);
}

// The returned string belongs to the thread, so it is valid until that thread is freed or given
// another appid. It is never NULL: "system" covers interrupts, a null id and tasks without an
// appid.
const char* tovu_thread_get_appid(TovuThreadId thread_id) {
    if (in_interrupt() || thread_id == NULL) {
        return "system";
    }
    TovuThread* thread = thread_of_task((TaskHandle_t)thread_id);
    if (thread == NULL || thread->appid == NULL) {
        return "system";
    }
    return thread->appid;
}

uint32_t tovu_thread_get_stack_space(TovuThreadId thread_id) {
    if (in_interrupt() || thread_id == NULL) {
        return 0;
    }
    // This is the smallest amount of stack that has ever been free, not what is free now. FreeRTOS
    // reports it in stack units: 100 units of 4 bytes give 400.
    return (uint32_t)(uxTaskGetStackHighWaterMark((TaskHandle_t)thread_id) * sizeof(StackType_t));
}

void tovu_thread_yield(void) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    taskYIELD();
}

void tovu_thread_suspend(TovuThreadId thread_id) {
    vTaskSuspend((TaskHandle_t)thread_id);
}

// Index 0 is the one slot open to callers; the other slot used here holds the thread pointer.
void* tovu_thread_local_storage_pointer_get(TovuThreadId thread_id, uint32_t index) {
    tovu_check(index == 0U);
    return pvTaskGetThreadLocalStoragePointer((TaskHandle_t)thread_id, (BaseType_t)index);
}

void tovu_thread_local_storage_pointer_set(TovuThreadId thread_id, uint32_t index, void* pointer) {
    tovu_check(index == 0U);
    vTaskSetThreadLocalStoragePointer((TaskHandle_t)thread_id, (BaseType_t)index, pointer);
}

// Runs the target's callback in the sender's context, not in the target's task, and whatever state
// the target is in. A sender in an interrupt therefore runs the callback there too. Returns false
// when no callback is set.
bool tovu_thread_signal(const TovuThread* thread, uint32_t signal, void* arg) {
    tovu_check(thread);
    TovuThread* target = (TovuThread*)thread; // only its lock changes
    bool locked = signal_lock(target);
    // Copies the pair in one piece, then leaves the critical section so that the callback runs
    // with interrupts as the sender had them. The lock, where taken, keeps the pair in use until
    // the call returns.
    TOVU_CRITICAL_ENTER();
    TovuThreadSignalCallback callback = target->signal_callback;
    void* context = target->signal_context;
    TOVU_CRITICAL_EXIT();
    bool result = callback != NULL && callback(signal, arg, context);
    signal_unlock(target, locked);
    return result;
}

// ---- Thread flags ---------------------------------------------------------------------------

uint32_t tovu_thread_flags_set(TovuThreadId thread_id, uint32_t flags) {
    if (thread_id == NULL || (flags & THREAD_FLAGS_INVALID) != 0U) {
        return (uint32_t)TovuFlagErrorParameter;
    }
    TaskHandle_t task = (TaskHandle_t)thread_id;
    uint32_t previous = 0;
    // Masked interrupts count as interrupt context here, so the call that cannot block or switch
    // tasks directly is used.
    if (tovu_kernel_is_irq_or_masked()) {
        BaseType_t yield = pdFALSE;
        xTaskGenericNotifyFromISR(task, THREAD_NOTIFY_INDEX, flags, eSetBits, &previous, &yield);
        portYIELD_FROM_ISR(yield);
    } else {
        xTaskGenericNotify(task, THREAD_NOTIFY_INDEX, flags, eSetBits, &previous);
    }
    // The mask as it stood right after setting: 0x1 pending plus 0x4 gives 0x5. A waiting thread
    // may already have cleared some of it by the time the caller looks.
    return previous | flags;
}

uint32_t tovu_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if (tovu_kernel_is_irq_or_masked()) {
        return (uint32_t)TovuFlagErrorISR;
    }
    if ((flags & THREAD_FLAGS_INVALID) != 0U) {
        return (uint32_t)TovuFlagErrorParameter;
    }
    // Only the awaited bits are cleared when a wait succeeds, so other pending flags stay for a
    // later call.
    uint32_t clear = (options & TovuFlagNoClear) ? 0U : flags;
    uint32_t rflags = 0;
    uint32_t remaining = timeout;
    uint32_t start = xTaskGetTickCount();
    for (;;) {
        uint32_t value = 0;
        if (xTaskGenericNotifyWait(THREAD_NOTIFY_INDEX, 0, clear, &value, remaining) != pdPASS) {
            // A zero timeout is a poll, so finding nothing counts as a missing resource rather
            // than as a timeout.
            return timeout == 0U ? (uint32_t)TovuFlagErrorResource : (uint32_t)TovuFlagErrorTimeout;
        }
        // Bits collected in earlier rounds are already cleared in the kernel, so they must be kept
        // here. Waiting for all of 0x3: a first wake with 0x1 gives rflags 0x1, a second with 0x2
        // gives 0x3, and the wait is done. Unrelated bits from earlier rounds are dropped, while
        // those in the latest value are returned along with the awaited ones.
        rflags &= flags;
        rflags |= value;
        bool done =
            (options & TovuFlagWaitAll) ? ((flags & rflags) == flags) : ((flags & rflags) != 0U);
        if (done) {
            return rflags;
        }
        if (timeout == 0U) {
            return (uint32_t)TovuFlagErrorResource;
        }
        if (timeout != TovuWaitForever) {
            // The unsigned difference stays right when a 32-bit tick counter wraps: from
            // 0xFFFFFFF0 to 0x10 is 32 ticks.
            uint32_t elapsed = xTaskGetTickCount() - start;
            // Wakes by unrelated or partial flags must not extend the total wait: with a timeout
            // of 100 and 30 ticks gone, 70 remain. Once the time is used up, 0 allows one last
            // look without blocking.
            remaining = elapsed >= timeout ? 0U : timeout - elapsed;
        }
    }
}

// ---- Standard output and input --------------------------------------------------------------

static TovuThread* current_thread_for_stdio(void) {
    TovuThread* thread = tovu_thread_get_current();
    tovu_check(thread);
    return thread;
}

static void stdout_write_raw(TovuThread* thread, const char* data, size_t size) {
    if (thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        tovu_log_tx((const uint8_t*)data, size);
    }
}

static int32_t stdout_flush(TovuThread* thread) {
    TovuString* buffer = thread->output.buffer;
    size_t size = tovu_string_size(buffer);
    if (size > 0U) {
        stdout_write_raw(thread, tovu_string_get_cstr(buffer), size);
        tovu_string_reset(buffer);
    }
    return 0;
}

void tovu_thread_set_stdout_callback(TovuThreadStdoutWriteCallback callback, void* context) {
    TovuThread* thread = current_thread_for_stdio();
    // Text written so far still goes to the old callback, with its old context.
    stdout_flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void tovu_thread_set_stdin_callback(TovuThreadStdinReadCallback callback, void* context) {
    TovuThread* thread = current_thread_for_stdio();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

// Null data or a zero size is a request to flush, and returns 0.
size_t tovu_thread_stdout_write(const char* data, size_t size) {
    TovuThread* thread = current_thread_for_stdio();
    if (data == NULL || size == 0U) {
        return (size_t)stdout_flush(thread);
    }
    if (data[size - 1U] == '\n') {
        // A whole line: what is buffered goes first, then the line in one write.
        stdout_flush(thread);
        stdout_write_raw(thread, data, size);
    } else {
        // Writing "ab\ncd" sends "ab\n" and keeps "cd"; a following "ef\n" then sends "cd" and
        // "ef\n" as two writes.
        for (size_t i = 0; i < size; ++i) {
            tovu_string_push_back(thread->output.buffer, data[i]);
            if (data[i] == '\n') {
                stdout_flush(thread);
            }
        }
    }
    return size;
}

int32_t tovu_thread_stdout_flush(void) {
    return stdout_flush(current_thread_for_stdio());
}

// With 3 unread bytes and room for 10, those 3 are copied and the callback is asked for the other
// 7. It is not called when the unread bytes fill the request, and without a callback the result
// may be short, or 0, whatever the timeout.
size_t tovu_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
    TovuThread* thread = current_thread_for_stdio();
    size_t taken = 0;
    TovuString* unread = thread->input.unread_buffer;
    size_t waiting = tovu_string_size(unread);
    if (waiting > 0U) {
        taken = waiting < size ? waiting : size;
        memcpy(buffer, tovu_string_get_cstr(unread), taken);
        tovu_string_right(unread, taken);
    }
    if (taken < size && thread->input.read_callback) {
        taken += thread->input.read_callback(buffer + taken, size - taken, timeout,
                                             thread->input.context);
    }
    return taken;
}

// The numbers follow the order of FreeRTOS's eTaskState, not TovuThreadState.
const char* tovu_thread_state_name(uint32_t state) {
    switch (state) {
        case 0:
            return "Running";
        case 1:
            return "Ready";
        case 2:
            return "Blocked";
        case 3:
            return "Suspended";
        case 4:
            return "Deleted";
        case 5:
            return "Invalid";
        default:
            return "?";
    }
}
