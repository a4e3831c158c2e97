// The event loop on the emulated core (virtual time): level, edge and once delivery on every kind
// of object, the order in which one pass serves items, pending callbacks and custom events,
// stopping, interrupts waking the loop, teardown, and the halts of misuse. Also the loop's
// ordered map on its own.

#include "event_loop_test_util.h"

#include "tovu/core/event_loop_i.h"
#include "tovu/core/log.h"
#include "tovu/core/memmgr.h"
#include "tovu/core/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

using dolv::test::CoreResult;
using dolv::test::run_firmware;
using namespace evtest;

EVTEST_DEFINE_IRQ_HANDLER()

namespace {

// ---- Delivery: level, edge, once ------------------------------------------------------------

struct DeliveryCase {
    const char* name;
    // A direction, possibly OR-ed with the edge and once flags; it is cast back to the enum when
    // subscribing.
    uint32_t event;
    int before_run; // messages waiting when the loop starts
    int put_at_10;  // put by a timer at tick 10...
    int take_at_10; // ...and taken back by it at once, before the loop looks
    int put_at_15;
    int calls;      // callback calls; each call takes one message
    bool subscribed; // at the end
    // Follows from the other columns: before_run + put_at_10 - take_at_10 + put_at_15 - calls. In
    // the "edge and once" row that is 3 + 1 - 0 + 1 - 1 = 4. A new row must keep this sum, and its
    // messages must fit the queue of 8.
    uint32_t left;   // messages at the end
};

// The edge rows show the difference best. With 3 waiting and one put at tick 10 and one at 15,
// each put causes one call that takes one message, so 5 - 2 = 3 stay. With three puts inside one
// timer callback, the loop sees a single change, calls once and leaves 2. In the second "once"
// row, the put at tick 10 is taken back at once, so the subscription survives until the put at 15.
const DeliveryCase kDeliveryCases[] = {
    {"level: what waits before the run is delivered", TovuEventLoopEventIn, 3, 0, 0, 0, 3, true, 0},
    {"level: one call per message, one per pass", TovuEventLoopEventIn, 0, 2, 0, 1, 3, true, 0},
    {"level: drained before the pass, no call", TovuEventLoopEventIn, 0, 1, 1, 0, 0, true, 0},
    {"edge: what waits before the run is not delivered",
     TovuEventLoopEventIn | TovuEventLoopEventFlagEdge, 3, 0, 0, 0, 0, true, 3},
    {"edge: one call per change, ready or not after it",
     TovuEventLoopEventIn | TovuEventLoopEventFlagEdge, 3, 1, 0, 1, 2, true, 3},
    {"edge: changes before the pass merge into one call",
     TovuEventLoopEventIn | TovuEventLoopEventFlagEdge, 0, 3, 0, 0, 1, true, 2},
    {"once: one call, then unsubscribed", TovuEventLoopEventIn | TovuEventLoopEventFlagOnce, 3, 0,
     0, 0, 1, false, 2},
    {"once: waits for the object to be ready when the pass comes",
     TovuEventLoopEventIn | TovuEventLoopEventFlagOnce, 0, 1, 1, 1, 1, false, 0},
    {"edge and once", TovuEventLoopEventIn | TovuEventLoopEventFlagEdge | TovuEventLoopEventFlagOnce,
     3, 1, 0, 1, 1, false, 4},
};

TEST(EventLoop, LevelEdgeAndOnceDelivery) {
    for (const DeliveryCase& c : kDeliveryCases) {
        // The body below captures nothing, so the current row is handed over through a static
        // pointer.
        static const DeliveryCase* current;
        current = &c;
        CoreResult r = run_firmware([] {
            static TovuMessageQueue* q;
            static TovuEventLoop* loop;
            // Static so that the callback can count without a capture. It is zeroed by hand
            // because the initialiser of a static does not run again for the next row.
            static int calls;
            calls = 0;
            loop = tovu_event_loop_alloc();
            q = tovu_message_queue_alloc(8, sizeof(uint32_t));
            uint32_t v = 0;
            for (int i = 0; i < current->before_run; ++i) {
                ASSERT_EQ(tovu_message_queue_put(q, &v, 0), TovuStatusOk);
            }
            tovu_event_loop_subscribe_message_queue(
                loop, q, (TovuEventLoopEvent)current->event,
                [](TovuEventLoopObject object, void* context) {
                    EXPECT_EQ(object, q);
                    EXPECT_EQ(context, &calls);
                    ++calls;
                    uint32_t m;
                    // Takes one message per call and ignores the result, so the number of calls
                    // can be read back from what remains in the queue.
                    tovu_message_queue_get(q, &m, 0);
                },
                &calls);
            // Puts and takes share one callback, so the loop cannot look at the queue between them
            // and sees only the net change.
            TovuEventLoopTimer* t10 = after(loop, 10, [](void*) {
                uint32_t m = 0;
                for (int i = 0; i < current->put_at_10; ++i) {
                    tovu_message_queue_put(q, &m, 0);
                }
                for (int i = 0; i < current->take_at_10; ++i) {
                    tovu_message_queue_get(q, &m, 0);
                }
            });
            TovuEventLoopTimer* t15 = after(loop, 15, [](void*) {
                uint32_t m = 0;
                for (int i = 0; i < current->put_at_15; ++i) {
                    tovu_message_queue_put(q, &m, 0);
                }
            });
            // Tick 20 lies after the last put at 15, which leaves the loop time to serve it before
            // the run ends.
            TovuEventLoopTimer* stop = stop_after(loop, 20);
            tovu_event_loop_run(loop);

            EXPECT_EQ(calls, current->calls);
            EXPECT_EQ(tovu_event_loop_is_subscribed(loop, q), current->subscribed);
            EXPECT_EQ(tovu_message_queue_get_count(q), current->left);
            // A "once" subscription has already removed itself after its call, and unsubscribing
            // an object that is not subscribed halts.
            if (tovu_event_loop_is_subscribed(loop, q)) {
                tovu_event_loop_unsubscribe(loop, q);
            }
            // The order of the teardown matters: a loop halts when freed with a subscription or an
            // active timer, and a queue halts when freed while subscribed.
            tovu_event_loop_timer_free(t10);
            tovu_event_loop_timer_free(t15);
            tovu_event_loop_timer_free(stop);
            tovu_event_loop_free(loop);
            tovu_message_queue_free(q);
        });
        EXPECT_CORE_PASSED(r) << c.name;
    }
}

// ---- Every kind of object, both directions ----------------------------------------------------

// One unit of an object: a message, a count, a byte, flag bit 0.
struct ObjectKind {
    const char* name;
    void* (*alloc)();
    // Objects travel as void* so that one test body can drive all the kinds; the lambdas in the
    // table cast back to the real type, so a row must use a single type throughout.
    void (*subscribe)(TovuEventLoop*, void*, TovuEventLoopEvent, TovuEventLoopEventCallback);
    void (*add)(void*);
    void (*take)(void*);
    // Must leave the object with no room, so that an Out subscription is not ready until something
    // is taken.
    void (*fill)(void*);
    bool (*full)(void*);
    bool (*empty)(void*);
    void (*free)(void*);
};

// The capacity of the queue, the semaphore and the stream buffer. The event flag takes no capacity
// and defines full by its bits instead.
constexpr uint32_t kUnits = 4;

// The event flag has no count, so the row models one: full means the low 24 bits are all set and
// empty means none is. Clearing bit 0 therefore makes room in a full flag, and setting it again
// fills the flag, just as one message does for a queue with one free place.
const ObjectKind kObjectKinds[] = {
    {"message queue", [] { return (void*)tovu_message_queue_alloc(kUnits, 2); },
     [](TovuEventLoop* l, void* o, TovuEventLoopEvent e, TovuEventLoopEventCallback cb) {
         tovu_event_loop_subscribe_message_queue(l, (TovuMessageQueue*)o, e, cb, nullptr);
     },
     [](void* o) {
         uint16_t m = 0;
         tovu_message_queue_put((TovuMessageQueue*)o, &m, 0);
     },
     [](void* o) {
         uint16_t m;
         tovu_message_queue_get((TovuMessageQueue*)o, &m, 0);
     },
     [](void* o) {
         uint16_t m = 0;
         // With a timeout of 0, the put fails instead of waiting once the queue is full, and that
         // failure ends the loop.
         while (tovu_message_queue_put((TovuMessageQueue*)o, &m, 0) == TovuStatusOk) {
         }
     },
     [](void* o) { return tovu_message_queue_get_space((TovuMessageQueue*)o) == 0; },
     [](void* o) { return tovu_message_queue_get_count((TovuMessageQueue*)o) == 0; },
     [](void* o) { tovu_message_queue_free((TovuMessageQueue*)o); }},
    {"semaphore", [] { return (void*)tovu_semaphore_alloc(kUnits, 0); },
     [](TovuEventLoop* l, void* o, TovuEventLoopEvent e, TovuEventLoopEventCallback cb) {
         tovu_event_loop_subscribe_semaphore(l, (TovuSemaphore*)o, e, cb, nullptr);
     },
     [](void* o) { tovu_semaphore_release((TovuSemaphore*)o); },
     [](void* o) { tovu_semaphore_acquire((TovuSemaphore*)o, 0); },
     [](void* o) {
         // A release beyond the maximum count returns a status other than Ok, which ends the loop
         // with the semaphore full.
         while (tovu_semaphore_release((TovuSemaphore*)o) == TovuStatusOk) {
         }
     },
     [](void* o) { return tovu_semaphore_get_space((TovuSemaphore*)o) == 0; },
     [](void* o) { return tovu_semaphore_get_count((TovuSemaphore*)o) == 0; },
     [](void* o) { tovu_semaphore_free((TovuSemaphore*)o); }},
    {"stream buffer", [] { return (void*)tovu_stream_buffer_alloc(kUnits, 1); },
     [](TovuEventLoop* l, void* o, TovuEventLoopEvent e, TovuEventLoopEventCallback cb) {
         tovu_event_loop_subscribe_stream_buffer(l, (TovuStreamBuffer*)o, e, cb, nullptr);
     },
     [](void* o) {
         uint8_t b = 1;
         tovu_stream_buffer_send((TovuStreamBuffer*)o, &b, 1, 0);
     },
     [](void* o) {
         uint8_t b;
         tovu_stream_buffer_receive((TovuStreamBuffer*)o, &b, 1, 0);
     },
     [](void* o) {
         // A stream buffer allocated for kUnits bytes holds exactly that many, so one send fills
         // an empty one without waiting.
         uint8_t b[kUnits] = {};
         tovu_stream_buffer_send((TovuStreamBuffer*)o, b, kUnits, 0);
     },
     [](void* o) { return tovu_stream_buffer_spaces_available((TovuStreamBuffer*)o) == 0; },
     [](void* o) { return tovu_stream_buffer_bytes_available((TovuStreamBuffer*)o) == 0; },
     [](void* o) { tovu_stream_buffer_free((TovuStreamBuffer*)o); }},
    {"event flag", [] { return (void*)tovu_event_flag_alloc(); },
     [](TovuEventLoop* l, void* o, TovuEventLoopEvent e, TovuEventLoopEventCallback cb) {
         tovu_event_loop_subscribe_event_flag(l, (TovuEventFlag*)o, e, cb, nullptr);
     },
     [](void* o) { tovu_event_flag_set((TovuEventFlag*)o, 1); },
     [](void* o) { tovu_event_flag_clear((TovuEventFlag*)o, 1); },
     [](void* o) { tovu_event_flag_set((TovuEventFlag*)o, 0x00FFFFFF); },
     [](void* o) { return tovu_event_flag_get((TovuEventFlag*)o) == 0x00FFFFFFu; },
     [](void* o) { return tovu_event_flag_get((TovuEventFlag*)o) == 0u; },
     [](void* o) { tovu_event_flag_free((TovuEventFlag*)o); }},
};

// In: an empty object made ready at tick 5 calls back once, and the callback empties it again.
// Out: a full object that gets room at tick 5 calls back once, and the callback fills it again.
TEST(EventLoop, EveryObjectKindWakesTheLoopInBothDirections) {
    for (const ObjectKind& k : kObjectKinds) {
        for (TovuEventLoopEvent direction : {TovuEventLoopEventIn, TovuEventLoopEventOut}) {
            static const ObjectKind* kind;
            static TovuEventLoopEvent dir;
            kind = &k;
            dir = direction;
            CoreResult r = run_firmware([] {
                static void* object;
                static int calls;
                calls = 0;
                TovuEventLoop* loop = tovu_event_loop_alloc();
                object = kind->alloc();
                // A new object has room and would be ready for Out at once. Filling it first
                // leaves the take at tick 5 as the only thing that can cause a call.
                if (dir == TovuEventLoopEventOut) {
                    kind->fill(object);
                    ASSERT_TRUE(kind->full(object));
                }
                kind->subscribe(loop, object, dir, [](TovuEventLoopObject o, void*) {
                    EXPECT_EQ(o, object);
                    // The callback has to undo the readiness. The subscription is by level, so an
                    // object left ready would be served again in later passes and the count would
                    // exceed 1.
                    ++calls;
                    (dir == TovuEventLoopEventIn ? kind->take : kind->add)(object);
                });
                // Does the opposite of the callback: it adds a unit to an empty object for In, or
                // takes one from a full object for Out.
                TovuEventLoopTimer* t5 = after(loop, 5, [](void*) {
                    (dir == TovuEventLoopEventIn ? kind->add : kind->take)(object);
                });
                TovuEventLoopTimer* stop = stop_after(loop, 20);
                tovu_event_loop_run(loop);
                EXPECT_EQ(calls, 1);
                // The object must end in the state it started in, which shows that the callback
                // really acted on it and not only that it was counted.
                EXPECT_TRUE(dir == TovuEventLoopEventIn ? kind->empty(object)
                                                        : kind->full(object));
                tovu_event_loop_unsubscribe(loop, object);
                tovu_event_loop_timer_free(t5);
                tovu_event_loop_timer_free(stop);
                tovu_event_loop_free(loop);
                kind->free(object);
            });
            EXPECT_CORE_PASSED(r) << k.name << (direction == TovuEventLoopEventIn ? " in" : " out");
        }
    }
}

// ---- Order within and across passes -----------------------------------------------------------

// Three ready subscriptions: one item per pass, a still-ready item goes behind the others; what
// a callback pends or raises runs in the next pass, after that pass's item.
TEST(EventLoop, OneItemPerPassInNotificationOrder) {
    CoreResult r = run_firmware([] {
        static TovuEventLoop* loop;
        static TovuMessageQueue *a, *c;
        static TovuSemaphore* b;
        records.clear();
        loop = tovu_event_loop_alloc();
        a = tovu_message_queue_alloc(4, 1);
        b = tovu_semaphore_alloc(1, 1);
        c = tovu_message_queue_alloc(4, 1);
        uint8_t m = 0;
        // Three messages keep this queue ready after its first two calls, which is what sends its
        // item to the back of the line twice.
        for (int i = 0; i < 3; ++i) {
            tovu_message_queue_put(a, &m, 0);
        }
        tovu_message_queue_put(c, &m, 0);

        static bool first = true;
        tovu_event_loop_subscribe_message_queue(
            loop, a, TovuEventLoopEventIn,
            [](TovuEventLoopObject, void*) {
                note("A");
                uint8_t v;
                tovu_message_queue_get(a, &v, 0);
                // Only the first call pends and raises, so P and X appear once and their place in
                // the sequence shows which pass took them up.
                if (first) {
                    first = false;
                    tovu_event_loop_pend_callback(loop, [](void*) { note("P"); }, nullptr);
                    tovu_event_loop_set_custom_event(loop, 1);
                }
            },
            nullptr);
        tovu_event_loop_subscribe_semaphore(
            loop, b, TovuEventLoopEventIn,
            [](TovuEventLoopObject, void*) {
                note("B");
                tovu_semaphore_acquire(b, 0);
            },
            nullptr);
        tovu_event_loop_subscribe_message_queue(
            loop, c, TovuEventLoopEventIn,
            [](TovuEventLoopObject, void*) {
                note("C");
                uint8_t v;
                tovu_message_queue_get(c, &v, 0);
            },
            nullptr);
        // No bits are waiting at this point, and the expected sequence has no X for setting the
        // callback; the only X comes from the bit that A raises.
        tovu_event_loop_set_custom_event_callback(
            loop, [](uint32_t, void*) { note("X"); }, nullptr);
        TovuEventLoopTimer* stop = stop_after(loop, 10);
        tovu_event_loop_run(loop);

        // Pass by pass: the first serves A, which goes behind C with 2 messages left. The second
        // serves B, then the pended P, then the custom event X. The third serves C, and the last
        // two serve A until its queue is empty.
        EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "P", "X", "C", "A", "A"}));
        tovu_event_loop_unsubscribe(loop, a);
        tovu_event_loop_unsubscribe(loop, b);
        tovu_event_loop_unsubscribe(loop, c);
        tovu_event_loop_timer_free(stop);
        tovu_event_loop_free(loop);
    });
    EXPECT_CORE_PASSED(r);
}

