// Helpers shared by the event-loop tests: a record of what ran and when, loops that stop by
// themselves, and an interrupt line whose handler runs a test's code.
#pragma once

#include "firmware_test.h"

#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/kernel.h"

#include <stm32u5xx.h>

#include "dolv/cpu.h"

#include <functional>
#include <string>
#include <vector>

namespace evtest {

// What the callbacks of a scenario did, in order, and at which tick (relative to `t0`).
struct Record {
    std::string what;
    uint32_t at;
    bool operator==(const Record&) const = default;
};
inline std::vector<Record> records;
inline uint32_t t0 = 0;

inline void note(const std::string& what) {
    records.push_back({what, tovu_get_tick() - t0});
}

inline std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Record& r : records) {
        out.push_back(r.what);
    }
    return out;
}

inline std::vector<uint32_t> ticks() {
    std::vector<uint32_t> out;
    for (const Record& r : records) {
        out.push_back(r.at);
    }
    return out;
}

// A one-shot loop timer that calls `fn(context)` after `ticks`; freed by the loop's teardown.
inline TovuEventLoopTimer* after(TovuEventLoop* loop, uint32_t ticks,
                                 TovuEventLoopTimerCallback fn, void* context = nullptr) {
    TovuEventLoopTimer* t = tovu_event_loop_timer_alloc(loop, fn, TovuEventLoopTimerTypeOnce, context);
    tovu_event_loop_timer_start(t, ticks);
    return t;
}

// Stops `loop` after `ticks`; returns the timer, to be freed before the loop.
inline TovuEventLoopTimer* stop_after(TovuEventLoop* loop, uint32_t ticks) {
    return after(loop, ticks, [](void* l) { tovu_event_loop_stop(static_cast<TovuEventLoop*>(l)); },
                 loop);
}

// The handler of a spare interrupt line runs `isr_body`, at a priority that may call the kernel.
inline std::function<void()> isr_body;
constexpr IRQn_Type kTestIrq = WWDG_IRQn;

inline void enable_test_irq() {
    NVIC_SetPriority(kTestIrq, 10);
    NVIC_EnableIRQ(kTestIrq);
}

// Runs `fn` in the interrupt handler now.
inline void in_interrupt(std::function<void()> fn) {
    isr_body = std::move(fn);
    enable_test_irq();
    NVIC_SetPendingIRQ(kTestIrq);
    __DSB();
}

// Raises the test interrupt `ns` from now on the core's timeline (as a peripheral model would).
inline void interrupt_after_ns(uint64_t ns) {
    enable_test_irq();
    dolv::cpu::after_ns(ns, [] { dolv::cpu::set_pending(dolv::cpu::kExcIrq0 + kTestIrq); });
}

} // namespace evtest

// The test interrupt's vector; defined once per test program.
#define EVTEST_DEFINE_IRQ_HANDLER()                                                                \
    extern "C" void WWDG_IRQHandler(void) {                                                        \
        evtest::isr_body();                                                                        \
    }
