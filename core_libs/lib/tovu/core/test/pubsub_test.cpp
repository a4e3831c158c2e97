// Publish/subscribe hubs on the emulated core: delivery order and message identity, changes made
// by other threads while a publication runs, and the halts of misuse.

#include "firmware_test.h"

#include "tovu/core/kernel.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/thread.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// Filled by named and compared as a whole list, so a left-over entry would fail the next check;
// that is why tests clear it between publications. UsableBeforeAnyTaskExists does not clear it and
// relies on it being empty at the start.
std::vector<std::string> calls;

// Notes "<name>:<message>" with the subscriber's name as context.
void named(const void* message, void* context) {
    // Both pointers are read as zero-terminated text, so neither may be null. The cases below that
    // publish a null message subscribe callbacks that never read it.
    calls.push_back(std::string(static_cast<const char*>(context)) + ":" +
                    static_cast<const char*>(message));
}

// Writable arrays, because the context parameter is a plain void pointer and a string literal
// would not convert to it.
char a_name[] = "A", b_name[] = "B", c_name[] = "C", d_name[] = "D";

// Newest subscriber first; the message pointer arrives as given; an unsubscribed handle is no
// longer called; an empty hub publishes to nobody.
TEST(PubSub, NewestSubscriberFirstWithTheMessageAsGiven) {
    CoreResult r = run_firmware([] {
        static char message[] = "m1";
        static const void* seen = nullptr;
        TovuPubSub* hub = tovu_pubsub_alloc();
        tovu_pubsub_publish(hub, message); // nobody listens
        TovuPubSubSubscription* a = tovu_pubsub_subscribe(hub, named, a_name);
        TovuPubSubSubscription* b = tovu_pubsub_subscribe(hub, named, b_name);
        TovuPubSubSubscription* c = tovu_pubsub_subscribe(hub, named, c_name);
        // Subscribed last, so it is called first. It stores the pointer without adding to calls,
        // which is why three names are expected below and not four.
        TovuPubSubSubscription* identity =
            tovu_pubsub_subscribe(hub, [](const void* m, void*) { seen = m; }, nullptr);
        tovu_pubsub_publish(hub, message);
        // Subscribed in the order A, B, C and called in the reverse order.
        EXPECT_EQ(calls, (std::vector<std::string>{"C:m1", "B:m1", "A:m1"}));
        EXPECT_EQ(seen, message) << "passed as is, not copied";

        calls.clear();
        // B sits between two other subscribers and identity is the newest, so removal is tried
        // both in the middle and at the front; C and A must keep their order.
        tovu_pubsub_unsubscribe(hub, b);
        tovu_pubsub_unsubscribe(hub, identity);
        // The text is changed in place behind the same pointer, so the next publication must show
        // "m2".
        message[1] = '2';
        tovu_pubsub_publish(hub, message);
        EXPECT_EQ(calls, (std::vector<std::string>{"C:m2", "A:m2"}));

        calls.clear();
        tovu_pubsub_unsubscribe(hub, a);
        tovu_pubsub_unsubscribe(hub, c);
        tovu_pubsub_publish(hub, message);
        EXPECT_TRUE(calls.empty());
    });
    EXPECT_CORE_PASSED(r);
}

// A publication whose first callback blocks: another thread that unsubscribes B and subscribes D
// meanwhile waits for the whole publication, so B is still called in it and D only in the next.
TEST(PubSub, ChangesFromOtherThreadsWaitForTheRunningPublication) {
    CoreResult r = run_firmware([] {
        static TovuPubSub* hub;
        static TovuPubSubSubscription* b;
        static std::vector<std::string> order;
        static char message[] = "m";
        hub = tovu_pubsub_alloc();
        // B subscribes before A, so A is called first and blocks while B's call is still to come.
        b = tovu_pubsub_subscribe(hub, named, b_name);
        tovu_pubsub_subscribe(
            hub,
            [](const void* m, void* context) {
                named(m, context);
                tovu_delay_tick(5); // the other thread runs meanwhile and waits for the hub
                order.push_back("A returns");
            },
            a_name);

        TovuThread* other = tovu_thread_alloc_ex(
            "Other", 2048,
            [](void*) -> int32_t {
                // Two ticks fall inside the five that A's callback sleeps, so the unsubscribe
                // arrives in the middle of the publication. With a delay longer than five it would
                // come too late to test anything.
                tovu_delay_tick(2);
                tovu_pubsub_unsubscribe(hub, b);
                order.push_back("unsubscribed at " + std::to_string(tovu_get_tick()));
                tovu_pubsub_subscribe(hub, named, d_name);
                return 0;
            },
            nullptr);
        // The higher priority decides the expected order: once the hub is free this thread
        // preempts the publisher, so its entry lands before "published".
        tovu_thread_set_priority(other, TovuThreadPriorityHigh);
        tovu_thread_start(other);
        uint32_t start = tovu_get_tick();
        tovu_pubsub_publish(hub, message);
        order.push_back("published");
        EXPECT_EQ(calls, (std::vector<std::string>{"A:m", "B:m"}));
        // With start at tick 100, the other thread asks for the hub at 102, A returns at 105, B is
        // called, and the unsubscribe completes at 105.
        EXPECT_EQ(order, (std::vector<std::string>{
                             "A returns", "unsubscribed at " + std::to_string(start + 5),
                             "published"}))
            << "the higher-priority thread got the hub as soon as the publication let go";

        // Joining first makes sure D is subscribed before the second publication.
        tovu_thread_join(other);
        tovu_thread_free(other);
        calls.clear();
        tovu_pubsub_publish(hub, message);
        // D is now the newest and comes first, and B is gone. A's callback sleeps and adds to
        // order again, which is no longer checked.
        EXPECT_EQ(calls, (std::vector<std::string>{"D:m", "A:m"}));
    });
    EXPECT_CORE_PASSED(r);
}

