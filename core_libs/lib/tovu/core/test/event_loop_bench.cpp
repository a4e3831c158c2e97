// Event-loop benchmark on the emulated core in real time: events dispatched per second through
// one loop, when the loop feeds itself (a queue whose callback puts the message back), when
// another thread produces (every put wakes the loop: a context switch per event), and for
// pending callbacks. It only reports; nothing is checked.
#include "firmware_test.h"

#include "tovu/core/event_loop.h"
#include "tovu/core/thread.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr uint32_t kEvents = 200'000;

TovuEventLoop* loop;
TovuMessageQueue* queue;
uint32_t dispatched;
std::chrono::steady_clock::time_point t0;

void start_clock() {
    dispatched = 0;
    t0 = std::chrono::steady_clock::now();
}

void report(const char* what) {
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-44s %u in %.3f s: %.0f per second, %.2f us each\n", what, dispatched, s,
                dispatched / s, s * 1e6 / dispatched);
    std::fflush(stdout);
}

// One event per pass: take the message, count it, and either put it back or stop.
void echo(TovuEventLoopObject, void*) {
    uint32_t v;
    tovu_message_queue_get(queue, &v, 0);
    if (++dispatched == kEvents) {
        tovu_event_loop_stop(loop);
    } else {
        tovu_message_queue_put(queue, &v, 0);
    }
}

void drain(TovuEventLoopObject, void*) {
    uint32_t v;
    tovu_message_queue_get(queue, &v, 0);
    if (++dispatched == kEvents) {
        tovu_event_loop_stop(loop);
    }
}

void repend(void*) {
    if (++dispatched == kEvents) {
        tovu_event_loop_stop(loop);
    } else {
        tovu_event_loop_pend_callback(loop, repend, nullptr);
    }
}

void scenario() {
    loop = tovu_event_loop_alloc();
    queue = tovu_message_queue_alloc(16, sizeof(uint32_t));
    uint32_t v = 0;

    tovu_message_queue_put(queue, &v, 0);
    tovu_event_loop_subscribe_message_queue(loop, queue, TovuEventLoopEventIn, echo, nullptr);
    start_clock();
    tovu_event_loop_run(loop);
    report("queue events, loop feeding itself:");
    tovu_event_loop_unsubscribe(loop, queue);

    tovu_event_loop_subscribe_message_queue(loop, queue, TovuEventLoopEventIn, drain, nullptr);
    TovuThread* producer = tovu_thread_alloc_ex(
        "Producer", 2048,
        [](void*) -> int32_t {
            for (uint32_t i = 0; i < kEvents; ++i) {
                tovu_message_queue_put(queue, &i, TovuWaitForever);
            }
            return 0;
        },
        nullptr);
    tovu_thread_set_priority(producer, TovuThreadPriorityLow);
    start_clock();
    tovu_thread_start(producer);
    tovu_event_loop_run(loop);
    report("queue events from a lower-priority thread:");
    tovu_thread_join(producer);
    tovu_thread_free(producer);
    tovu_event_loop_unsubscribe(loop, queue);

    tovu_event_loop_pend_callback(loop, repend, nullptr);
    start_clock();
    tovu_event_loop_run(loop);
    report("pending callbacks:");

    tovu_event_loop_free(loop);
    tovu_message_queue_free(queue);
}

} // namespace

int main() {
    dolv::test::FirmwareOptions options;
    options.core.mode = dolv::cpu::TimeMode::Real;
    options.core.timeout_seconds = 240;
    dolv::test::CoreResult r = dolv::test::run_firmware(scenario, options);
    std::fputs(r.output.c_str(), stdout);
    return r.exit_code;
}
