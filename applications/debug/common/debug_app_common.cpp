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
    // Other signals are reported as not handled and leave the loop running.
    if (signal != TovuSignalExit) {
        return false;
    }
    tovu_event_loop_stop(loop);
    return true;
}

} // namespace

void debug_app_stop_on_exit_signal(TovuEventLoop* loop) {
    tovu_check(loop != nullptr);
    // The callback belongs to the calling thread, so this has to run in the application's own
    // thread, not in the one that sends the signal.
    tovu_thread_set_signal_callback(tovu_thread_get_current(), debug_app_signal_callback, loop);
}

void debug_app_clear_exit_signal(void) {
    tovu_thread_set_signal_callback(tovu_thread_get_current(), nullptr, nullptr);
}

void debug_app_count_drop(DebugAppDrops* drops) {
    // Atomic because the application's thread reads the count meanwhile; relaxed is enough, as no
    // other data depends on it.
    __atomic_add_fetch(&drops->dropped, 1, __ATOMIC_RELAXED);
}

void debug_app_log_drops(DebugAppDrops* drops, const char* tag, const char* what) {
    // Read once, so that the difference, the total and the new report mark agree even if a drop
    // comes in between. With 7 dropped and 4 reported it logs 3 dropped, 7 in all, and the mark
    // becomes 7.
    uint32_t dropped = __atomic_load_n(&drops->dropped, __ATOMIC_RELAXED);
    if (dropped != drops->reported) {
        TOVU_LOG_W(tag, "Event queue full: %lu %s dropped (%lu in all)",
                   static_cast<unsigned long>(dropped - drops->reported), what,
                   static_cast<unsigned long>(dropped));
        drops->reported = dropped;
    }
}

DebugAppLoop debug_app_loop_alloc(uint32_t count, uint32_t size, TovuEventLoopEventCallback on_message,
                                  TovuEventLoopTimerCallback on_tick, void* context) {
    tovu_check(on_message != nullptr);
    DebugAppLoop loop = {};
    loop.event_loop = tovu_event_loop_alloc();
    debug_app_stop_on_exit_signal(loop.event_loop);
    loop.event_queue = tovu_message_queue_alloc(count, size);
    tovu_event_loop_subscribe_message_queue(loop.event_loop, loop.event_queue,
                                            TovuEventLoopEventIn, on_message, context);
    if (on_tick != nullptr) {
        loop.timer = tovu_event_loop_timer_alloc(loop.event_loop, on_tick,
                                                 TovuEventLoopTimerTypePeriodic, context);
    }
    return loop;
}

void debug_app_loop_free(DebugAppLoop* loop) {
    tovu_check(loop != nullptr);
    // Taken apart from the outside in: first the signal that could still reach the loop, then the
    // timer and the queue attached to it, and the loop last.
    debug_app_clear_exit_signal();
    if (loop->timer != nullptr) {
        tovu_event_loop_timer_stop(loop->timer);
        tovu_event_loop_timer_free(loop->timer);
    }
    tovu_event_loop_unsubscribe(loop->event_loop, loop->event_queue);
    tovu_message_queue_free(loop->event_queue);
    tovu_event_loop_free(loop->event_loop);
    *loop = {};
}

uint8_t debug_app_index_step(uint8_t index, uint8_t count, int step) {
    tovu_check(count > 0 && index < count && step >= -1 && step <= 1);
    // Adding count keeps the sum from going negative: with 7 entries, a step back from 0 gives (0
    // + 7 - 1) % 7 = 6, and a step forward from 6 gives 14 % 7 = 0. The sum is an int, so it does
    // not overflow a uint8_t.
    return uint8_t((index + count + step) % count);
}