// Global because the interrupt handler and the callbacks without captures have no other way to
// reach the hub. Each case that uses it must assign it before it publishes or raises the
// interrupt.
TovuPubSub* misuse_hub;

using dolv::test::HaltCase;

// Each body is expected to halt with the given text. The null handle is the one case reported by
// an assert instead of a check.
const HaltCase kHaltCases[] = {
    {"unsubscribing a handle twice",
     [] {
         TovuPubSub* hub = tovu_pubsub_alloc();
         TovuPubSubSubscription* s = tovu_pubsub_subscribe(hub, named, a_name);
         tovu_pubsub_unsubscribe(hub, s);
         // The first call was valid and ended the subscription, so the handle is stale here and
         // the hub must notice.
         tovu_pubsub_unsubscribe(hub, s);
     },
     "tovu_check failed"},
    {"a handle of another hub",
     [] {
         // The handle is valid, but only for the hub it came from; the second hub must not accept
         // it.
         TovuPubSubSubscription* s = tovu_pubsub_subscribe(tovu_pubsub_alloc(), named, a_name);
         tovu_pubsub_unsubscribe(tovu_pubsub_alloc(), s);
     },
     "tovu_check failed"},
    {"a null callback", [] { tovu_pubsub_subscribe(tovu_pubsub_alloc(), nullptr, nullptr); },
     "tovu_check failed"},
    {"a null hub", [] { tovu_pubsub_publish(nullptr, nullptr); }, "tovu_check failed"},
    {"a null handle", [] { tovu_pubsub_unsubscribe(tovu_pubsub_alloc(), nullptr); },
     "tovu_assert failed"},
    {"publishing on the hub from its own callback (would wait for itself for ever)",
     [] {
         misuse_hub = tovu_pubsub_alloc();
         tovu_pubsub_subscribe(
             misuse_hub, [](const void* m, void*) { tovu_pubsub_publish(misuse_hub, (void*)m); },
             nullptr);
         tovu_pubsub_publish(misuse_hub, nullptr);
     },
     "tovu_check failed"},
    {"unsubscribing from its own callback",
     [] {
         misuse_hub = tovu_pubsub_alloc();
         static TovuPubSubSubscription* self;
         // The handle is stored before the publication starts, so the callback passes a valid one
         // and the halt comes from the running publication.
         self = tovu_pubsub_subscribe(
             misuse_hub, [](const void*, void*) { tovu_pubsub_unsubscribe(misuse_hub, self); },
             nullptr);
         tovu_pubsub_publish(misuse_hub, nullptr);
     },
     "tovu_check failed"},
    {"publishing from an interrupt",
     [] {
         misuse_hub = tovu_pubsub_alloc();
         // The handler publishes on a hub with no subscribers, so the halt is due to the interrupt
         // context and not to a callback. The barrier makes the pending request take effect before
         // the body can return.
         NVIC_SetPriority(WWDG_IRQn, 10);
         NVIC_EnableIRQ(WWDG_IRQn);
         NVIC_SetPendingIRQ(WWDG_IRQn);
         __DSB();
     },
     "tovu_check failed"},
};

// Drivers set hubs up during start-up, before any task exists: no task is also no owner.
TEST(PubSub, UsableBeforeAnyTaskExists) {
    dolv::test::FirmwareOptions early;
    early.start_kernel = false;
    CoreResult r = run_firmware(
        [] {
            ASSERT_EQ(tovu_thread_get_current_id(), nullptr);
            static char message[] = "early";
            TovuPubSub* hub = tovu_pubsub_alloc();
            TovuPubSubSubscription* a = tovu_pubsub_subscribe(hub, named, a_name);
            tovu_pubsub_publish(hub, message);
            tovu_pubsub_unsubscribe(hub, a);
            // The second publication must add nothing, so the list still holds the single entry
            // from the first.
            tovu_pubsub_publish(hub, message);
            EXPECT_EQ(calls, (std::vector<std::string>{"A:early"}));
        },
        early);
    EXPECT_CORE_PASSED(r);
}

TEST(PubSub, MisuseHalts) {
    dolv::test::expect_halts(kHaltCases);
}

} // namespace

// Defined outside the unnamed namespace and with C linkage, so that the vector table's name for
// this interrupt resolves to it.
extern "C" void WWDG_IRQHandler(void) {
    tovu_pubsub_publish(misuse_hub, nullptr);
}
