// The debug applications' shared helpers (see debug_app_common.h).

#include "debug_app_common.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/thread.h"

namespace {

// The signalling thread (the loader's): only stops the loop.
bool debug_app_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    TovuEventLoop* loop = static_cast<TovuEventLoop*>(context);
    tovu_check(loop != nullptr);
    if (signal != TovuSignalExit) {
        return false;
    }
    tovu_event_loop_stop(loop);
    return true;
}

} // namespace

void debug_app_stop_on_exit_signal(TovuEventLoop* loop) {
    tovu_check(loop != nullptr);
    tovu_thread_set_signal_callback(tovu_thread_get_current(), debug_app_signal_callback, loop);
}

void debug_app_clear_exit_signal(void) {
    tovu_thread_set_signal_callback(tovu_thread_get_current(), nullptr, nullptr);
}

void debug_app_count_drop(DebugAppDrops* drops) {
    __atomic_add_fetch(&drops->dropped, 1, __ATOMIC_RELAXED);
}

void debug_app_log_drops(DebugAppDrops* drops, const char* tag, const char* what) {
    uint32_t dropped = __atomic_load_n(&drops->dropped, __ATOMIC_RELAXED);
    if (dropped != drops->reported) {
        TOVU_LOG_W(tag, "Event queue full: %lu %s dropped (%lu in all)",
                   static_cast<unsigned long>(dropped - drops->reported), what,
                   static_cast<unsigned long>(dropped));
        drops->reported = dropped;
    }
}