// Bits set before the run, without a callback and from an interrupt, arrive once, merged; bits
// set together later merge too; a raise without bits delivers 0. Pended callbacks run oldest
// first, and one pended by a pending callback runs in the same pass.
TEST(EventLoop, CustomEventsMergeAndPendingCallbacksRunInOrder) {
    CoreResult r = run_firmware([] {
        static TovuEventLoop* loop;
        records.clear();
        loop = tovu_event_loop_alloc();
        // No callback is set yet, so the bits gather in the loop: 0x1, 0x2 and the interrupt's 0x4
        // later arrive together as 7.
        tovu_event_loop_set_custom_event(loop, 0x1);
        tovu_event_loop_set_custom_event(loop, 0x2);
        in_interrupt([] { tovu_event_loop_set_custom_event(loop, 0x4); });
        // Static so that the pended callback below, which captures nothing, can still name it.
        static auto custom = [](uint32_t events, void*) { note("custom " + std::to_string(events)); };
        // The callback is set from the first pass: the bits waited for it.
        tovu_event_loop_pend_callback(
            loop,
            [](void*) {
                note("P1");
                tovu_event_loop_set_custom_event_callback(loop, custom, nullptr);
                // Pended while P1 runs, this goes behind P2, which was pended before the run. Both
                // still run in the current pass, ahead of the custom event.
                tovu_event_loop_pend_callback(loop, [](void*) { note("P3"); }, nullptr);
            },
            nullptr);
        tovu_event_loop_pend_callback(loop, [](void*) { note("P2"); }, nullptr);
        // Both bits are raised inside one callback, before the loop can deliver either, so they
        // arrive as 8 + 16 = 24 at tick 5.
        TovuEventLoopTimer* t5 = after(loop, 5, [](void*) {
            tovu_event_loop_set_custom_event(loop, 0x8);
            tovu_event_loop_set_custom_event(loop, 0x10);
        });
        // Raising no bits still wakes the loop and calls the callback, here with 0 at tick 8.
        TovuEventLoopTimer* t8 = after(loop, 8, [](void*) { tovu_event_loop_set_custom_event(loop, 0); });
        TovuEventLoopTimer* stop = stop_after(loop, 10);
        tovu_event_loop_run(loop);

        // Setting the callback raised the flag once more: that pass finds no bits (0).
        EXPECT_EQ(records, (std::vector<Record>{{"P1", 0},
                                                {"P2", 0},
                                                {"P3", 0},
                                                {"custom 7", 0},
                                                {"custom 0", 0},
                                                {"custom 24", 5},
                                                {"custom 0", 8}}));
        tovu_event_loop_timer_free(t5);
        tovu_event_loop_timer_free(t8);
        tovu_event_loop_timer_free(stop);
        tovu_event_loop_free(loop);
    });
    EXPECT_CORE_PASSED(r);
}

