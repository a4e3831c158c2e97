/*
 * Both entry points fill the same global report and then raise flag 1 on the waiting test thread,
 * so the start details are ready when the test wakes. One then stays in an event loop until the
 * exit signal stops it, the other blocks on a flag of its own thread.
 */
#include "loader_test_app.h"

#include "tovu/core/event_loop.h"

LoaderTestAppReport loader_test_app_report;
TovuThreadId loader_test_waiter = nullptr;
TovuThreadId loader_test_stubborn_thread = nullptr;

namespace {

void report_start(void* context) {
    LoaderTestAppReport& r = loader_test_app_report;
    r.ran = true;
    r.appid = tovu_thread_get_appid(tovu_thread_get_current_id());
    r.name = tovu_thread_get_name(tovu_thread_get_current_id());
    r.had_context = context != nullptr;
    r.context = context ? static_cast<const char*>(context) : "";
}

// Runs in the thread that sends the signal: only posts to the application's loop.
bool app_signal(uint32_t signal, void* arg, void* context) {
    TovuEventLoop* loop = static_cast<TovuEventLoop*>(context);
    if (signal == TovuSignalExit) {
        tovu_event_loop_stop(loop);
        return true;
    }
    if (signal == TovuSignalCustom) {
        loader_test_app_report.signal_arg = arg;
        return true;
    }
    return false;
}

} // namespace

int32_t loader_test_app(void* context) {
    report_start(context);
    TovuEventLoop* loop = tovu_event_loop_alloc();
    TovuThread* self = tovu_thread_get_current();
    // Installed before the waiter is told, since the test may send a signal as soon as it wakes.
    tovu_thread_set_signal_callback(self, app_signal, loop);
    tovu_thread_flags_set(loader_test_waiter, 1);
    tovu_event_loop_run(loop);
    // The callback's context is the loop, so it is removed before the loop is freed.
    tovu_thread_set_signal_callback(self, nullptr, nullptr);
    tovu_event_loop_free(loop);
    return 7;
}

int32_t loader_test_stubborn_app(void* context) {
    report_start(context);
    loader_test_stubborn_thread = tovu_thread_get_current_id();
    tovu_thread_flags_set(loader_test_waiter, 1);
    tovu_thread_flags_wait(1, TovuFlagWaitAny, TovuWaitForever);
    return 0;
}
