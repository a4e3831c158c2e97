// The TCP/IP stack's operating-system layer on the core runtime: time, the protection lock,
// mutexes, binary semaphores, pointer mailboxes, threads, the per-thread connection semaphore,
// the core-lock check and diagnostic output. Every failure other than a full mailbox on a try-post
// and the time-out of a wait is a contract violation and halts the system.

#include "lwip/opt.h"

#include "lwip/mem.h"
#include "lwip/stats.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/mutex.h"
#include "tovu/core/semaphore.h"
#include "tovu/core/thread.h"
#include "tovu/core/tovu_string.h"

#include "tovu_hal_random.h"

#include <stdarg.h>
#include <stdlib.h>

#define TAG "LwipGlue"

// The thread-local slot of a thread's connection semaphore.
#define SYS_ARCH_NETCONN_SEM_SLOT 0

// Ties a stack thread to the function it runs. sys_thread_new allocates it on the heap and hands
// it out as the thread handle. It is the context of both the thread body and the state callback,
// and it is freed when the thread stops.
struct SysArchThread {
    TovuThread* thread;
    lwip_thread_fn function;
    void* argument;
};

// The process-wide recursive protection lock, made by sys_init.
static TovuMutex* sys_arch_protection = NULL;
// The stack's own thread, once it has started; empty while the stack starts.
static TovuThread* volatile sys_arch_tcpip_thread = NULL;

// The stack asks for an unlimited wait with 0, while a queue call given 0 ticks does not wait, as
// sys_mbox_trypost relies on. Passing 0 through unchanged would turn an endless wait into a poll.
static uint32_t sys_arch_ticks(uint32_t timeout_ms) {
    return timeout_ms == 0 ? (uint32_t)TovuWaitForever : tovu_ms_to_ticks(timeout_ms);
}

/* ---- Start-up, time and protection ------------------------------------------------------ */

void sys_init(void) {
    // A second call would replace a lock that may be held, so it halts instead.
    tovu_check(sys_arch_protection == NULL);
    sys_arch_protection = tovu_mutex_alloc(TovuMutexTypeRecursive);
}

// The product is formed in 64 bits because tick * 1000 soon outgrows 32: at 1000 ticks a second,
// tick 5,000,000 gives 5,000,000,000 before the division brings it back to 5,000,000 ms.
u32_t sys_now(void) {
    return (u32_t)((uint64_t)tovu_get_tick() * 1000U / tovu_kernel_get_tick_frequency());
}

// Nesting is counted by the recursive mutex itself, so the returned value is a constant that
// sys_arch_unprotect ignores. Each call needs its own unprotect from the same thread, and sys_init
// must have run before the first.
sys_prot_t sys_arch_protect(void) {
    tovu_check(sys_arch_protection != NULL);
    tovu_check(tovu_mutex_acquire(sys_arch_protection, TovuWaitForever) == TovuStatusOk);
    return 1;
}

void sys_arch_unprotect(sys_prot_t pval) {
    (void)pval;
    tovu_check(tovu_mutex_release(sys_arch_protection) == TovuStatusOk);
}

/* ---- Mutexes ---------------------------------------------------------------------------- */

err_t sys_mutex_new(sys_mutex_t* mutex) {
    // The handle must be cleared by the caller beforehand; creating over a live mutex halts rather
    // than losing it.
    tovu_check(mutex != NULL && *mutex == NULL);
    *mutex = tovu_mutex_alloc(TovuMutexTypeNormal);
    // The macro's argument names a field of the statistics, not the parameter that happens to
    // share its name.
    SYS_STATS_INC_USED(mutex);
    return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) {
    tovu_check(mutex != NULL && *mutex != NULL);
    tovu_check(tovu_mutex_acquire(*mutex, TovuWaitForever) == TovuStatusOk);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
    tovu_check(mutex != NULL && *mutex != NULL);
    tovu_check(tovu_mutex_release(*mutex) == TovuStatusOk);
}

void sys_mutex_free(sys_mutex_t* mutex) {
    tovu_check(mutex != NULL && *mutex != NULL);
    tovu_mutex_free(*mutex);
    *mutex = NULL;
    SYS_STATS_DEC(mutex.used);
}

/* ---- Semaphores ------------------------------------------------------------------------- */

