#include "dolv/core_test.h"
#include "dolv/cpu.h"
#include "dolv/cpu_pace.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace dolv;
using dolv::test::CoreResult;
using dolv::test::run_on_core;

namespace {

// A vector table the scenarios fill in (the child process owns its copy).
cpu::Handler vectors[cpu::kExceptions];
std::vector<std::string> trace;

void use_vectors() {
    cpu::set_vector_table(vectors, cpu::kExceptions);
}

constexpr int irq(int n) {
    return cpu::kExcIrq0 + n;
}

} // namespace

TEST(Exceptions, HigherPriorityFirstAndNesting) {
    CoreResult r = run_on_core([] {
        use_vectors();
        vectors[irq(0)] = [] {
            trace.push_back("irq0 ipsr=" + std::to_string(cpu::ipsr()));
            cpu::set_pending(irq(2)); // more urgent: pre-empts at the next point
            cpu::point();
            trace.push_back("irq0 end");
        };
        vectors[irq(1)] = [] { trace.push_back("irq1"); };
        vectors[irq(2)] = [] { trace.push_back("irq2 ipsr=" + std::to_string(cpu::ipsr())); };
        for (int n : {0, 1, 2}) {
            cpu::irq_enable(n);
        }
        cpu::set_priority(irq(0), 0x90);
        cpu::set_priority(irq(1), 0xA0);
        cpu::set_priority(irq(2), 0x40);
        cpu::set_pending(irq(1));
        cpu::set_pending(irq(0));
        EXPECT_TRUE(trace.empty()) << "pending lines wait for a point";
        cpu::point();
        std::vector<std::string> want = {"irq0 ipsr=16", "irq2 ipsr=18", "irq0 end", "irq1"};
        EXPECT_EQ(trace, want);
        EXPECT_EQ(cpu::ipsr(), 0u);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Exceptions, MasksHoldInterruptsBackUntilLowered) {
    CoreResult r = run_on_core([] {
        use_vectors();
        vectors[irq(5)] = [] { trace.push_back("kernel-aware"); };
        vectors[irq(6)] = [] { trace.push_back("above the kernel"); };
        vectors[irq(7)] = [] { trace.push_back("disabled line"); };
        cpu::irq_enable(5);
        cpu::irq_enable(6);
        cpu::set_priority(irq(5), 10 << 4);
        cpu::set_priority(irq(6), 4 << 4);
        cpu::set_priority(irq(7), 0);

        cpu::set_basepri(5 << 4); // the kernel's critical section
        cpu::set_pending(irq(5));
        cpu::set_pending(irq(6));
        cpu::set_pending(irq(7));
        cpu::point();
        EXPECT_EQ(trace, std::vector<std::string>{"above the kernel"});
        cpu::set_basepri(0);
        EXPECT_EQ(trace, (std::vector<std::string>{"above the kernel", "kernel-aware"}));

        trace.clear();
        cpu::set_primask(1);
        cpu::set_pending(irq(6));
        cpu::point();
        EXPECT_TRUE(trace.empty());
        cpu::set_primask(0);
        EXPECT_EQ(trace, std::vector<std::string>{"above the kernel"});
        EXPECT_TRUE(cpu::is_pending(irq(7))) << "a disabled line stays pending";
        cpu::irq_enable(7);
        cpu::point();
        EXPECT_EQ(trace.back(), "disabled line");
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Time, VirtualTimeJumpsToEventsInOrder) {
    CoreResult r = run_on_core([] {
        use_vectors();
        vectors[irq(3)] = [] {
            trace.push_back("irq at " + std::to_string(cpu::now_ns() / 1000000) + " ms");
        };
        cpu::irq_enable(3);
        cpu::after_ns(300'000'000'000ull, [] {
            trace.push_back("five minutes");
            cpu::set_pending(irq(3));
        });
        cpu::after_ns(1'000'000, [] { trace.push_back("a"); });
        cpu::after_ns(1'000'000, [] { trace.push_back("b"); }); // same time: in scheduling order
        cpu::EventId gone = cpu::after_ns(2'000'000, [] { trace.push_back("cancelled"); });
        cpu::cancel(gone);
        uint64_t c0 = cpu::cycles();
        cpu::wait_for_interrupt();
        std::vector<std::string> want = {"a", "b", "five minutes", "irq at 300000 ms"};
        EXPECT_EQ(trace, want);
        // At 4 MHz, five minutes are 1.2e9 cycles.
        EXPECT_NEAR(double(cpu::cycles() - c0), 1.2e9, 1000.0);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Time, CycleCounterFollowsTheCoreClock) {
    CoreResult r = run_on_core([] {
        uint64_t t0 = cpu::now_ps();
        cpu::spend(4000); // 1 ms at 4 MHz
        EXPECT_EQ(cpu::now_ps() - t0, 1'000'000'000ull);
        cpu::set_core_clock(160'000'000);
        uint64_t c0 = cpu::cycles();
        uint64_t t1 = cpu::now_ps();
        cpu::spend(160'000); // 1 ms at 160 MHz
        EXPECT_EQ(cpu::now_ps() - t1, 1'000'000'000ull);
        EXPECT_EQ(cpu::cycles() - c0, 160'000u);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(SysTick, TicksEveryMillisecondAndCountsDown) {
    CoreResult r = run_on_core([] {
        static int ticks = 0;
        use_vectors();
        vectors[cpu::kExcSysTick] = [] { ++ticks; };
        cpu::systick_write_load(3999); // 1 ms at 4 MHz
        cpu::systick_write_val(0);
        cpu::systick_write_ctrl(7); // processor clock, interrupt, enable
        uint32_t v1 = cpu::systick_read_val();
        cpu::spend(1000);
        uint32_t v2 = cpu::systick_read_val();
        EXPECT_LT(v2, v1);
        uint64_t start = cpu::now_ns(); // 0.25 ms into the first count-down
        while (ticks < 250) {
            cpu::idle();
        }
        EXPECT_NEAR(double(cpu::now_ns() - start), 249'750'000.0, 10'000.0);
        EXPECT_TRUE(cpu::systick_read_ctrl() & (1u << 16));
        EXPECT_FALSE(cpu::systick_read_ctrl() & (1u << 16)) << "COUNTFLAG clears on read";
        // Faster core clock, same reload: ticks come 40 times as often.
        cpu::set_core_clock(160'000'000);
        ticks = 0;
        start = cpu::now_ns();
        while (ticks < 400) {
            cpu::idle();
        }
        EXPECT_NEAR(double(cpu::now_ns() - start), 10'000'000.0, 30'000.0);
    });
    EXPECT_CORE_PASSED(r);
}

// A two-context round robin driven by PendSV, as a kernel would do it.
namespace {
cpu::Context* ctx[2];
int turn = 0;
int shared_counter = 0;
void pendsv() {
    turn ^= 1;
    cpu::context_switch(ctx[turn]);
}
void worker(void* arg) {
    long id = reinterpret_cast<long>(arg);
    for (int i = 0; i < 1000; ++i) {
        int seen = shared_counter;
        cpu::point(); // no switch can happen here: only PendSV switches
        shared_counter = seen + 1;
        cpu::set_pending(cpu::kExcPendSv);
        cpu::point();
    }
    // Each increment is a read-modify-write across an interruptible point: only strict
    // alternation through PendSV gives every increment.
    EXPECT_EQ(shared_counter, 2000);
    if (id == 1) {
        dolv::test::finish();
    }
    for (;;) {
        cpu::set_pending(cpu::kExcPendSv);
        cpu::point();
    }
}
} // namespace

TEST(Contexts, OneRunsAtATimeAndSwitchesOnlyInPendSv) {
    CoreResult r = run_on_core([] {
        use_vectors();
        vectors[cpu::kExcPendSv] = pendsv;
        cpu::set_priority(cpu::kExcPendSv, 0xF0);
        ctx[0] = cpu::context_create("a", worker, reinterpret_cast<void*>(0L));
        ctx[1] = cpu::context_create("b", worker, reinterpret_cast<void*>(1L));
        EXPECT_EQ(cpu::context_current(), cpu::context_main());
        cpu::context_start_first(ctx[0]);
    });
    EXPECT_CORE_PASSED(r);
}

namespace {
int depth_sink(int n) {
    volatile char buf[1024];
    buf[0] = char(n);
    if (n == 0) {
        return buf[0];
    }
    return depth_sink(n - 1) + buf[0];
}
void measure(void*) {
    cpu::Context* self = cpu::context_current();
    size_t before = cpu::context_stack_free_min(self);
    depth_sink(40);
    size_t after = cpu::context_stack_free_min(self);
    EXPECT_LT(after + 32 * 1024, before);
    EXPECT_GT(after, 0u);
    dolv::test::finish();
}
} // namespace

TEST(Contexts, HighWaterMarkOfTheHostStack) {
    CoreResult r = run_on_core(
        [] { cpu::context_start_first(cpu::context_create("measure", measure, nullptr)); });
    EXPECT_CORE_PASSED(r);
}

namespace {
// A store the compiler cannot see through (a plain null store would be undefined behaviour,
// which the sanitizer build reports before the host faults).
void store_to(uintptr_t address) {
    asm volatile("movl $1, (%0)" : : "r"(address) : "memory");
}

void report_fault() {
    cpu::FaultStatus& f = cpu::fault_status();
    std::printf("fault %u cfsr=%x hfsr=%x mmfar=%x bfar=%x\n", cpu::ipsr(), f.cfsr, f.hfsr, f.mmfar,
                f.bfar);
    cpu::set_primask(1);
    cpu::wait_for_interrupt(); // halts
}
void install_fault_vectors() {
    use_vectors();
    for (int e : {cpu::kExcHardFault, cpu::kExcMemManage, cpu::kExcBusFault, cpu::kExcUsageFault}) {
        vectors[e] = report_fault;
    }
}
int overflow(int n) {
    volatile char buf[4096];
    buf[0] = char(n);
    if (n < 0) { // never: the guard page ends the recursion
        return 0;
    }
    return overflow(n + 1) + buf[0];
}
} // namespace

TEST(Faults, HostFaultsBecomeCoreFaults) {
    struct Case {
        const char* name;
        bool enable;
        void (*body)();
        const char* expect;
    };
    static const Case cases[] = {
        {"null write", true, [] { store_to(0); }, "fault 4 cfsr=82 hfsr=0 mmfar=0 bfar=0"},
        {"write into the first megabyte", true, [] { store_to(0x1234); },
         "fault 4 cfsr=82 hfsr=0 mmfar=1234 bfar=0"},
        {"null write with the fault disabled", false, [] { store_to(0); },
         "fault 3 cfsr=82 hfsr=40000000 mmfar=0 bfar=0"},
        {"call through null", true,
         [] {
             void (*volatile fn)() = nullptr;
             fn();
         },
         "fault 4 cfsr=1 hfsr=0 mmfar=0 bfar=0"},
        {"integer division by zero", true,
         [] {
             // The host's divide instruction itself (a C division by zero would be undefined).
             unsigned int lo = 10, hi = 0, zero = 0;
             asm volatile("divl %2" : "+a"(lo), "+d"(hi) : "r"(zero));
         },
         "fault 6 cfsr=2000000 hfsr=0 mmfar=0 bfar=0"},
        {"undefined instruction", true, [] { __builtin_trap(); },
         "fault 6 cfsr=10000 hfsr=0 mmfar=0 bfar=0"},
    };
    for (const Case& c : cases) {
        static const Case* current;
        current = &c;
        CoreResult r = run_on_core([] {
            install_fault_vectors();
            for (int e : {cpu::kExcMemManage, cpu::kExcBusFault, cpu::kExcUsageFault}) {
                cpu::set_fault_enabled(e, current->enable);
            }
            current->body();
        });
        EXPECT_EQ(r.exit_code, cpu::kExitHalted) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.expect), std::string::npos) << c.name << "\n" << r.output;
    }
}

TEST(Faults, StackOverflowHitsTheGuardPage) {
    CoreResult r = run_on_core([] {
        install_fault_vectors();
        cpu::set_fault_enabled(cpu::kExcMemManage, true);
        static cpu::Context* c;
        c = cpu::context_create(
            "deep",
            [](void*) {
                std::printf("guard at %lx\n",
                            static_cast<unsigned long>(cpu::context_stack_low(c) - 4096) &
                                0xFFFFFFFFul);
                overflow(0);
            },
            nullptr, 64 * 1024);
        cpu::context_start_first(c);
    });
    EXPECT_EQ(r.exit_code, cpu::kExitHalted) << r.output;
    unsigned long guard = 0;
    unsigned int mmfar = 0;
    ASSERT_EQ(std::sscanf(r.output.c_str(), "guard at %lx\nfault 4 cfsr=82 hfsr=0 mmfar=%x", &guard,
                          &mmfar),
              2)
        << r.output;
    EXPECT_GE(mmfar, guard);
    EXPECT_LT(mmfar, guard + 4096);
}

TEST(Exit, HaltResetAndJumpEndTheProcessWithTheirCodes) {
    EXPECT_EQ(run_on_core([] {
                  cpu::set_primask(1);
                  cpu::wait_for_interrupt();
              }).exit_code,
              cpu::kExitHalted);
    EXPECT_EQ(run_on_core([] { cpu::system_reset(); }).exit_code, cpu::kExitReset);
    CoreResult j = run_on_core([] {
        cpu::on_exit(
            [](int code) { std::printf("exit %d to %x\n", code, cpu::last_jump_target()); });
        cpu::jump(0x0BF90000);
    });
    EXPECT_EQ(j.exit_code, cpu::kExitJump);
    EXPECT_NE(j.output.find("exit 72 to bf90000"), std::string::npos) << j.output;
}

TEST(Posts, HostThreadWakesTheCoreInRealTime) {
    dolv::test::CoreOptions real;
    real.mode = cpu::TimeMode::Real;
    CoreResult r = run_on_core(
        [] {
            use_vectors();
            static std::atomic<bool> done{false};
            vectors[irq(9)] = [] { done = true; };
            cpu::irq_enable(9);
            // Measured from before the other thread starts its sleep, so that the 20 ms all lie
            // inside the measured span however late this thread runs again.
            uint64_t t0 = cpu::now_ns();
            std::thread outside([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                cpu::post([] { cpu::set_pending(irq(9)); });
            });
            cpu::wait_for_interrupt();
            EXPECT_TRUE(done.load());
            EXPECT_GE(cpu::now_ns() - t0, 15'000'000ull);
            outside.join();
        },
        real);
    EXPECT_CORE_PASSED(r);
}

// In real time a host that comes late changes when the timeline's work is done, not what it
// does: events that came due together run in order, each at its own time; the handler of an
// interrupt an event raises runs before the next event, at that event's time; what an event
// schedules counts from its own time; thread mode sees the host's time again afterwards.
TEST(Time, RealTimeEventsKeepTheirTimesWhenTheHostIsLate) {
    dolv::test::CoreOptions real;
    real.mode = cpu::TimeMode::Real;
    CoreResult r = run_on_core(
        [] {
            use_vectors();
            static std::vector<std::pair<std::string, uint64_t>> seen;
            static uint64_t t0;
            vectors[irq(3)] = [] { seen.emplace_back("irq", cpu::now_ps() - t0); };
            cpu::irq_enable(3);
            t0 = cpu::now_ps();
            cpu::at(t0 + 1'000'000'000, [] {
                seen.emplace_back("a", cpu::now_ps() - t0);
                cpu::set_pending(irq(3));
                cpu::after_ns(100, [] { seen.emplace_back("b", cpu::now_ps() - t0); });
            });
            cpu::at(t0 + 1'000'000'050, [] { seen.emplace_back("c", cpu::now_ps() - t0); });
            // The host takes the core's thread away for 30 ms (no point meanwhile).
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            uint64_t before = cpu::now_ps() - t0;
            EXPECT_LE(before, 1'000'000'000u) << "the time waits at the first event not run";
            for (int i = 0; i < 10 && seen.size() < 4; ++i) {
                cpu::point();
            }
            std::vector<std::pair<std::string, uint64_t>> want = {
                {"a", 1'000'000'000}, {"irq", 1'000'000'000}, {"c", 1'000'000'050},
                {"b", 1'000'100'000}};
            EXPECT_EQ(seen, want);
            EXPECT_GE(cpu::now_ps() - t0, 30'000'000'000u) << "the host's time again";
        },
        real);
    EXPECT_CORE_PASSED(r);
}

// Thread mode catching up in real time raises an interrupt (as a register write does): it is
// taken at the next point, at the thread's time, before the backlog's next event (a timer's next
// period here), not after it.
TEST(Time, AnInterruptRaisedWhileCatchingUpIsTakenBeforeTheBacklogGoesOn) {
    dolv::test::CoreOptions real;
    real.mode = cpu::TimeMode::Real;
    CoreResult r = run_on_core(
        [] {
            use_vectors();
            static std::vector<std::pair<std::string, uint64_t>> seen;
            static uint64_t t0;
            vectors[irq(3)] = [] { seen.emplace_back("tick irq", cpu::now_ps() - t0); };
            vectors[irq(4)] = [] { seen.emplace_back("raised irq", cpu::now_ps() - t0); };
            cpu::irq_enable(3);
            cpu::irq_enable(4);
            t0 = cpu::now_ps();
            cpu::at(t0 + 1'000'000'000, [] {
                seen.emplace_back("tick", cpu::now_ps() - t0);
                cpu::set_pending(irq(3));
            });
            cpu::at(t0 + 2'000'000'000, [] { seen.emplace_back("next", cpu::now_ps() - t0); });
            std::this_thread::sleep_for(std::chrono::milliseconds(30)); // no point
            cpu::point(); // the backlog up to the first interrupt, and its handler
            ASSERT_EQ(seen.size(), 2u);
            cpu::set_pending(irq(4));
            for (int i = 0; i < 10 && seen.size() < 4; ++i) {
                cpu::point();
            }
            std::vector<std::pair<std::string, uint64_t>> want = {{"tick", 1'000'000'000},
                                                                  {"tick irq", 1'000'000'000},
                                                                  {"raised irq", 1'000'000'000},
                                                                  {"next", 2'000'000'000}};
            EXPECT_EQ(seen, want);
        },
        real);
    EXPECT_CORE_PASSED(r);
}

// A host slower than real time: once the core is behind by more than a tenth of a second, the
// board's clock slips back to that bound (one line says so, however often it slips) and events
// still run at their own times; ticks the idle core chose to sleep through are no lag.
TEST(Time, ACoreFarBehindTheHostLetsTheBoardsClockSlip) {
    dolv::test::CoreOptions real;
    real.mode = cpu::TimeMode::Real;
    CoreResult r = run_on_core(
        [] {
            use_vectors();
            static uint64_t ran_at = 0;
            for (int stall = 0; stall < 2; ++stall) {
                SCOPED_TRACE(stall);
                uint64_t slipped = cpu::slipped_ns();
                auto host0 = std::chrono::steady_clock::now(); // no later than the board's t0
                uint64_t t0 = cpu::now_ps();
                cpu::at(t0 + 1'000'000'000, [] { ran_at = cpu::now_ps(); });
                std::this_thread::sleep_for(std::chrono::milliseconds(400)); // no point
                cpu::point();
                uint64_t board_ms = (cpu::now_ps() - t0) / 1'000'000'000;
                auto host_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - host0)
                                   .count();
                EXPECT_EQ(ran_at, t0 + 1'000'000'000) << "the event at its own time";
                uint64_t slip_ms = (cpu::slipped_ns() - slipped) / 1'000'000;
                EXPECT_GE(slip_ms, 298u) << "400 ms late, 100 ms allowed";
                EXPECT_GE(board_ms, 100u);
                EXPECT_LE(board_ms + slip_ms, uint64_t(host_ms) + 1)
                    << "the board's clock is the host's less the slip";
            }

            uint64_t slipped = cpu::slipped_ns();
            static int ticks = 0;
            vectors[cpu::kExcSysTick] = [] { ++ticks; };
            cpu::systick_write_load(3999); // 1 ms at 4 MHz
            cpu::systick_write_val(0);
            cpu::systick_write_ctrl(7);
            while (ticks < 300) { // slept through in stretches of up to 250 ms
                cpu::idle([]() -> uint32_t { return ticks < 300 ? uint32_t(300 - ticks) : 0; });
            }
            EXPECT_EQ(cpu::slipped_ns(), slipped) << "sleeping through quiet ticks is no lag";
            std::fflush(stderr);
        },
        real);
    EXPECT_CORE_PASSED(r);
    const std::string line = "the host runs slower than real time";
    size_t at = r.output.find(line);
    EXPECT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << "said once:\n" << r.output;
}

// The kernel's idle: ticks that change nothing but the count are slept through in real time and
// delivered afterwards, each one taken on its own, before what was posted meanwhile.
TEST(Idle, QuietTicksAreSleptThroughAndEachOneDeliveredBeforeLaterPosts) {
    dolv::test::CoreOptions real;
    real.mode = cpu::TimeMode::Real;
    CoreResult r = run_on_core(
        [] {
            use_vectors();
            static int ticks = 0;
            static int ticks_at_post = -1;
            vectors[cpu::kExcSysTick] = [] { ++ticks; };
            uint64_t t0 = cpu::now_ns(); // no later than the start of the count-down
            cpu::systick_write_load(3999); // 1 ms at 4 MHz
            cpu::systick_write_val(0);
            cpu::systick_write_ctrl(7);
            std::thread outside([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                cpu::post([] { ticks_at_post = ticks; });
            });
            // Nothing but counting until the 50th tick (and on until the post has run, should
            // the other thread come late).
            while (ticks < 50 || ticks_at_post < 0) {
                cpu::idle([]() -> uint32_t { return ticks < 50 ? uint32_t(50 - ticks) : 0; });
                if (ticks == 50) {
                    EXPECT_GE(cpu::now_ns() - t0, 49'000'000ull) << "no tick comes early";
                }
            }
            outside.join();
            // At least 19 wraps lie before the post: each of them was taken before it ran.
            EXPECT_GE(ticks_at_post, 19);
        },
        real);
    EXPECT_CORE_PASSED(r);
}

// Real time at rest (no outside input for a second, then for ten): what the board does on its
// own, here an interrupt every 10 ms, shares ever fewer host wake-ups, and every interrupt is
// still taken at its own time.
TEST(Idle, AtRestTheBoardsOwnInterruptsShareHostWakeUpsAtTheirOwnTimes) {
    dolv::test::CoreOptions real;
    real.mode = cpu::TimeMode::Real;
    CoreResult r = run_on_core(
        [] {
            use_vectors();
            constexpr uint64_t kPeriodPs = 10'000'000'000ull;
            static std::vector<uint64_t> taken;
            static uint64_t t0;
            static std::function<void(uint64_t)> schedule;
            vectors[irq(5)] = [] { taken.push_back(cpu::now_ps() - t0); };
            cpu::irq_enable(5);
            t0 = cpu::now_ps();
            schedule = [](uint64_t k) {
                cpu::at(t0 + k * kPeriodPs, [k] {
                    cpu::set_pending(irq(5));
                    schedule(k + 1);
                });
            };
            schedule(1);
            auto voluntary_switches = [] {
                struct rusage use {};
                getrusage(RUSAGE_THREAD, &use);
                return use.ru_nvcsw;
            };
            // The host wake-ups for the 80 interrupts after the given one (its number counts
            // tens of milliseconds from the core's start)
            struct Span {
                size_t from;
                long woken = 0;
            };
            Span spans[] = {{120}, {1070}};
            long at = 0;
            while (taken.size() < 1150) {
                cpu::wait_for_interrupt();
                for (Span& span : spans) {
                    if (taken.size() == span.from) {
                        at = voluntary_switches();
                    } else if (taken.size() == span.from + 80) {
                        span.woken = voluntary_switches() - at;
                    }
                }
            }
            for (size_t k = 0; k < taken.size(); ++k) {
                ASSERT_EQ(taken[k], (k + 1) * kPeriodPs) << "interrupt " << k;
            }
            // A host wake-up for each would be 80; one for what comes within 50 ms about 13,
            // within 250 ms about 3.
            EXPECT_LE(spans[0].woken, 20) << "a second at rest: 80 interrupts";
            EXPECT_LE(spans[1].woken, 6) << "ten seconds at rest: 80 interrupts";
        },
        real);
    EXPECT_CORE_PASSED(r);
}

// Real time at rest: the work thread mode does after each interrupt takes the board's time it
// takes on the host, as when the core is woken on time; catching up on what the idle core slept
// through does not run the backlog's next events into it.
TEST(Idle, AtRestThreadWorkTakesItsOwnTimeWhileTheCoreCatchesUp) {
    dolv::test::CoreOptions real;
    real.mode = cpu::TimeMode::Real;
    CoreResult r = run_on_core(
        [] {
            use_vectors();
            constexpr uint64_t kPeriodPs = 10'000'000'000ull;
            static int taken = 0;
            static uint64_t t0;
            static std::function<void(uint64_t)> schedule;
            vectors[irq(5)] = [] { ++taken; };
            cpu::irq_enable(5);
            t0 = cpu::now_ps();
            schedule = [](uint64_t k) {
                cpu::at(t0 + k * kPeriodPs, [k] {
                    cpu::set_pending(irq(5));
                    schedule(k + 1);
                });
            };
            schedule(1);
            std::vector<uint64_t> took; // board picoseconds of each 2 ms of work at rest
            int interrupted = 0;        // works an interrupt came into
            while (taken < 200) {
                cpu::wait_for_interrupt();
                if (taken < 120) { // at rest from 1 s after the start
                    continue;
                }
                int before = taken;
                uint64_t start = cpu::now_ps();
                auto host_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
                while (std::chrono::steady_clock::now() < host_end) {
                    cpu::point();
                }
                took.push_back(cpu::now_ps() - start);
                interrupted += taken != before;
            }
            std::sort(took.begin(), took.end());
            uint64_t median = took[took.size() / 2];
            EXPECT_GE(median, 2'000'000'000ull);
            EXPECT_LT(median, 5'000'000'000ull) << "2 ms of work, in board picoseconds";
            EXPECT_LE(interrupted, int(took.size() / 4)) << "of " << took.size();
        },
        real);
    EXPECT_CORE_PASSED(r);
}

// A late host while thread mode is in a critical section: the point there that starts catching
// up takes only the backlog up to the first wrap the mask holds back; once the mask is lowered
// that wrap is taken and the rest follows, each wrap on its own, so the count of ticks keeps the
// board's time.
TEST(Time, CatchingUpInACriticalSectionLosesNoSysTickWrap) {
    dolv::test::CoreOptions real;
    real.mode = cpu::TimeMode::Real;
    CoreResult r = run_on_core(
        [] {
            use_vectors();
            static int ticks = 0;
            vectors[cpu::kExcSysTick] = [] { ++ticks; };
            cpu::set_priority(cpu::kExcSysTick, 0x80);
            uint64_t t0 = cpu::now_ns(); // no later than the start of the count-down
            cpu::systick_write_load(3999); // 1 ms at 4 MHz
            cpu::systick_write_val(0);
            cpu::systick_write_ctrl(7);
            uint64_t t1 = cpu::now_ns(); // no earlier than its start (a busy host may lie between)
            cpu::set_basepri(0x40); // masks the SysTick
            std::this_thread::sleep_for(std::chrono::milliseconds(30)); // no point
            cpu::point();
            cpu::point();
            EXPECT_EQ(ticks, 0) << "held back by the mask";
            cpu::set_basepri(0);
            for (int i = 0; i < 1000 && cpu::now_ns() - t0 < 30'000'000; ++i) {
                cpu::point();
            }
            uint64_t now = cpu::now_ns();
            EXPECT_GE(ticks, int((now - t1) / 1'000'000) - 2) << "every wrap of the backlog taken";
            EXPECT_LE(ticks, int((now - t0) / 1'000'000));
        },
        real);
    EXPECT_CORE_PASSED(r);
}

TEST(Idle, WithNothingButTicksEverDueVirtualTimeWaitsForOutsideInput) {
    CoreResult r = run_on_core([] {
        use_vectors();
        static int ticks = 0;
        static std::atomic<bool> input{false};
        vectors[cpu::kExcSysTick] = [] { ++ticks; };
        vectors[irq(9)] = [] { input = true; };
        cpu::irq_enable(9);
        cpu::systick_write_load(3999);
        cpu::systick_write_val(0);
        cpu::systick_write_ctrl(7);
        uint64_t t0 = cpu::now_ns();
        std::thread outside([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            cpu::post([] { cpu::set_pending(irq(9)); });
        });
        while (!input) {
            cpu::idle([]() -> uint32_t { return cpu::kIdleForever; });
        }
        outside.join();
        EXPECT_EQ(ticks, 0) << "the clock did not run ahead while waiting";
        EXPECT_LT(cpu::now_ns() - t0, 1'000'000ull);
        // With a limit, the ticks up to it come at once, each through the handler.
        cpu::idle([]() -> uint32_t { return 0; });
        while (ticks < 1000) {
            cpu::idle([]() -> uint32_t { return uint32_t(1000 - ticks); });
        }
        EXPECT_NEAR(double(cpu::now_ns() - t0), 1'000'000'000.0, 1'000'000.0);
    });
    EXPECT_CORE_PASSED(r);
}

// While an answer from outside is due, the idle core's virtual time follows the host's clock: a
// peer answering after 20 ms of host time comes in before a timeout set 2 s ahead (without the
// pacing, virtual time would jump to the timeout at once). The window is bounded: once it ends,
// time jumps again.
TEST(Time, PacedVirtualTimeLetsAnOutsideAnswerComeFirst) {
    CoreResult r = run_on_core([] {
        use_vectors();
        static std::atomic<bool> answered{false};
        static bool timed_out = false;
        vectors[irq(8)] = [] { timed_out = true; };
        vectors[irq(9)] = [] { answered = true; };
        cpu::irq_enable(8);
        cpu::irq_enable(9);
        for (bool paced : {false, true}) {
            answered = false;
            timed_out = false;
            if (paced) {
                cpu::pace_real_time(10'000'000'000ull);
            }
            uint64_t t0 = cpu::now_ns();
            cpu::EventId timeout =
                cpu::after_ns(2'000'000'000ull, [] { cpu::set_pending(irq(8)); });
            std::thread peer([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                cpu::post([] { cpu::set_pending(irq(9)); });
            });
            while (!answered && !timed_out) {
                cpu::wait_for_interrupt();
            }
            bool answer_first = answered && !timed_out;
            uint64_t waited = cpu::now_ns() - t0;
            peer.join();
            while (!answered) {
                cpu::wait_for_interrupt();
            }
            cpu::cancel(timeout);
            EXPECT_EQ(answer_first, paced) << (paced ? "paced" : "unpaced");
            if (paced) {
                EXPECT_GE(waited, 20'000'000ull) << "virtual time followed the host's";
            }
        }
    });
    EXPECT_CORE_PASSED(r);
}

// Also when the window opened before the core ran: a bridge's thread that read a frame the host
// had queued on its TAP device while the simulator started paces from then, for the window only
// (not for as long as the host had been up).
TEST(Time, PacingEndsWithItsWindow) {
    for (bool before_run : {false, true}) {
        dolv::test::CoreOptions options;
        if (before_run) {
            options.before_run = [] { cpu::pace_real_time(50'000'000ull); };
        }
        CoreResult r = run_on_core(
            [before_run] {
                use_vectors();
                static bool done = false;
                vectors[irq(9)] = [] { done = true; };
                cpu::irq_enable(9);
                if (!before_run) {
                    cpu::pace_real_time(50'000'000ull);
                }
                auto start = std::chrono::steady_clock::now();
                uint64_t t0 = cpu::now_ns();
                cpu::after_ns(3600'000'000'000ull, [] { cpu::set_pending(irq(9)); });
                while (!done) {
                    cpu::wait_for_interrupt();
                }
                double host_s =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                EXPECT_EQ(cpu::now_ns() - t0, 3600'000'000'000ull);
                if (!before_run) {
                    EXPECT_GE(host_s, 0.04) << "paced for its window";
                }
                EXPECT_LT(host_s, 60.0) << "an hour of virtual time did not wait for the host";
            },
            options);
        EXPECT_CORE_PASSED(r) << (before_run ? "paced before the core ran" : "paced while it ran");
    }
}