// ---- Interrupts -------------------------------------------------------------------------------

// The loop sleeps without limit; interrupts raised on the core's timeline put messages and set
// custom events, and the loop's callbacks run at those moments.
TEST(EventLoop, InterruptsWakeASleepingLoop) {
    CoreResult r = run_firmware([] {
        static TovuEventLoop* loop;
        static TovuMessageQueue* q;
        static uint32_t sent = 0;
        records.clear();
        loop = tovu_event_loop_alloc();
        q = tovu_message_queue_alloc(4, sizeof(uint32_t));
        tovu_event_loop_subscribe_message_queue(
            loop, q, TovuEventLoopEventIn,
            [](TovuEventLoopObject, void*) {
                uint32_t v = 0;
                // The timeout is 0, so the message must already be in the queue when the loop
                // calls back.
                ASSERT_EQ(tovu_message_queue_get(q, &v, 0), TovuStatusOk);
                note("message " + std::to_string(v));
            },
            nullptr);
        tovu_event_loop_set_custom_event_callback(
            loop,
            [](uint32_t events, void*) {
                note("custom " + std::to_string(events));
                tovu_event_loop_stop(loop);
            },
            nullptr);
        // Runs in both interrupts. The counter doubles as the message, so the recorded texts tell
        // which interrupt a message came from: 1 for the first, 2 for the second.
        isr_body = [] {
            ++sent;
            EXPECT_EQ(tovu_message_queue_put(q, &sent, 0), TovuStatusOk);
            // Message and custom event arrive in the same interrupt. The loop serves the item
            // first, so message 2 is recorded before the custom callback stops the loop.
            if (sent == 2) {
                tovu_event_loop_set_custom_event(loop, 0x20);
            }
        };
        // Recorded ticks count from here. At one tick per millisecond, 5'000'000 ns gives tick 5,
        // and 12'500'000 ns falls within tick 12.
        t0 = tovu_get_tick();
        interrupt_after_ns(5'000'000);
        interrupt_after_ns(12'500'000);
        // There is no stop timer in this test: only the custom event of the second interrupt ends
        // the run.
        tovu_event_loop_run(loop);

        EXPECT_EQ(records, (std::vector<Record>{
                               {"message 1", 5}, {"message 2", 12}, {"custom 32", 12}}));
        tovu_event_loop_unsubscribe(loop, q);
        tovu_event_loop_free(loop);
        tovu_message_queue_free(q);
    });
    EXPECT_CORE_PASSED(r);
}

