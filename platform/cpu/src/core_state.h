// State of the emulated core, shared by its source files.
#pragma once

#include "dolv/cpu.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace dolv::cpu {

struct Core {
    Config config;
    bool running = false;

    // Time.
    uint64_t boot_host_ns = 0;
    uint64_t virtual_ps = 0;
    uint64_t virtual_remainder = 0; // carried fraction of a picosecond, in units of 1/core_hz
    uint32_t core_hz = 4'000'000;
    uint64_t ps_per_cycle = 250'000;  // whole picoseconds of one cycle at core_hz
    uint64_t ps_remainder_per_cycle = 0; // and the fraction left, in units of 1/core_hz
    uint64_t cycle_base = 0;    // cycles counted up to cycle_base_ps
    uint64_t cycle_base_ps = 0; // when the core clock last changed

    // Timeline.
    struct EventKey {
        uint64_t time;
        uint64_t id;
        bool operator<(const EventKey& o) const {
            return time != o.time ? time < o.time : id < o.id;
        }
    };
    std::map<EventKey, std::function<void()>> events;
    std::unordered_map<EventId, EventKey> event_keys;
    // Events that need not wake the idle core while their predicate (if any) says false.
    std::unordered_map<EventId, std::function<bool()>> unobserved;
    EventId next_event_id = 0;
    uint64_t next_deadline = UINT64_MAX; // time of the earliest event (cached for the points)
    // Real time: until the processor's time-stamp counter reaches tsc_gate (and while it has not
    // gone below tsc_armed), no event can be due, so a point need not read the clock.
    uint64_t tsc_gate = 0;
    uint64_t tsc_armed = 0;
    uint64_t boot_tsc = 0;
    bool in_model_work = false;
    // Real time: the core's time as handed out, never decreasing. In thread mode it follows the
    // host's clock, held back at the earliest event that has not run yet. It stands still while
    // events run (each at its own time), while the core catches up on events that came due
    // together, and while a handler runs (which moves it only by the cycles its points cost):
    // what the models and the handlers do follows from the timeline, whatever the host's delays.
    uint64_t rt_ps = 0;
    uint64_t rt_remainder = 0; // carried fraction of a picosecond, in units of 1/core_hz
    // While not 0: the host time up to which the core runs the events that came due, in order,
    // each at its own time, with the interrupts they raise taken in between; posts wait.
    uint64_t catch_up_to = 0;
    uint64_t last_post_host_ps = 0; // when outside input last ran (real time)
    // Real time: how far the board's clock has slipped behind the host's (a host slower than real
    // time), whether that was reported, and up to when the idle core last chose to sleep through
    // what came due (catching up on that is no lag).
    uint64_t slipped_ps = 0;
    bool slip_reported = false;
    uint64_t deferred_until = 0;
    // Real time: how far the board's clock stands behind the host's after the idle core slept
    // through what came due at rest. Thread mode then runs at the host's pace on the clock held
    // back, and each time the core idles again that idle time passes at once, up to this much,
    // so that what the threads do takes the board's time it would have taken on time. Outside
    // input drops it (the backlog then comes at once, as for a late host).
    uint64_t idle_behind_ps = 0;
    // Virtual time: until this time of the host's monotonic clock (ns since the host's own
    // start, not the core's: a bridge's thread may pace before run()) the idle core's time
    // follows the host's.
    std::atomic<uint64_t> pace_until_host_ns{0};

    // Posts from host threads; post_cv also wakes a core that waits for an interrupt.
    std::mutex post_mutex;
    std::condition_variable post_cv;
    std::deque<std::function<void()>> posts;
    std::atomic<bool> posts_waiting{false};
    bool core_waits = false; // the core sleeps on post_cv (guarded by post_mutex)

    // Exception model.
    const Handler* vectors = nullptr;
    size_t vector_count = 0;
    bool irq_enabled[kIrqLines] = {};
    uint64_t pending[(kExceptions + 63) / 64] = {}; // one bit per exception number
    bool active[kExceptions] = {};
    uint8_t prio[kExceptions] = {};
    bool fault_enabled[8] = {};
    int pending_count = 0;
    std::vector<int> active_stack;
    uint32_t primask = 0;
    uint32_t basepri = 0;

    // SysTick.
    struct {
        uint32_t ctrl = 0;
        uint32_t load = 0;
        uint32_t val_stopped = 0;
        uint64_t base_cycles = 0; // cycle count at which the current count-down started
        EventId event = 0;
    } systick;

    FaultStatus faults;
    MpuCheck mpu_check = nullptr;
    InstructionFaultHook instruction_fault_hook = nullptr;
    uint32_t jump_target = 0;

    std::vector<std::function<void(int)>> exit_hooks;
};

Core& core();

void systick_clock_changed();
[[noreturn]] void contexts_run_main(void (*reset)());

} // namespace dolv::cpu