// A connection call made by a thread that never registered reaches its (missing) semaphore here.
static TovuSemaphore* sys_arch_sem_of(sys_sem_t* sem) {
    if (sem == NULL) {
        tovu_crash("Thread not registered with the network");
    }
    // A null handle behind a valid pointer means a semaphore not yet created or already freed,
    // since sys_sem_free clears it.
    tovu_check(*sem != NULL);
    return *sem;
}

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
    tovu_check(sem != NULL);
    // The count is the initial state, 0 for taken or 1 for given; the maximum is fixed at 1 below.
    tovu_check(count <= 1);
    *sem = tovu_semaphore_alloc(1, count);
    SYS_STATS_INC_USED(sem);
    return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) {
    // Releasing a semaphore that is already given is no error for the stack.
    (void)tovu_semaphore_release(sys_arch_sem_of(sem));
}

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout) {
    TovuStatus status = tovu_semaphore_acquire(sys_arch_sem_of(sem), sys_arch_ticks(timeout));
    // A bounded wait may end with either status, and both count as a time-out. For an endless
    // wait, a resource error is no time-out and halts at the check below.
    if (status == TovuStatusErrorTimeout || (timeout != 0 && status == TovuStatusErrorResource)) {
        return SYS_ARCH_TIMEOUT;
    }
    tovu_check(status == TovuStatusOk);
    return 1;
}

void sys_sem_free(sys_sem_t* sem) {
    tovu_semaphore_free(sys_arch_sem_of(sem));
    *sem = NULL;
    SYS_STATS_DEC(sem.used);
}

/* ---- Mailboxes -------------------------------------------------------------------------- */

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    tovu_check(mbox != NULL);
    tovu_check(size > 0);
    *mbox = tovu_message_queue_alloc((uint32_t)size, sizeof(void*));
    SYS_STATS_INC_USED(mbox);
    return ERR_OK;
}

// Waits without limit for a free slot, so a thread that is the mailbox's sole reader would block
// itself by posting to a full one. The queue's element is the pointer, hence &msg; the object
// behind it stays where it is and must live until the receiver is done with it.
void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    tovu_check(mbox != NULL && *mbox != NULL);
    tovu_check(tovu_message_queue_put(*mbox, &msg, TovuWaitForever) == TovuStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    tovu_check(mbox != NULL && *mbox != NULL);
    // With 0 ticks the put returns at once. Whatever the reason for a failure, the stack sees
    // ERR_MEM and keeps ownership of the message.
    if (tovu_message_queue_put(*mbox, &msg, 0) != TovuStatusOk) {
        SYS_STATS_INC(mbox.err);
        return ERR_MEM;
    }
    return ERR_OK;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) {
    return sys_mbox_trypost(mbox, msg);
}

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
    tovu_check(mbox != NULL && *mbox != NULL);
    void* scratch = NULL;
    // A caller may pass no destination to discard a message; the queue still needs somewhere to
    // write it.
    void** into = msg != NULL ? msg : &scratch;
    TovuStatus status = tovu_message_queue_get(*mbox, into, sys_arch_ticks(timeout));
    if (status == TovuStatusOk) {
        return 1;
    }
    // On a time-out the caller's pointer is cleared, so no stale message can be mistaken for a new
    // one. With timeout 0, any status but success goes on to the crash.
    if (timeout != 0 && (status == TovuStatusErrorTimeout || status == TovuStatusErrorResource)) {
        *into = NULL;
        return SYS_ARCH_TIMEOUT;
    }
    tovu_crash("sys_arch_mbox_fetch: unexpected error");
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
    tovu_check(mbox != NULL && *mbox != NULL);
    void* scratch = NULL;
    void** into = msg != NULL ? msg : &scratch;
    // Success is 0 here, unlike the 1 of sys_arch_mbox_fetch, and any failed get is reported as an
    // empty mailbox.
    if (tovu_message_queue_get(*mbox, into, 0) != TovuStatusOk) {
        *into = NULL;
        return SYS_MBOX_EMPTY;
    }
    return 0;
}

void sys_mbox_free(sys_mbox_t* mbox) {
    tovu_check(mbox != NULL && *mbox != NULL);
    tovu_message_queue_free(*mbox);
    *mbox = NULL;
    SYS_STATS_DEC(mbox.used);
}

/* ---- Threads ---------------------------------------------------------------------------- */

static int32_t sys_arch_thread_body(void* context) {
    SysArchThread* record = (SysArchThread*)context;
    record->function(record->argument);
    return 0;
}

// A stack thread whose function returned is freed, with its record, once "Init" has reaped it.
static void sys_arch_thread_state(TovuThread* thread, TovuThreadState state, void* context) {
    if (state == TovuThreadStateStopped) {
        tovu_thread_free(thread);
        free(context);
    }
}

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn function, void* argument,
                            int stack_size, int priority) {
    (void)priority; // every stack thread runs at the default priority
    tovu_check(function != NULL && stack_size > 0);
    SysArchThread* record = (SysArchThread*)malloc(sizeof(SysArchThread));
    tovu_check(record != NULL);
    record->function = function;
    record->argument = argument;
    record->thread = tovu_thread_alloc_ex(name, (uint32_t)stack_size, sys_arch_thread_body, record);
    // The callback and its context are set before the start; a thread that finished quickly could
    // otherwise stop with nobody to free it.
    tovu_thread_set_state_callback(record->thread, sys_arch_thread_state);
    tovu_thread_set_state_context(record->thread, record);
    tovu_thread_start(record->thread);
    // The handle stays valid only while the thread lives: once its function returns, the state
    // callback frees this record.
    return record;
}