// ---- Stopping -----------------------------------------------------------------------------------

struct StopCase {
    const char* name;
    void (*stopper)(); // runs in a higher-priority thread, 5 ticks after the loop started
    bool own_signal_callback; // the loop's thread has a signal callback of its own
};

// Shared with the stopper functions, which take no arguments; the test sets both before it starts
// the stopper thread.
TovuEventLoop* stop_loop;
TovuThread* loop_thread;
// Returns false for every signal, so a sender sees false even for the exit signal. That is how a
// case can tell that the loop left this callback in place.
bool own_signal(uint32_t, void*, void*) {
    return false;
}

const StopCase kStopCases[] = {
    {"tovu_event_loop_stop from another thread", [] { tovu_event_loop_stop(stop_loop); }, false},
    {"TovuSignalExit to the loop's thread",
     [] {
         // Sent first, while the loop is still running: the loop's own signal callback must refuse
         // what is not an exit and carry on.
         EXPECT_FALSE(tovu_thread_signal(loop_thread, TovuSignalAboutToExit, nullptr))
             << "other signals are ignored";
         EXPECT_TRUE(tovu_thread_signal(loop_thread, TovuSignalExit, nullptr));
     },
     false},
    {"tovu_event_loop_stop with the thread's own signal callback",
     [] {
         // With its own callback in place, the thread does not turn the exit signal into a stop,
         // so the loop has to be stopped directly.
         EXPECT_FALSE(tovu_thread_signal(loop_thread, TovuSignalExit, nullptr)) << "not replaced";
         tovu_event_loop_stop(stop_loop);
     },
     true},
};

