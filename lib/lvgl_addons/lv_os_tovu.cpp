// The graphics library's OS layer over the core runtime: its threads are runtime threads, its
// mutexes runtime mutexes of the normal, non-recursive kind, and a sync object wakes its one
// waiting thread through thread flag 1. Called from the GUI thread and the render thread.
#include "lvgl.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/mutex.h"
#include "tovu/core/thread.h"

namespace {

constexpr uint32_t kSyncThreadFlag = 1;

// The library's five thread priorities, lowest first.
constexpr TovuThreadPriority lv_prio_map[] = {
    TovuThreadPriorityLowest, TovuThreadPriorityLow, TovuThreadPriorityNormal,
    TovuThreadPriorityHigh, TovuThreadPriorityHighest,
};

int32_t lv_thread_tovu_callback(void* context) {
    lv_thread_t* thread = static_cast<lv_thread_t*>(context);
    thread->callback(thread->user_data);
    return 0;
}

} // namespace

extern "C" {

lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data) {
    tovu_check(thread != nullptr);
    tovu_check(static_cast<size_t>(prio) < sizeof lv_prio_map / sizeof lv_prio_map[0]);
    thread->callback = callback;
    thread->user_data = user_data;
    thread->tovu_thread = tovu_thread_alloc_ex(name, static_cast<uint32_t>(stack_size),
                                               lv_thread_tovu_callback, thread);
    tovu_thread_set_priority(thread->tovu_thread, lv_prio_map[prio]);
    tovu_thread_start(thread->tovu_thread);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t* thread) {
    tovu_check(thread != nullptr);
    tovu_crash("TovuOsal: Cannot delete threads");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    tovu_check(mutex != nullptr);
    mutex->tovu_mutex = tovu_mutex_alloc(TovuMutexTypeNormal);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    tovu_check(mutex != nullptr);
    return tovu_mutex_acquire(mutex->tovu_mutex, TovuWaitForever) == TovuStatusOk ? LV_RESULT_OK
                                                                                  : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    tovu_check(mutex != nullptr);
    return tovu_mutex_release(mutex->tovu_mutex) == TovuStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    tovu_check(sync != nullptr);
    sync->sync_thread = nullptr;
    sync->sync_pending = false;
    return LV_RESULT_OK;
}

// A signal that came while nobody waited is taken at once; otherwise the caller is recorded
// (inside the critical section, so a signal cannot slip between the check and the record) and
// waits for its flag.
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    tovu_check(sync != nullptr);
    bool pending;
    {
        TOVU_CRITICAL_ENTER();
        pending = sync->sync_pending;
        sync->sync_pending = false;
        if (!pending) {
            sync->sync_thread = tovu_thread_get_current_id();
        }
        TOVU_CRITICAL_EXIT();
    }
    if (pending) {
        return LV_RESULT_OK;
    }
    uint32_t flags = tovu_thread_flags_wait(kSyncThreadFlag, TovuFlagWaitAny, TovuWaitForever);
    return (flags & TovuFlagError) != 0 ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    tovu_check(sync != nullptr);
    TovuThreadId waiting;
    {
        TOVU_CRITICAL_ENTER();
        waiting = sync->sync_thread;
        sync->sync_thread = nullptr;
        if (waiting == nullptr) {
            sync->sync_pending = true;
        }
        TOVU_CRITICAL_EXIT();
    }
    if (waiting != nullptr) {
        tovu_thread_flags_set(waiting, kSyncThreadFlag);
    }
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    tovu_check(sync != nullptr);
    return LV_RESULT_OK;
}

} // extern "C"
