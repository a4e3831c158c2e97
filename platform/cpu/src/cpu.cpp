// The emulated core: exception model, time, timeline and the baton that lets one context run.

#include "dolv/cpu.h"
#include "dolv/cpu_pace.h"

#include "core_state.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <x86intrin.h>

namespace dolv::cpu {

Core& core() {
    static Core instance;
    return instance;
}

namespace {

constexpr uint32_t kPointCycles = 4;
constexpr uint64_t kPsPerSecond = 1'000'000'000'000ull;

uint64_t host_monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
}

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "\r\n[emulated core] %s\r\n", what);
    exit(kExitHalted);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Life cycle

bool is_running() {
    return core().running;
}

void on_exit(std::function<void(int)> hook) {
    core().exit_hooks.insert(core().exit_hooks.begin(), std::move(hook));
}

void exit(int code) {
    Core& c = core();
    static std::atomic<bool> exiting{false};
    if (exiting.exchange(true)) {
        // A second exit (from a hook, or another thread racing) only ends the process.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
    for (auto& hook : c.exit_hooks) {
        hook(code);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

// ---------------------------------------------------------------------------------------------
// Time

TimeMode time_mode() {
    return core().config.mode;
}

// The host's clock since boot, less what the board's clock has slipped behind it.
static uint64_t host_clock_ps() {
    Core& c = core();
    return (host_monotonic_ns() - c.boot_host_ns) * 1000 - c.slipped_ps;
}

// The board's clock in real time: the host's, less what the idle core has still to pass through
// of what it slept through at rest.
static uint64_t host_ps() {
    return host_clock_ps() - core().idle_behind_ps;
}

// Real time: how far the core may fall behind the host's clock while it catches up before the
// board's clock slips. A host slower than real time would otherwise pile up ever more events that
// came due; past this bound the board runs slower instead, and the firmware sees its timing
// unchanged (every event at its own time).
constexpr uint64_t kMaxLagPs = 100'000'000'000ull;

// Starts catching up on what came due by the host's clock `h`. Events the idle core chose to
// sleep through (up to deferred_until) are no lag; past that, a core behind by more than
// kMaxLagPs lets the board's clock slip back to that bound, and says so once.
static void start_catch_up(uint64_t h) {
    Core& c = core();
    uint64_t behind_from = std::max(c.next_deadline, c.deferred_until);
    if (h > behind_from + kMaxLagPs) {
        uint64_t slip = h - (behind_from + kMaxLagPs);
        c.slipped_ps += slip;
        h -= slip;
        if (!c.slip_reported) {
            c.slip_reported = true;
            std::fprintf(stderr,
                         "\r\n[emulated core] the host runs slower than real time: the board's "
                         "clock slips behind the host's (%llu ms)\r\n",
                         (unsigned long long)(slip / 1'000'000'000ull));
        }
    }
    c.catch_up_to = h;
}

uint64_t slipped_ns() {
    return core().slipped_ps / 1000;
}

// Whether the earliest event is due. In a handler, by the handler's own time; in thread mode
// while catching up, always (the catching up goes on, or ends). Otherwise, in real time, the
// clock is read only once the time-stamp counter shows that the deadline may have come: the gate
// is set to nine tenths of the time left, at the rate the counter ran since boot, so that it
// opens early rather than late.
static bool deadline_due() {
    Core& c = core();
    if (c.config.mode == TimeMode::Virtual) {
        return c.next_deadline <= c.virtual_ps;
    }
    if (!c.active_stack.empty()) {
        return c.next_deadline <= c.rt_ps;
    }
    if (c.catch_up_to != 0) {
        return true;
    }
    if (c.next_deadline == UINT64_MAX) {
        return false;
    }
    uint64_t tsc = __rdtsc();
    if (tsc < c.tsc_gate && tsc >= c.tsc_armed) {
        return false;
    }
    uint64_t now = host_ps();
    if (c.next_deadline <= now) {
        return true;
    }
    // Counter ticks per picosecond since boot; measured over at least a millisecond.
    // The counter runs with the host's clock
    uint64_t since_boot = now + c.slipped_ps + c.idle_behind_ps;
    if (since_boot >= 1'000'000'000ull && tsc > c.boot_tsc) {
        long double per_ps = (long double)(tsc - c.boot_tsc) / (long double)since_boot;
        long double ahead = (long double)(c.next_deadline - now) * per_ps * 0.9L;
        c.tsc_armed = tsc;
        c.tsc_gate = ahead < 1e15L ? tsc + uint64_t(ahead) : tsc;
    }
    return false;
}

uint64_t now_ps() {
    Core& c = core();
    if (c.config.mode == TimeMode::Virtual) {
        return c.virtual_ps;
    }
    if (!c.running) {
        return host_ps(); // the core's time starts with run()
    }
    if (c.catch_up_to != 0 || c.in_model_work || !c.active_stack.empty()) {
        return c.rt_ps;
    }
    // Never past an event that has not run: a register access between two points cannot see
    // the model later than its timeline.
    uint64_t h = host_ps();
    if (h > c.next_deadline) {
        h = c.next_deadline;
    }
    if (h > c.rt_ps) {
        c.rt_ps = h;
    }
    return c.rt_ps;
}

static uint64_t ps_to_cycles(uint64_t ps, uint32_t hz) {
    return uint64_t((unsigned __int128)ps * hz / kPsPerSecond);
}

static uint64_t cycles_to_ps(uint64_t n, uint32_t hz) {
    return uint64_t(((unsigned __int128)n * kPsPerSecond + hz - 1) / hz);
}

uint64_t cycles() {
    Core& c = core();
    return c.cycle_base + ps_to_cycles(now_ps() - c.cycle_base_ps, c.core_hz);
}

uint32_t core_clock() {
    return core().core_hz;
}

void set_core_clock(uint32_t hz) {
    Core& c = core();
    if (hz == 0) {
        fatal("core clock set to 0 Hz");
    }
    if (hz == c.core_hz) {
        return;
    }
    uint64_t now = now_ps();
    c.cycle_base += ps_to_cycles(now - c.cycle_base_ps, c.core_hz);
    c.cycle_base_ps = now;
    c.core_hz = hz;
    c.ps_per_cycle = kPsPerSecond / hz;
    c.ps_remainder_per_cycle = kPsPerSecond % hz;
    systick_clock_changed();
}

// Moves `ps` on by `n` cycles at the core clock, carrying the fraction in `remainder`.
static void advance(uint64_t& ps, uint64_t& remainder, uint32_t n) {
    Core& c = core();
    // Whole picoseconds per cycle, with the remainder carried so that no time is lost.
    if (n <= (1u << 24)) {
        // n * 10^12 = n * (ps_per_cycle * hz + ps_remainder_per_cycle): the same sum without
        // a 128-bit division (the remainders stay below 2^24 * 2^32).
        uint64_t rem = remainder + uint64_t(n) * c.ps_remainder_per_cycle;
        ps += uint64_t(n) * c.ps_per_cycle;
        if (rem >= c.core_hz) {
            ps += rem / c.core_hz;
            rem %= c.core_hz;
        }
        remainder = rem;
        return;
    }
    unsigned __int128 total = (unsigned __int128)n * kPsPerSecond + remainder;
    ps += uint64_t(total / c.core_hz);
    remainder = uint64_t(total % c.core_hz);
}

void spend(uint32_t n) {
    Core& c = core();
    if (n == 0) {
        return;
    }
    if (c.config.mode == TimeMode::Virtual) {
        advance(c.virtual_ps, c.virtual_remainder, n);
    } else if (!c.active_stack.empty()) {
        // A handler's time is its own: however long the host takes over it, it costs the
        // cycles of its points, so that an interrupt's work lands where the timeline puts it.
        advance(c.rt_ps, c.rt_remainder, n);
    }
}

EventId at(uint64_t time_ps, std::function<void()> fn) {
    Core& c = core();
    EventId id = ++c.next_event_id;
    Core::EventKey key{time_ps, id};
    c.events.emplace(key, std::move(fn));
    c.event_keys.emplace(id, key);
    if (time_ps < c.next_deadline) {
        c.next_deadline = time_ps;
        c.tsc_gate = 0; // an earlier deadline: the gate no longer holds
    }
    return id;
}

EventId at_unobserved(uint64_t time_ps, std::function<void()> fn, std::function<bool()> observed) {
    EventId id = at(time_ps, std::move(fn));
    core().unobserved.emplace(id, std::move(observed));
    return id;
}

EventId after_ns(uint64_t delay_ns, std::function<void()> fn) {
    return at(now_ps() + delay_ns * 1000, std::move(fn));
}

EventId after_cycles(uint64_t n, std::function<void()> fn) {
    return at(now_ps() + cycles_to_ps(n, core().core_hz), std::move(fn));
}

void cancel(EventId id) {
    Core& c = core();
    auto it = c.event_keys.find(id);
    if (it == c.event_keys.end()) {
        return;
    }
    c.events.erase(it->second);
    c.event_keys.erase(it);
    if (!c.unobserved.empty()) {
        c.unobserved.erase(id);
    }
    c.next_deadline = c.events.empty() ? UINT64_MAX : c.events.begin()->first.time;
}

void post(std::function<void()> fn) {
    Core& c = core();
    bool wake;
    {
        std::lock_guard<std::mutex> lock(c.post_mutex);
        c.posts.push_back(std::move(fn));
        c.posts_waiting.store(true, std::memory_order_release);
        wake = c.core_waits;
    }
    // Only a core that sleeps needs waking; a running one sees the flag at its next point.
    if (wake) {
        c.post_cv.notify_one();
    }
}

// The time of the next SysTick wrap, UINT64_MAX when none is scheduled.
static uint64_t systick_event_time() {
    Core& c = core();
    auto it = c.event_keys.find(c.systick.event);
    return it == c.event_keys.end() ? UINT64_MAX : it->second.time;
}

static int next_exception(int exec_prio);
// An execution priority that masks nothing: next_exception(kNoMask) is any enabled pending one.
constexpr int kNoMask = 256;
static int execution_priority();
static int execution_priority_without_primask();

// Runs due timeline events and then posted functions (never nested).
//
// Events run in the order of their times, each at its own time, and an event that leaves an
// interrupt to be taken ends the pass so that its handler runs before the next event, as on the
// chip. In real time, thread mode catches up on everything that came due by the host's clock
// before the time moves on with the host again: a late host shifts when the board's work is done,
// not what it does. Posts (outside input) run only once the core has caught up. For a core that
// waits for an interrupt (`wfi`), a pass also ends at an exception that PRIMASK alone holds back,
// which ends the wait: so the firmware takes each SysTick wrap before the next one counts. While
// thread mode catches up, a pass also ends at an exception that the masks hold back (a point in
// a critical section): the backlog goes on once it has been taken.
static bool run_model_work(bool wfi = false) {
    Core& c = core();
    if (c.in_model_work) {
        return false;
    }
    bool ran = false;
    bool real = c.config.mode == TimeMode::Real;
    bool thread = c.active_stack.empty();
    if (real && thread && c.idle_behind_ps != 0 &&
        c.posts_waiting.load(std::memory_order_acquire)) {
        // Outside input: the board's clock goes on with the host's again, what came due up to
        // now runs first (the idle core chose to sleep through it: no lag)
        c.idle_behind_ps = 0;
        c.deferred_until = std::max(c.deferred_until, host_ps());
        c.tsc_gate = 0;
    }
    if (real && thread && c.catch_up_to == 0 && c.next_deadline != UINT64_MAX) {
        uint64_t h = host_ps();
        if (c.next_deadline <= h) {
            start_catch_up(h);
        }
    }
    c.in_model_work = true;
    while (!c.events.empty() && !(real && thread && c.catch_up_to == 0)) {
        if (real && c.pending_count != 0 &&
            next_exception(wfi ? execution_priority_without_primask() : execution_priority()) != 0) {
            // One the core can take is pending (raised by the last event, or by a register
            // access): its handler runs now, before the backlog's next event, as the chip takes
            // it within cycles rather than after what comes later on the timeline.
            break;
        }
        const Core::EventKey key = c.events.begin()->first;
        uint64_t limit = !real ? c.virtual_ps : thread ? c.catch_up_to : c.rt_ps;
        if (key.time > limit) {
            break;
        }
        auto node = c.events.extract(c.events.begin());
        c.event_keys.erase(key.id);
        if (!c.unobserved.empty()) {
            c.unobserved.erase(key.id);
        }
        c.next_deadline = c.events.empty() ? UINT64_MAX : c.events.begin()->first.time;
        if (real && key.time > c.rt_ps) {
            c.rt_ps = key.time;
        }
        node.mapped()();
        ran = true; // an interrupt the event raised ends the pass at the loop's next check
        if (real && thread && c.catch_up_to != 0 && next_exception(kNoMask) != 0) {
            // One the masks hold back: the rest waits until it has been taken (the next points
            // go on from here), as the masked stretch of the firmware takes no time of the
            // backlog on the chip, so a second SysTick wrap does not fold into the first
            break;
        }
    }
    if (real && thread && c.catch_up_to != 0 &&
        (c.events.empty() || c.events.begin()->first.time > c.catch_up_to)) {
        c.catch_up_to = 0; // caught up: the time follows the host again
    }
    if (c.catch_up_to == 0 && c.posts_waiting.load(std::memory_order_acquire)) {
        if (real) {
            uint64_t host = host_ps();
            c.last_post_host_ps = host;
            uint64_t h = std::min(host, c.next_deadline);
            if (thread && h > c.rt_ps) {
                c.rt_ps = h;
            }
        }
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard<std::mutex> lock(c.post_mutex);
            batch.swap(c.posts);
            c.posts_waiting.store(false, std::memory_order_relaxed);
        }
        for (auto& fn : batch) {
            fn();
            ran = true;
        }
    }
    c.in_model_work = false;
    return ran;
}

// ---------------------------------------------------------------------------------------------
// Exceptions

static bool valid_exception(int e) {
    return e > 0 && e < kExceptions;
}

static int effective_priority(int e) {
    if (e == kExcNmi) {
        return -2;
    }
    if (e == kExcHardFault) {
        return -1;
    }
    return core().prio[e];
}

static int execution_priority() {
    Core& c = core();
    int p = 256;
    for (int e : c.active_stack) {
        p = std::min(p, effective_priority(e));
    }
    if (c.basepri != 0) {
        p = std::min(p, int(c.basepri & 0xF0));
    }
    if (c.primask) {
        p = std::min(p, 0);
    }
    return p;
}

static int execution_priority_without_primask() {
    Core& c = core();
    uint32_t saved = c.primask;
    c.primask = 0;
    int p = execution_priority();
    c.primask = saved;
    return p;
}

static bool exception_enabled(int e) {
    Core& c = core();
    if (e >= kExcIrq0) {
        return c.irq_enabled[e - kExcIrq0];
    }
    switch (e) {
        case kExcMemManage:
        case kExcBusFault:
        case kExcUsageFault:
            return c.fault_enabled[e];
        default:
            return true;
    }
}

// The pending exception that would be taken at the given execution priority, or 0.
static int next_exception(int exec_prio) {
    Core& c = core();
    if (c.pending_count == 0) {
        return 0;
    }
    int best = 0;
    int best_prio = exec_prio;
    // Only the pending ones, in exception-number order (the lower number wins a tie).
    for (int w = 0; w < int(std::size(c.pending)); ++w) {
        for (uint64_t bits = c.pending[w]; bits != 0; bits &= bits - 1) {
            int e = w * 64 + __builtin_ctzll(bits);
            if (!exception_enabled(e)) {
                continue;
            }
            int p = effective_priority(e);
            if (p < best_prio) {
                best = e;
                best_prio = p;
            }
        }
    }
    return best;
}

static void enter_handler(int e) {
    Core& c = core();
    c.active[e] = true;
    c.active_stack.push_back(e);
    Handler h = (c.vectors != nullptr && size_t(e) < c.vector_count) ? c.vectors[e] : nullptr;
    if (h == nullptr) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "exception %d taken with no handler in the vector table", e);
        fatal(msg);
    }
    h();
    // Exception return. The handler may have switched contexts on the way (PendSV); by the time
    // it returns here, this context owns the core again with the same frame on top.
    if (c.active_stack.empty() || c.active_stack.back() != e) {
        fatal("exception return with a corrupted exception stack");
    }
    c.active_stack.pop_back();
    c.active[e] = false;
}

static bool take_exceptions() {
    Core& c = core();
    bool took = false;
    for (;;) {
        int e = next_exception(execution_priority());
        if (e == 0) {
            return took;
        }
        c.pending[e / 64] &= ~(1ull << (e % 64));
        --c.pending_count;
        took = true;
        enter_handler(e);
    }
}

void set_vector_table(const Handler* table, size_t count) {
    core().vectors = table;
    core().vector_count = count;
}

static void check_irq(int irq) {
    if (irq < 0 || irq >= kIrqLines) {
        fatal("interrupt line out of range");
    }
}

void irq_enable(int irq) {
    check_irq(irq);
    core().irq_enabled[irq] = true;
}

void irq_disable(int irq) {
    check_irq(irq);
    core().irq_enabled[irq] = false;
}

bool irq_is_enabled(int irq) {
    check_irq(irq);
    return core().irq_enabled[irq];
}

void set_pending(int e) {
    if (!valid_exception(e)) {
        fatal("pending an invalid exception");
    }
    Core& c = core();
    if (c.config.mode == TimeMode::Real && c.active_stack.empty() && !c.in_model_work) {
        // Raised by thread mode (a yield, a register write): its handler comes at the thread's
        // time, not at that of the last event or handler
        (void)now_ps();
    }
    // Core context only, so the core is never asleep here: nothing to wake.
    uint64_t bit = 1ull << (e % 64);
    if (!(c.pending[e / 64] & bit)) {
        c.pending[e / 64] |= bit;
        ++c.pending_count;
    }
}

void clear_pending(int e) {
    if (!valid_exception(e)) {
        fatal("clearing an invalid exception");
    }
    Core& c = core();
    uint64_t bit = 1ull << (e % 64);
    if (c.pending[e / 64] & bit) {
        c.pending[e / 64] &= ~bit;
        --c.pending_count;
    }
}

bool is_pending(int e) {
    return valid_exception(e) && (core().pending[e / 64] >> (e % 64)) & 1;
}
bool is_active(int e) {
    return valid_exception(e) && core().active[e];
}

void set_priority(int e, uint8_t p) {
    if (!valid_exception(e)) {
        fatal("priority of an invalid exception");
    }
    core().prio[e] = uint8_t(p & 0xF0); // four implemented bits
}

uint8_t priority(int e) {
    return valid_exception(e) ? core().prio[e] : 0;
}

void set_fault_enabled(int e, bool enabled) {
    if (e != kExcMemManage && e != kExcBusFault && e != kExcUsageFault) {
        fatal("only MemManage, BusFault and UsageFault can be enabled");
    }
    core().fault_enabled[e] = enabled;
}

bool fault_enabled(int e) {
    return (e == kExcMemManage || e == kExcBusFault || e == kExcUsageFault) &&
           core().fault_enabled[e];
}

uint32_t ipsr() {
    Core& c = core();
    return c.active_stack.empty() ? 0 : uint32_t(c.active_stack.back());
}

uint32_t primask() {
    return core().primask;
}

void set_primask(uint32_t value) {
    Core& c = core();
    bool lowering = c.primask && !(value & 1);
    c.primask = value & 1;
    if (lowering) {
        point();
    }
}

uint32_t basepri() {
    return core().basepri;
}

void set_basepri(uint32_t value) {
    Core& c = core();
    value &= 0xF0;
    bool lowering = c.basepri != 0 && (value == 0 || value > c.basepri);
    c.basepri = value;
    if (lowering) {
        point();
    }
}

void set_basepri_max(uint32_t value) {
    Core& c = core();
    value &= 0xF0;
    if (value != 0 && (c.basepri == 0 || value < c.basepri)) {
        c.basepri = value;
    }
}

void pace_real_time(uint64_t window_ns) {
    Core& c = core();
    // By the host's own clock: a bridge's thread may pass a frame before run() has set the boot
    // time that host_ps() counts from (a frame the host queued on a TAP device while the
    // simulator started), and host_ps() would then give the host's time since its own start.
    uint64_t until = host_monotonic_ns() + window_ns;
    uint64_t was = c.pace_until_host_ns.load(std::memory_order_relaxed);
    while (was < until &&
           !c.pace_until_host_ns.compare_exchange_weak(was, until, std::memory_order_relaxed)) {
    }
}

// The end of the pacing window as host_ps() counts (virtual time, whose clock never slips), 0
// when it ended before the core ran.
static uint64_t paced_until_ps() {
    Core& c = core();
    uint64_t until_ns = c.pace_until_host_ns.load(std::memory_order_relaxed);
    return until_ns > c.boot_host_ns ? (until_ns - c.boot_host_ns) * 1000 : 0;
}

void point() {
    spend(kPointCycles);
    Core& c = core();
    if (c.posts_waiting.load(std::memory_order_relaxed) || deadline_due()) {
        run_model_work();
    }
    if (c.pending_count != 0) {
        take_exceptions();
    }
}

// How long the idle core sleeps at most in real time before it delivers the ticks it slept
// through: bounds the burst of ticks that outside input waits behind.
constexpr uint64_t kMaxIdleSleepPs = 250'000'000'000ull;

// The picoseconds of one SysTick period, or 0 while it does not interrupt.
static uint64_t systick_period_ps();

// Sleeps on post_cv until `deadline_ps` of host time (UINT64_MAX: no limit) or a post.
static void sleep_until(uint64_t deadline_ps) {
    Core& c = core();
    std::unique_lock<std::mutex> lock(c.post_mutex);
    if (c.posts_waiting.load()) {
        return;
    }
    c.core_waits = true;
    if (deadline_ps == UINT64_MAX) {
        c.post_cv.wait(lock, [&] { return c.posts_waiting.load(); });
    } else {
        uint64_t now = host_ps();
        if (deadline_ps > now) {
            auto delay = std::chrono::nanoseconds((deadline_ps - now + 999) / 1000);
            c.post_cv.wait_for(lock, delay, [&] { return c.posts_waiting.load(); });
        }
    }
    c.core_waits = false;
}

// How far ahead the idle core looks for the first event it must be awake for.
constexpr unsigned kUnobservedLookahead = 64;

// The time of the earliest event, other than the next SysTick wrap, that the firmware could
// observe when it comes (events scheduled as unobserved whose predicate says so are passed over).
static uint64_t next_observed_event() {
    Core& c = core();
    unsigned looked = 0;
    for (const auto& [key, fn] : c.events) {
        if (key.id == c.systick.event) {
            continue;
        }
        auto u = c.unobserved.find(key.id);
        if (u == c.unobserved.end() || (u->second && u->second()) ||
            ++looked > kUnobservedLookahead) {
            return key.time;
        }
    }
    return UINT64_MAX;
}

// Real time, at rest (no outside input for a while): how long the idle core lets what the board
// does on its own (ticks that matter, interrupts, the models' events) wait for the host, so that
// the events of that span share one host wake-up. They still run at their own times, and what
// the threads do meanwhile takes its own time on the board's clock, which stands behind the
// host's until the core idles again (idle_behind_ps); only what leaves the board by itself
// (console output, a frame to a network peer) comes up to this much later, and outside input
// wakes the core at once and keeps it on time for a while. A second
// after the last input what comes within 50 ms shares a wake-up; ten seconds after it, what comes
// within a quarter of a second (about four host wake-ups a second: on a virtual machine each one
// costs the host more processor time than the board's own work between two of them). A peer that
// waits less than ten seconds after its own last frame for what the board sends sees it at most
// 50 ms late.
struct RestBatch {
    uint64_t after_ps; // of no outside input
    uint64_t batch_ps;
};
constexpr RestBatch kRestBatches[] = {
    {10'000'000'000'000ull, 250'000'000'000ull},
    {1'000'000'000'000ull, 50'000'000'000ull},
};

// How long what comes due may wait for the host, `since_input_ps` after the last outside input.
static uint64_t rest_batch_ps(uint64_t since_input_ps) {
    for (const RestBatch& r : kRestBatches) {
        if (since_input_ps >= r.after_ps) {
            return r.batch_ps;
        }
    }
    return 0;
}

// Waits until an exception is pending that could pre-empt with PRIMASK clear (a WFI wakes up
// even for exceptions it will not take), then takes what the masks allow.
//
// `quiet` (the kernel's idle task) tells how many ticks from now the kernel has nothing to do but
// count them: only the idle task can run until the tick it returns. Then the core need not wake
// the host at every tick, nor for the events scheduled as unobserved: in real time it sleeps until
// the first tick or event that matters (at rest up to rest_batch_ps() later, so that what comes
// close after it shares the wake-up; or until outside input) and then catches up on everything due,
// in order, each tick taken as if it had come on time (after a sleep that outside input did not
// end, on the board's clock held back to the first event slept through, on which the threads'
// work takes its own time while each idle stretch passes at once); in virtual time, when nothing
// is ever due but such ticks and events, it waits for outside input without running the clock
// ahead. What runs, and in what order, is as with a wake-up at every tick and event.
static void wait_for_event(uint32_t (*quiet)()) {
    Core& c = core();
    spend(kPointCycles);
    for (;;) {
        run_model_work(true);
        if (c.pending_count != 0) {
            int e = next_exception(execution_priority_without_primask());
            if (e != 0) {
                take_exceptions();
                return;
            }
        }
        if (c.catch_up_to != 0) {
            continue; // still catching up
        }
        uint64_t next = c.next_deadline;
        uint64_t period = quiet != nullptr ? systick_period_ps() : 0;
        uint32_t ticks = period != 0 ? quiet() : 0;
        // When the SysTick wraps start to matter (UINT64_MAX: never, or no SysTick).
        uint64_t tick_at = systick_event_time();
        if (period != 0 && tick_at != UINT64_MAX && ticks >= 2) {
            tick_at = ticks >= kIdleForever ? UINT64_MAX : tick_at + uint64_t(ticks - 1) * period;
        }
        if (c.config.mode == TimeMode::Virtual) {
            if (!c.posts_waiting.load() && tick_at == UINT64_MAX &&
                next_observed_event() == UINT64_MAX) {
                // Nothing the firmware could see will ever happen: wait for the outside world.
                sleep_until(UINT64_MAX);
                continue;
            }
            if (next != UINT64_MAX) {
                uint64_t host = host_ps();
                uint64_t paced_until = paced_until_ps();
                if (next > c.virtual_ps && host < paced_until) {
                    // An answer from outside may be on its way: move only as far as the host's
                    // clock did, at most to the event
                    uint64_t gap = next - c.virtual_ps;
                    sleep_until(std::min(host + gap, paced_until));
                    c.virtual_ps += std::min(gap, host_ps() - host);
                    c.virtual_remainder = 0;
                    continue;
                }
                if (next > c.virtual_ps) {
                    c.virtual_ps = next;
                    c.virtual_remainder = 0;
                }
                continue;
            }
            sleep_until(UINT64_MAX);
            continue;
        }
        (void)next;
        uint64_t now = host_ps();
        uint64_t wake = std::min(tick_at, next_observed_event());
        if (c.idle_behind_ps != 0) {
            // Behind what was slept through: the time until the next event that matters passes
            // at once (what comes due on the way runs in order, as after a sleep)
            uint64_t step = c.idle_behind_ps;
            if (wake != UINT64_MAX) {
                step = wake > now ? std::min(step, wake - now) : 0;
            }
            c.idle_behind_ps -= step;
            c.deferred_until = host_ps();
            c.tsc_gate = 0;
            continue;
        }
        uint64_t batch = rest_batch_ps(now - c.last_post_host_ps);
        uint64_t until = now + kMaxIdleSleepPs;
        if (wake != UINT64_MAX && wake + batch < until) {
            until = wake + batch;
        }
        sleep_until(until);
        uint64_t woke = host_ps();
        if (!c.posts_waiting.load(std::memory_order_acquire) && wake != UINT64_MAX && woke > wake) {
            // The board's clock goes on from the first event slept through, at the host's pace
            // while the firmware works, and passes the idle time between at once. (Woken by
            // outside input, what came due up to now is caught up on in order first.)
            c.idle_behind_ps = woke - wake;
            c.tsc_gate = 0;
        }
        c.deferred_until = std::min(until, host_ps()); // what was slept through is no lag
    }
}

void wait_for_interrupt() {
    if (core().primask) {
        // Nothing can ever be taken: the firmware has halted itself (the crash report's final
        // loop). End the process so the simulator and tests see the halt.
        exit(kExitHalted);
    }
    wait_for_event(nullptr);
}

void idle(uint32_t (*quiet_ticks)()) {
    wait_for_event(quiet_ticks);
}

void breakpoint() {
    exit(kExitHalted);
}

void system_reset() {
    exit(kExitReset);
}

void jump(uint32_t vtor) {
    core().jump_target = vtor;
    exit(kExitJump);
}

uint32_t last_jump_target() {
    return core().jump_target;
}

bool debugger_attached() {
    return false;
}

// ---------------------------------------------------------------------------------------------
// SysTick

static uint32_t systick_divider() {
    return (core().systick.ctrl & 4) ? 1 : 8;
}

static void systick_schedule();

static uint64_t systick_period_ps() {
    Core& c = core();
    if ((c.systick.ctrl & 3) != 3 || c.systick.load == 0) {
        return 0;
    }
    return cycles_to_ps(uint64_t(c.systick.load + 1) * systick_divider(), c.core_hz);
}

static void systick_wrap() {
    Core& c = core();
    c.systick.event = 0;
    c.systick.ctrl |= 1u << 16;
    if (c.systick.ctrl & 2) {
        set_pending(kExcSysTick);
    }
    c.systick.base_cycles += uint64_t(c.systick.load + 1) * systick_divider();
    systick_schedule();
}

static void systick_schedule() {
    Core& c = core();
    if (c.systick.event != 0) {
        cancel(c.systick.event);
        c.systick.event = 0;
    }
    if (!(c.systick.ctrl & 1) || c.systick.load == 0) {
        return;
    }
    uint64_t wrap_at = c.systick.base_cycles + uint64_t(c.systick.load + 1) * systick_divider();
    uint64_t now = cycles();
    if (wrap_at <= now && wrap_at >= c.cycle_base) {
        // A wrap already due (the core caught up past it) keeps its own time, so that it is
        // delivered in order with the others.
        c.systick.event =
            at(c.cycle_base_ps + cycles_to_ps(wrap_at - c.cycle_base, c.core_hz), systick_wrap);
        return;
    }
    uint64_t delta = wrap_at > now ? wrap_at - now : 0;
    c.systick.event = after_cycles(delta, systick_wrap);
}

void systick_clock_changed() {
    systick_schedule();
}

uint32_t systick_read_ctrl() {
    Core& c = core();
    uint32_t v = c.systick.ctrl;
    c.systick.ctrl &= ~(1u << 16);
    return v;
}

void systick_write_ctrl(uint32_t value) {
    Core& c = core();
    bool was_on = c.systick.ctrl & 1;
    uint32_t old = c.systick.ctrl;
    c.systick.ctrl = (c.systick.ctrl & (1u << 16)) | (value & 7);
    if ((value & 1) && (!was_on || ((old ^ value) & 4))) {
        c.systick.base_cycles = cycles();
    }
    systick_schedule();
}

uint32_t systick_read_load() {
    return core().systick.load;
}

void systick_write_load(uint32_t value) {
    core().systick.load = value & 0x00FFFFFF;
    systick_schedule();
}

uint32_t systick_read_val() {
    Core& c = core();
    if (!(c.systick.ctrl & 1)) {
        return c.systick.val_stopped;
    }
    uint64_t counts = (cycles() - c.systick.base_cycles) / systick_divider();
    return c.systick.load - uint32_t(counts % (uint64_t(c.systick.load) + 1));
}

void systick_write_val(uint32_t) {
    Core& c = core();
    c.systick.ctrl &= ~(1u << 16);
    c.systick.val_stopped = 0;
    c.systick.base_cycles = cycles();
    systick_schedule();
}

// ---------------------------------------------------------------------------------------------
// Faults

FaultStatus& fault_status() {
    return core().faults;
}

void set_mpu_check(MpuCheck check) {
    core().mpu_check = check;
}

void set_instruction_fault_hook(InstructionFaultHook hook) {
    core().instruction_fault_hook = hook;
}

void raise_fault(int exception, uint32_t cfsr_bits, uint32_t address) {
    Core& c = core();
    int e = exception;
    c.faults.cfsr |= cfsr_bits;
    if (cfsr_bits & kCfsrMmarValid) {
        c.faults.mmfar = address;
    }
    if (cfsr_bits & kCfsrBfarValid) {
        c.faults.bfar = address;
    }
    // A disabled fault, or one that cannot pre-empt what runs, escalates to HardFault.
    if (e != kExcHardFault &&
        (!exception_enabled(e) || effective_priority(e) >= execution_priority())) {
        c.faults.hfsr |= kHfsrForced;
        e = kExcHardFault;
    }
    if (e == kExcHardFault && c.active[kExcHardFault]) {
        fatal("lockup: a fault inside the HardFault handler");
    }
    enter_handler(e);
    fatal("a fault handler returned");
}

// ---------------------------------------------------------------------------------------------
// run()

void run(const Config& config, void (*reset)()) {
    Core& c = core();
    if (c.running) {
        fatal("the core is already running in this process");
    }
    c.config = config;
    c.running = true;
    c.boot_host_ns = host_monotonic_ns();
    c.boot_tsc = __rdtsc();
    c.rt_ps = 0;
    c.idle_behind_ps = 0;
    c.core_hz = config.reset_core_clock_hz ? config.reset_core_clock_hz : 4'000'000;
    c.ps_per_cycle = kPsPerSecond / c.core_hz;
    c.ps_remainder_per_cycle = kPsPerSecond % c.core_hz;
    contexts_run_main(reset);
}

} // namespace dolv::cpu