// A subscription that stays ready keeps the loop busy; a stop still ends the run at once.
TEST(EventLoop, StopEndsABusyLoop) {
    for (const StopCase& c : kStopCases) {
        static const StopCase* current;
        current = &c;
        CoreResult r = run_firmware([] {
            static int calls;
            calls = 0;
            loop_thread = tovu_thread_get_current();
            // Must be set before the run, because the test checks that the loop respects a
            // callback that it finds when it starts.
            if (current->own_signal_callback) {
                tovu_thread_set_signal_callback(loop_thread, own_signal, nullptr);
            }
            stop_loop = tovu_event_loop_alloc();
            // The count of 1 is never acquired, so the semaphore stays ready and the loop finds
            // work in each pass.
            TovuSemaphore* ready = tovu_semaphore_alloc(1, 1);
            tovu_event_loop_subscribe_semaphore(
                stop_loop, ready, TovuEventLoopEventIn, [](TovuEventLoopObject, void*) { ++calls; },
                nullptr);
            TovuThread* stopper = tovu_thread_alloc_ex(
                "Stopper", 2048,
                [](void*) -> int32_t {
                    tovu_delay_tick(5);
                    current->stopper();
                    return 0;
                },
                nullptr);
            // The busy loop does not sleep, so only a thread of higher priority is sure to get the
            // core when its delay ends.
            tovu_thread_set_priority(stopper, TovuThreadPriorityHigh);
            uint32_t start = tovu_get_tick();
            tovu_thread_start(stopper);
            tovu_event_loop_run(stop_loop);
            uint32_t ran = tovu_get_tick() - start;
            EXPECT_GE(ran, 5u);
            // One tick of slack allows for the moment at which the start was read; more would mean
            // that the stop had waited behind the ready subscription.
            EXPECT_LE(ran, 6u);
            EXPECT_GT(calls, 10) << "the loop kept serving the ready subscription";
            EXPECT_EQ(tovu_thread_get_signal_callback(loop_thread),
                      current->own_signal_callback ? own_signal : nullptr)
                << "the loop's own signal callback is removed when it stops";
            tovu_thread_join(stopper);
            tovu_thread_free(stopper);
            // The semaphore is still subscribed after the stop, since stopping removes no
            // subscriptions, and the loop cannot be freed before this.
            tovu_event_loop_unsubscribe(stop_loop, ready);
            tovu_event_loop_free(stop_loop);
            tovu_semaphore_free(ready);
        });
        EXPECT_CORE_PASSED(r) << c.name;
    }
}

