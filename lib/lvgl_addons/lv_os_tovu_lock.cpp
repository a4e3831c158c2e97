// The library's global lock with a time limit: the library keeps the mutex behind lv_lock in its
// global state, and the OS layer made it a runtime mutex, so a timed acquire of that mutex is a
// timed lv_lock.
#include "lvgl_addons/lv_os_tovu.h"

#include "lvgl.h"
#include "src/core/lv_global.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/mutex.h"

bool lv_os_tovu_lock_timeout(uint32_t timeout_ms) {
    TovuMutex* mutex = LV_GLOBAL_DEFAULT()->lv_general_mutex.tovu_mutex;
    tovu_check(mutex != nullptr);
    return tovu_mutex_acquire(mutex, tovu_ms_to_ticks(timeout_ms)) == TovuStatusOk;
}