/* ---- Per-thread connection semaphore ---------------------------------------------------- */

sys_sem_t* sys_arch_netconn_sem_get(void) {
    return (sys_sem_t*)tovu_thread_local_storage_pointer_get(tovu_thread_get_current_id(),
                                                             SYS_ARCH_NETCONN_SEM_SLOT);
}

void sys_arch_netconn_sem_alloc(void) {
    if (sys_arch_netconn_sem_get() != NULL) {
        return;
    }
    sys_sem_t* sem = (sys_sem_t*)mem_malloc(sizeof(sys_sem_t));
    LWIP_ASSERT("sem != NULL", sem != NULL);
    *sem = NULL;
    // Starts at 0, so the first wait blocks until the stack signals that the request is done.
    err_t err = sys_sem_new(sem, 0);
    LWIP_ASSERT("err == ERR_OK", err == ERR_OK);
    LWIP_ASSERT("sem invalid", sys_sem_valid(sem));
    tovu_thread_local_storage_pointer_set(tovu_thread_get_current_id(), SYS_ARCH_NETCONN_SEM_SLOT,
                                          sem);
}

void sys_arch_netconn_sem_free(void) {
    sys_sem_t* sem = sys_arch_netconn_sem_get();
    if (sem == NULL) {
        return;
    }
    // The semaphore goes before the memory that holds its handle. Clearing the slot afterwards
    // makes a repeated free a no-op and lets the thread register again.
    sys_sem_free(sem);
    mem_free(sem);
    tovu_thread_local_storage_pointer_set(tovu_thread_get_current_id(), SYS_ARCH_NETCONN_SEM_SLOT,
                                          NULL);
}

// Swaps the slot's pointer without freeing or creating anything; the caller becomes responsible
// for the semaphore returned, which may be null.
sys_sem_t* sys_arch_netconn_sem_exchange(sys_sem_t* sem) {
    sys_sem_t* held = sys_arch_netconn_sem_get();
    tovu_thread_local_storage_pointer_set(tovu_thread_get_current_id(), SYS_ARCH_NETCONN_SEM_SLOT,
                                          sem);
    return held;
}

/* ---- Core lock -------------------------------------------------------------------------- */

void sys_mark_tcpip_thread(void) {
    sys_arch_tcpip_thread = tovu_thread_get_current();
}

void sys_check_core_locking(void) {
    // Tested before the start-up exemption, so a call with interrupts masked halts even while the
    // stack is not yet running.
    if (tovu_kernel_is_irq_or_masked()) {
        tovu_crash("Function called from an ISR");
    }
    if (sys_arch_tcpip_thread == NULL) {
        return; // the stack is still starting
    }
    // The recorded thread only tells that the stack has started. Ownership of the lock is what
    // counts, so the stack's own thread must hold it too.
    if (lock_tcpip_core == NULL ||
        tovu_mutex_get_owner(lock_tcpip_core) != tovu_thread_get_current_id()) {
        tovu_crash("Function called without core lock");
    }
}

/* ---- Diagnostics ------------------------------------------------------------------------ */

void lwip_glue_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    TovuString* line = tovu_string_alloc_vprintf(format, args);
    va_end(args);
    size_t size = tovu_string_size(line);
    // Strips trailing line breaks, as the log ends each line itself: "pbuf 3 of rx\r\n\n" shrinks
    // from 15 characters to 12. Breaks inside the text stay, and a message of nothing but breaks
    // reaches 0 and is not logged.
    while (size > 0) {
        char c = tovu_string_get_char(line, size - 1);
        if (c != '\r' && c != '\n') {
            break;
        }
        --size;
    }
    tovu_string_left(line, size);
    if (size > 0) {
        // The text goes in as an argument, so a percent sign in it is not read as a format.
        TOVU_LOG_D(TAG, "%s", tovu_string_get_cstr(line));
    }
    tovu_string_free(line);
}

void lwip_glue_assert(const char* message) {
    tovu_crash(message);
}

// ---- Random numbers ----------------------------------------------------------------------------

extern "C" unsigned int m47_lwip_rand(void) {
    return tovu_hal_random_get();
}