// A stop discards the other flags of its wake-up; running the loop again still does the work
// they announced. Freeing a loop with flags still raised logs them.
TEST(EventLoop, RunAgainAfterStopAndFreeReportsLeftoverFlags) {
    CoreResult r = run_firmware([] {
        static TovuEventLoop* loop;
        records.clear();
        // Lets the loop's message about unprocessed events reach the output, where the test looks
        // for it at the end.
        tovu_log_set_level(TovuLogLevelDebug);
        loop = tovu_event_loop_alloc();
        // Pends first and stops second, in one callback, so both flags are up when the loop next
        // wakes. The stop wins, but the pended entry stays queued for the next run.
        TovuEventLoopTimer* t = after(loop, 3, [](void*) {
            tovu_event_loop_pend_callback(loop, [](void*) { note("pending"); }, nullptr);
            tovu_event_loop_stop(loop);
        });
        tovu_event_loop_run(loop);
        EXPECT_TRUE(records.empty()) << "the stop came first";
        tovu_event_loop_timer_free(t);
        // Queued behind the entry left over from the first run, so that one is recorded before
        // this one stops the loop.
        tovu_event_loop_pend_callback(loop, [](void*) { tovu_event_loop_stop(loop); }, nullptr);
        tovu_event_loop_run(loop);
        EXPECT_EQ(names(), (std::vector<std::string>{"pending"}));

        tovu_event_loop_set_custom_event(loop, 0x1); // nobody will take it
        tovu_event_loop_free(loop);
    });
    EXPECT_CORE_PASSED(r);
    // The mask is that of the loop's own flags, not of the custom bits: 0x1 was raised, yet 0x10
    // is logged.
    EXPECT_NE(r.output.find("[TovuEventLoop] \033[0mSome events were not processed: 0x10"),
              std::string::npos)
        << r.output;
}

// ---- Teardown -----------------------------------------------------------------------------------

