// Event-loop timers and tick on the emulated core (virtual time, so every expiry is checked to
// the tick): ordering of equal expiries, periodic catch-up that keeps the phase, requests made
// from callbacks, the tick's catch-up, and the halts of misuse.

#include "event_loop_test_util.h"

#include "tovu/core/thread.h"

#include <gtest/gtest.h>

using dolv::test::CoreResult;
using dolv::test::run_firmware;
using namespace evtest;

// Placed outside the unnamed namespace below, which would give the handler internal linkage.
EVTEST_DEFINE_IRQ_HANDLER()

namespace {

// Kept at file scope because the timer and tick callbacks are captureless lambdas passed as plain
// function pointers, so they can reach the loop and its timers only through statics.
TovuEventLoop* loop;
// A null entry means a callback has already freed that timer; run_and_teardown skips it.
TovuEventLoopTimer* timers[4];
const char* const kTimerNames[4] = {"T0", "T1", "T2", "T3"};
// Timers besides T0..T3 that the teardown has to free before the loop: the stop timer, the delayed
// starts and the periodic timer under test.
std::vector<TovuEventLoopTimer*> helpers;

// Allocates timers T0..T3 that note their name; the loop stops at `stop_at`.
void setup(uint32_t stop_at, TovuEventLoopTimerType type = TovuEventLoopTimerTypeOnce) {
    // The teardown frees the helpers but leaves their pointers in the vector, so both lists are
    // emptied before they are filled again.
    records.clear();
    helpers.clear();
    loop = tovu_event_loop_alloc();
    for (int i = 0; i < 4; ++i) {
        // The name travels as the callback's context. The timers are only allocated here; one that
        // a case never starts leaves no record.
        timers[i] = tovu_event_loop_timer_alloc(
            loop, [](void* name) { note(static_cast<const char*>(name)); }, type,
            const_cast<char*>(kTimerNames[i]));
    }
    helpers.push_back(stop_after(loop, stop_at));
}

// Runs the loop from now (t0) and tears everything down.
void run_and_teardown() {
    // Ticks are recorded relative to this moment, so any delay between setup and the run is left
    // out of the expected figures.
    t0 = tovu_get_tick();
    tovu_event_loop_run(loop);
    // Timers go first and the loop last, since each timer was allocated on that loop.
    for (TovuEventLoopTimer* t : timers) {
        if (t != nullptr) {
            tovu_event_loop_timer_free(t);
        }
    }
    for (TovuEventLoopTimer* t : helpers) {
        tovu_event_loop_timer_free(t);
    }
    tovu_event_loop_free(loop);
}

// ---- Order of equal expiries ------------------------------------------------------------------

struct Start {
    uint32_t at; // tick at which the start is made (0: before the run)
    int timer;
    uint32_t interval;
};

struct OrderCase {
    const char* name;
    // Carried out in list order. That order matters for the entries at tick 0, which all reach the
    // loop before it runs.
    std::vector<Start> starts;
    std::vector<Record> fired;
};

// In the third case T0 is due at 0 + 20 and T1 at 10 + 10, both tick 20, and T0 wins because it
// was scheduled first. In the last, T0 is at first ahead of T1 for tick 10; its restart at tick 5
// for 5 more gives tick 10 again, but now behind T1.
const OrderCase kOrderCases[] = {
    {"equal intervals fire in start order",
     {{0, 0, 10}, {0, 1, 10}, {0, 2, 10}},
     {{"T0", 10}, {"T1", 10}, {"T2", 10}}},
    {"shorter first, whatever the start order",
     {{0, 0, 30}, {0, 1, 10}, {0, 2, 20}},
     {{"T1", 10}, {"T2", 20}, {"T0", 30}}},
    {"equal expiry: the one scheduled earlier first",
     {{0, 0, 20}, {10, 1, 10}},
     {{"T0", 20}, {"T1", 20}}},
    {"equal expiry: scheduling order, not timer order",
     {{0, 1, 20}, {10, 0, 10}},
     {{"T1", 20}, {"T0", 20}}},
    {"a restart goes behind the timers due at the same time",
     {{0, 0, 10}, {0, 1, 10}, {5, 0, 5}},
     {{"T1", 10}, {"T0", 10}}},
};

TEST(EventLoopTimer, EqualExpiriesFireInSchedulingOrder) {
    for (const OrderCase& c : kOrderCases) {
        // Static, so that the captureless lambda given to run_firmware can read the case; it is
        // set anew before each run.
        static const OrderCase* current;
        current = &c;
        CoreResult r = run_firmware([] {
            // The latest expected expiry is at tick 30, so stopping at 50 leaves room for a wrong
            // extra firing to show up.
            setup(50);
            for (const Start& s : current->starts) {
                if (s.at == 0) {
                    tovu_event_loop_timer_start(timers[s.timer], s.interval);
                } else {
                    // A later start is made from inside the run by a one-shot helper timer. Its
                    // context points into kOrderCases, which has static storage and so outlives
                    // the run.
                    helpers.push_back(after(
                        loop, s.at,
                        [](void* start) {
                            const Start* s = static_cast<const Start*>(start);
                            tovu_event_loop_timer_start(timers[s->timer], s->interval);
                        },
                        const_cast<Start*>(&s)));
                }
            }
            run_and_teardown();
            // Compares names and ticks together, so a right order at a wrong time fails too.
            EXPECT_EQ(records, current->fired);
        });
        EXPECT_CORE_PASSED(r) << c.name;
    }
}

// ---- Periodic timers keep their phase ---------------------------------------------------------

struct PeriodicCase {
    const char* name;
    uint32_t interval;
    uint32_t blocked_at_start; // the loop's first pass blocks this long
    uint32_t callback_cost;    // each callback blocks this long
    // Ticks at which the callback begins. The length of this list also decides at which call the
    // loop is stopped.
    std::vector<uint32_t> fired;
};

// In the first case the expiries at 100, 200 and 300 pass while the loop is blocked; they yield
// one call at 350, and the next comes at 400, not 450. In the second, the call begun at 10 ends at
// 13, yet the next begins at 20. In the third, the call begun at 10 ends at 35, past the expiries
// at 20 and 30, which together give the single call at 35.
const PeriodicCase kPeriodicCases[] = {
    {"blocked for 3.5 periods: one call, next on the original grid", 100, 350, 0, {350, 400, 500}},
    {"a slow callback does not shift the period", 10, 0, 3, {10, 20, 30, 40}},
    {"a callback longer than the period: once per pass, phase kept", 10, 0, 25, {10, 35, 60, 85}},
};

TEST(EventLoopTimer, PeriodicTimerCatchesUpWithoutDrift) {
    for (const PeriodicCase& c : kPeriodicCases) {
        static const PeriodicCase* current;
        current = &c;
        CoreResult r = run_firmware([] {
            // Only a fallback: the callback stops the loop itself at the last expected call. If
            // too few calls come, the run still ends here and the comparison fails.
            setup(2000);
            TovuEventLoopTimer* periodic = tovu_event_loop_timer_alloc(
                loop,
                [](void*) {
                    // Noted before the delay below, so the record holds the tick at which the call
                    // began and not the one at which it ended.
                    note("P");
                    if (records.size() == current->fired.size()) {
                        tovu_event_loop_stop(loop);
                    }
                    tovu_delay_tick(current->callback_cost);
                },
                TovuEventLoopTimerTypePeriodic, nullptr);
            tovu_event_loop_timer_start(periodic, current->interval);
            if (current->blocked_at_start > 0) {
                // Queued before the run, so it holds up the loop while the periodic timer, already
                // started, passes its expiries.
                tovu_event_loop_pend_callback(
                    loop, [](void*) { tovu_delay_tick(current->blocked_at_start); }, nullptr);
            }
            helpers.push_back(periodic);
            run_and_teardown();
            EXPECT_EQ(ticks(), current->fired);
        });
        EXPECT_CORE_PASSED(r) << c.name;
    }
}

// ---- Requests from callbacks ------------------------------------------------------------------

struct RequestCase {
    const char* name;
    // Called between setup and the run, so it may replace the timers setup made or start them.
    void (*arrange)(); // before the run
    std::vector<Record> fired;
};

// Calls made so far in a request case, reset before each one. The tick test uses only its address,
// as a recognizable context.
int count;

const RequestCase kRequestCases[] = {
    {"a one-shot timer restarted from its own callback",
     [] {
         // The timer from setup only notes its name, so it is swapped for one whose callback also
         // makes a request. Storing it in the same slot lets the teardown free it.
         tovu_event_loop_timer_free(timers[0]);
         timers[0] = tovu_event_loop_timer_alloc(
             loop,
             [](void*) {
                 note("T0");
                 // Calls one and two restart the timer with its interval of 10, and the third does
                 // not, which gives 10, 20 and 30 and then silence until the stop at 70.
                 if (++count < 3) {
                     tovu_event_loop_timer_restart(timers[0]);
                 }
             },
             TovuEventLoopTimerTypeOnce, nullptr);
         tovu_event_loop_timer_start(timers[0], 10);
     },
     {{"T0", 10}, {"T0", 20}, {"T0", 30}}},
    {"a periodic timer given a new interval from its own callback",
     [] {
         tovu_event_loop_timer_free(timers[0]);
         timers[0] = tovu_event_loop_timer_alloc(
             loop,
             [](void*) {
                 note("T0");
                 // The interval reads 10 in the first call, and 25 in the later ones once the
                 // start below has taken effect.
                 EXPECT_EQ(tovu_event_loop_timer_get_interval(timers[0]), count == 0 ? 10u : 25u);
                 // Only the first call changes the interval: 10 + 25 = 35, then 60. The following
                 // expiry, 85, lies beyond the loop's stop at 70.
                 if (count++ == 0) {
                     tovu_event_loop_timer_start(timers[0], 25);
                 }
             },
             TovuEventLoopTimerTypePeriodic, nullptr);
         tovu_event_loop_timer_start(timers[0], 10);
     },
     {{"T0", 10}, {"T0", 35}, {"T0", 60}}},
    {"stop then start in one callback: the start wins",
     [] {
         tovu_event_loop_timer_start(timers[0], 10);
         // At tick 5 the expiry at 10 is withdrawn and a new one set for 5 + 7 = 12, so a single
         // firing at 12 shows that the later request held.
         helpers.push_back(after(loop, 5, [](void*) {
             tovu_event_loop_timer_stop(timers[0]);
             tovu_event_loop_timer_start(timers[0], 7);
         }));
     },
     {{"T0", 12}}},
    {"start then stop in one callback: the stop wins",
     [] {
         tovu_event_loop_timer_start(timers[0], 10);
         // Neither the old expiry at 10 nor the new one at 12 may fire, hence the empty list.
         helpers.push_back(after(loop, 5, [](void*) {
             tovu_event_loop_timer_start(timers[0], 7);
             tovu_event_loop_timer_stop(timers[0]);
         }));
     },
     {}},
    {"stopped after it was due, before the loop got to it: does not fire",
     [] {
         tovu_event_loop_timer_start(timers[0], 10);
         // T1 shows that the loop goes on serving its timers after the stop of T0, so T0's absence
         // is not just a loop that fell silent.
         tovu_event_loop_timer_start(timers[1], 20);
         // The first pass is held up past T0's expiry and then stops it, in the same pass in
         // which the loop next looks at its timers.
         tovu_event_loop_pend_callback(
             loop,
             [](void*) {
                 tovu_delay_tick(15);
                 tovu_event_loop_timer_stop(timers[0]);
             },
             nullptr);
     },
     {{"T1", 20}}},
    {"a periodic timer freed from its own callback",
     [] {
         tovu_event_loop_timer_free(timers[0]);
         timers[0] = tovu_event_loop_timer_alloc(
             loop,
             [](void*) {
                 note("T0");
                 tovu_event_loop_timer_free(timers[0]);
                 // Without this the teardown would free the same timer a second time.
                 timers[0] = nullptr;
             },
             TovuEventLoopTimerTypePeriodic, nullptr);
         tovu_event_loop_timer_start(timers[0], 10);
     },
     {{"T0", 10}}},
};

TEST(EventLoopTimer, RequestsFromCallbacks) {
    for (const RequestCase& c : kRequestCases) {
        static const RequestCase* current;
        current = &c;
        CoreResult r = run_firmware([] {
            count = 0;
            // Late enough for the last expected firing, at 60, and for an unwanted repeat at 20
            // from the periodic timer that frees itself.
            setup(70);
            current->arrange();
            run_and_teardown();
            EXPECT_EQ(records, current->fired);
        });
        EXPECT_CORE_PASSED(r) << c.name;
    }
}

// ---- The tick -----------------------------------------------------------------------------------

struct TickCase {
    const char* name;
    uint32_t set_before_run; // ticks between setting the tick and running the loop
    uint32_t blocked_at_start;
    std::vector<uint32_t> calls; // the tick is removed after the last one
};

// With period 10 and a block of 35 ticks, the calls due at 10, 20 and 30 are all made up at 35,
// one per pass, where a periodic timer would make one call for all three. The next falls at 40. In
// the second case 7 ticks pass before the run, and the first call still comes 10 ticks into it,
// not 3.
const TickCase kTickCases[] = {
    {"blocked 35 ticks: three calls in three passes, then on its phase", 0, 35,
     {35, 35, 35, 40, 50}},
    {"the run starts the period", 7, 0, {10, 20, 30}},
};

TEST(EventLoopTimer, TickCatchesUpOncePerPass) {
    for (const TickCase& c : kTickCases) {
        static const TickCase* current;
        current = &c;
        CoreResult r = run_firmware([] {
            setup(100);
            tovu_event_loop_tick_set(
                loop, 10,
                [](void* context) {
                    EXPECT_EQ(context, &count);
                    note("tick");
                    if (records.size() == current->calls.size()) {
                        // Interval 0 together with a null callback removes the tick; interval 0
                        // with a callback is misuse and halts, as a case further down checks.
                        tovu_event_loop_tick_set(loop, 0, nullptr, nullptr);
                    }
                },
                &count);
            if (current->blocked_at_start > 0) {
                tovu_event_loop_pend_callback(
                    loop, [](void*) { tovu_delay_tick(current->blocked_at_start); }, nullptr);
            }
            // Spent before run_and_teardown takes t0, so these ticks do not count in the expected
            // calls.
            tovu_delay_tick(current->set_before_run);
            run_and_teardown();
            EXPECT_EQ(ticks(), current->calls);
        });
        EXPECT_CORE_PASSED(r) << c.name;
    }
}

// ---- Misuse -----------------------------------------------------------------------------------

struct HaltCase {
    const char* name;
    void (*body)();
};

// A valid callback for the misuse cases, so that a null callback is not what halts them.
void no_op(void*) {}

// No body runs its loop, so each halt has to come from the requests themselves. Nothing is freed
// for cleanup, because a body is not expected to return.
const HaltCase kHaltCases[] = {
    {"a periodic timer with interval 0",
     [] {
         tovu_event_loop_timer_start(tovu_event_loop_timer_alloc(tovu_event_loop_alloc(), no_op,
                                                                 TovuEventLoopTimerTypePeriodic,
                                                                 nullptr),
                                     0);
     }},
    {"restarting a periodic timer that has no interval yet",
     [] {
         tovu_event_loop_timer_restart(tovu_event_loop_timer_alloc(
             tovu_event_loop_alloc(), no_op, TovuEventLoopTimerTypePeriodic, nullptr));
     }},
    {"a request on a timer whose free is pending",
     [] {
         TovuEventLoopTimer* t = tovu_event_loop_timer_alloc(tovu_event_loop_alloc(), no_op,
                                                             TovuEventLoopTimerTypeOnce, nullptr);
         // The loop never runs here, so the free stays pending when the stop below is requested.
         tovu_event_loop_timer_free(t);
         tovu_event_loop_timer_stop(t);
     }},
    {"a tick with interval 0", [] { tovu_event_loop_tick_set(tovu_event_loop_alloc(), 0, no_op, nullptr); }},
    {"an unknown timer type",
     [] {
         tovu_event_loop_timer_alloc(tovu_event_loop_alloc(), no_op, (TovuEventLoopTimerType)2,
                                     nullptr);
     }},
    {"a null timer callback",
     [] {
         tovu_event_loop_timer_alloc(tovu_event_loop_alloc(), nullptr, TovuEventLoopTimerTypeOnce,
                                     nullptr);
     }},
    {"a timer started from another thread",
     [] {
         // Static so that the other thread's captureless function can reach it; the timer and its
         // loop are still created by the thread running this body.
         static TovuEventLoopTimer* t = tovu_event_loop_timer_alloc(
             tovu_event_loop_alloc(), no_op, TovuEventLoopTimerTypeOnce, nullptr);
         TovuThread* other = tovu_thread_alloc_ex(
             "Other", 2048,
             [](void*) -> int32_t {
                 tovu_event_loop_timer_start(t, 5);
                 return 0;
             },
             nullptr);
         tovu_thread_start(other);
         // Waits for the other thread's start request; otherwise this body could return and report
         // a missing halt before the request was made.
         tovu_thread_join(other);
     }},
};

TEST(EventLoopTimer, MisuseHalts) {
    for (const HaltCase& c : kHaltCases) {
        static const HaltCase* current;
        current = &c;
        CoreResult r = run_firmware([] {
            current->body();
            // Reached only when the misuse went unnoticed and the body returned.
            ADD_FAILURE() << "did not halt";
        });
        EXPECT_CRASH(r, "tovu_check failed");
        // HasFailure stays true for the rest of the test once anything has failed, so going on
        // would blame later cases as well; the loop names the failing case and ends.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "case: " << c.name;
            break;
        }
    }
}

} // namespace