// A callback unsubscribes its object and frees it; the item goes after the callback. After the
// teardown the heap is as it was: items, timers, pending entries and the loop are all released.
TEST(EventLoop, UnsubscribeInOwnCallbackAndTeardownReleaseEverything) {
    CoreResult r = run_firmware([] {
        static TovuEventLoop* loop;
        static TovuMessageQueue* q;
        static int calls = 0;
        // Read before the first allocation, so the comparison at the end covers the loop, the
        // queue, the timers and the pended entries.
        size_t free_before = memmgr_get_free_heap();
        loop = tovu_event_loop_alloc();
        q = tovu_message_queue_alloc(4, 4);
        uint32_t v = 0;
        tovu_message_queue_put(q, &v, 0);
        // The callback takes neither message, so the queue would still count as ready after the
        // call, and only the unsubscribe keeps the loop from polling it again.
        tovu_message_queue_put(q, &v, 0);
        tovu_event_loop_subscribe_message_queue(
            loop, q, TovuEventLoopEventIn,
            [](TovuEventLoopObject object, void*) {
                ++calls;
                tovu_event_loop_unsubscribe(loop, object);
                // The subscription must be gone for lookups at once, even though the item itself
                // lives until the callback has returned.
                EXPECT_FALSE(tovu_event_loop_is_subscribed(loop, object));
                // Allowed only after the unsubscribe above, as freeing a subscribed queue halts.
                tovu_message_queue_free(q); // still holds a message: the loop must not look
            },
            nullptr);
        TovuEventLoopTimer* periodic = tovu_event_loop_timer_alloc(
            loop, [](void*) {}, TovuEventLoopTimerTypePeriodic, nullptr);
        tovu_event_loop_timer_start(periodic, 2);
        TovuEventLoopTimer* stop = stop_after(loop, 10);
        tovu_event_loop_pend_callback(loop, [](void*) {}, nullptr);
        tovu_event_loop_run(loop);
        EXPECT_EQ(calls, 1);
        // Pended when the loop no longer runs. Freeing the loop must release the entry without
        // calling it, or the heap check below fails.
        tovu_event_loop_pend_callback(loop, [](void*) { ADD_FAILURE() << "never runs"; }, nullptr);
        // The periodic timer is still active here; it has to go before the loop, which halts when
        // freed with an active timer.
        tovu_event_loop_timer_free(periodic);
        tovu_event_loop_timer_free(stop);
        tovu_event_loop_free(loop);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
    EXPECT_CORE_PASSED(r);
}

// ---- Misuse -----------------------------------------------------------------------------------

TovuEventLoop* misuse_loop() {
    return tovu_event_loop_alloc();
}

// A valid callback for the cases that must halt for some other reason than a null callback.
void nothing(TovuEventLoopObject, void*) {}

using dolv::test::HaltCase;

// Each row holds a name, a body that has to halt and the text expected in the crash report. The
// bodies release nothing, since the halt is meant to come first. A failed check and a crash
// without a message print different texts, so a row also pins down which of the two stopped it.
const HaltCase kHaltCases[] = {
    {"freeing a loop that still has a subscription",
     [] {
         TovuEventLoop* loop = misuse_loop();
         tovu_event_loop_subscribe_semaphore(loop, tovu_semaphore_alloc(1, 0),
                                             TovuEventLoopEventIn, nothing, nullptr);
         tovu_event_loop_free(loop);
     },
     "tovu_check failed"},
    {"freeing a loop with an active timer",
     [] {
         TovuEventLoop* loop = misuse_loop();
         // The delay of 100 ticks keeps the timer active when the loop is freed on the next line.
         after(loop, 100, [](void*) {});
         tovu_event_loop_free(loop);
     },
     "tovu_check failed"},
    {"freeing a subscribed queue",
     [] {
         TovuMessageQueue* q = tovu_message_queue_alloc(1, 1);
         tovu_event_loop_subscribe_message_queue(misuse_loop(), q, TovuEventLoopEventOut, nothing,
                                                 nullptr);
         tovu_message_queue_free(q);
     },
     "tovu_check failed"},
    {"subscribing an object twice",
     [] {
         TovuEventLoop* loop = misuse_loop();
         TovuEventFlag* e = tovu_event_flag_alloc();
         tovu_event_loop_subscribe_event_flag(loop, e, TovuEventLoopEventIn, nothing, nullptr);
         // The other direction is chosen on purpose: a loop accepts an object once, not once per
         // direction.
         tovu_event_loop_subscribe_event_flag(loop, e, TovuEventLoopEventOut, nothing, nullptr);
     },
     "tovu_check failed"},
    {"two loops on one direction of a queue",
     [] {
         TovuMessageQueue* q = tovu_message_queue_alloc(1, 1);
         tovu_event_loop_subscribe_message_queue(misuse_loop(), q, TovuEventLoopEventIn, nothing,
                                                 nullptr);
         // Here the loops differ and the direction is the same. An object's link has one place for
         // In and one for Out, so the second loop finds the place taken.
         tovu_event_loop_subscribe_message_queue(misuse_loop(), q, TovuEventLoopEventIn, nothing,
                                                 nullptr);
     },
     "tovu_check failed"},
    {"unsubscribing an object that is not subscribed",
     [] { tovu_event_loop_unsubscribe(misuse_loop(), tovu_semaphore_alloc(1, 0)); },
     "tovu_check failed"},
    {"a direction that is neither in nor out",
     [] {
         // The mask is no direction, so it ends in a crash without a message, which prints "Fatal
         // Error" instead of a failed check.
         tovu_event_loop_subscribe_semaphore(misuse_loop(), tovu_semaphore_alloc(1, 0),
                                             TovuEventLoopEventMask, nothing, nullptr);
     },
     "Fatal Error"},
    {"a null callback",
     [] {
         tovu_event_loop_subscribe_semaphore(misuse_loop(), tovu_semaphore_alloc(1, 0),
                                             TovuEventLoopEventIn, nullptr, nullptr);
     },
     "tovu_check failed"},
    {"subscribing from a thread that is not the owner",
     [] {
         // The initialiser runs when the body reaches this line, on the test's own thread, so the
         // other thread is not the owner when it subscribes.
         static TovuEventLoop* loop = misuse_loop();
         TovuThread* other = tovu_thread_alloc_ex(
             "Other", 2048,
             [](void*) -> int32_t {
                 tovu_event_loop_subscribe_semaphore(loop, tovu_semaphore_alloc(1, 0),
                                                     TovuEventLoopEventIn, nothing, nullptr);
                 return 0;
             },
             nullptr);
         tovu_thread_start(other);
         tovu_thread_join(other);
     },
     "tovu_check failed"},
    {"pending a callback from an interrupt",
     [] {
         static TovuEventLoop* loop = misuse_loop();
         // Unlike a custom event, which other tests raise from an interrupt, pending a callback is
         // refused there.
         in_interrupt([] { tovu_event_loop_pend_callback(loop, [](void*) {}, nullptr); });
     },
     "tovu_check failed"},
    {"running a loop from its own callback",
     [] {
         static TovuEventLoop* loop = misuse_loop();
         // The inner run can only be reached from inside the loop, so it is pended and the outer
         // run below carries it out.
         tovu_event_loop_pend_callback(loop, [](void*) { tovu_event_loop_run(loop); }, nullptr);
         tovu_event_loop_run(loop);
     },
     "tovu_check failed"},
    {"freeing a running loop from its callback",
     [] {
         static TovuEventLoop* loop = misuse_loop();
         tovu_event_loop_pend_callback(loop, [](void*) { tovu_event_loop_free(loop); }, nullptr);
         tovu_event_loop_run(loop);
     },
     "tovu_check failed"},
};

TEST(EventLoop, MisuseHalts) {
    dolv::test::expect_halts(kHaltCases);
}

// ---- The ordered map --------------------------------------------------------------------------

int32_t check_subtree(const TovuEventLoopTreeNode* n, std::vector<uintptr_t>& in_order) {
    if (n == nullptr) {
        return 0;
    }
    int32_t l = check_subtree(n->left, in_order);
    in_order.push_back(reinterpret_cast<uintptr_t>(n->key));
    int32_t r = check_subtree(n->right, in_order);
    EXPECT_LE(std::abs(l - r), 1) << "unbalanced at " << n->key;
    EXPECT_EQ(n->height, 1 + std::max(l, r));
    return 1 + std::max(l, r);
}

// Random inserts and removals against std::set: same contents in key order, balanced heights,
// finds and misses right. (Host code only: the map does no kernel calls.)
TEST(EventLoopMap, MatchesAnOrderedSetAndStaysBalanced) {
    constexpr size_t kNodes = 512;
    // The map links these nodes themselves, so the vector is sized once and never grows; moving
    // its elements would break the pointers between them.
    std::vector<TovuEventLoopTreeNode> nodes(kNodes);
    std::vector<char> objects(kNodes); // distinct addresses as keys
    for (size_t i = 0; i < kNodes; ++i) {
        nodes[i].key = &objects[i];
    }
    // The fixed seed repeats the same sequence of operations in each run, so a failure can be
    // reproduced.
    std::mt19937 random(12345);
    std::set<uintptr_t> expected;
    TovuEventLoopTreeNode* root = nullptr;
    for (int step = 0; step < 20000; ++step) {
        size_t i = random() % kNodes;
        uintptr_t key = reinterpret_cast<uintptr_t>(nodes[i].key);
        // Each step toggles one node: a key that is present is removed, an absent one is inserted.
        // The map is therefore never asked to insert a key twice.
        if (expected.count(key)) {
            ASSERT_EQ(tovu_event_loop_tree_remove(&root, nodes[i].key), &nodes[i]);
            expected.erase(key);
            ASSERT_EQ(tovu_event_loop_tree_find(root, nodes[i].key), nullptr);
            // Removing the same key again must report a miss and leave the tree as it is.
            ASSERT_EQ(tovu_event_loop_tree_remove(&root, nodes[i].key), nullptr);
        } else {
            tovu_event_loop_tree_insert(&root, &nodes[i]);
            expected.insert(key);
            ASSERT_EQ(tovu_event_loop_tree_find(root, nodes[i].key), &nodes[i]);
        }
        // The full walk visits each node in the tree, so it runs only on every 97th step, 207
        // times in all, starting with step 0 when the tree holds one node.
        if (step % 97 == 0) {
            std::vector<uintptr_t> in_order;
            check_subtree(root, in_order);
            ASSERT_EQ(in_order, std::vector<uintptr_t>(expected.begin(), expected.end()));
        }
    }
}

} // namespace
