// Timers of the connection manager, on the emulated core with the stack, in virtual time: a
// repeating timer fires at its period and ends the manager's wait when it is due, a callback
// that moves the next expiry moves the period's start, one-shot and run-now timers fire when
// they should, and timers taken off (from a callback too) fire no more.
#include "firmware_test.h"

#include "network.h"

#include "tovu/core/memmgr_heap_i.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <mongoose.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Fired {
    std::vector<uint64_t> at; // mg_millis of each call
    uint64_t move_by = 0;     // when set, each call moves the next expiry that far from now
    struct mg_timer* self = nullptr;
    struct mg_mgr* mgr = nullptr;
    struct mg_timer* drop = nullptr; // taken off (and freed) by the first call
};

void on_timer(void* arg) {
    Fired* f = (Fired*)arg;
    f->at.push_back(mg_millis());
    if (f->move_by != 0) {
        f->self->expire = mg_millis() + f->move_by;
    }
    if (f->drop != nullptr) {
        mg_timer_free(&f->mgr->timers, f->drop);
        memmgr_heap_free(f->drop); // the library's memory is the firmware's heap
        f->drop = nullptr;
    }
}

int32_t hook(void* context) {
    (void)context;
    network_on_system_start();
    return 0;
}

void start_network() {
    TovuThread* t = tovu_thread_alloc_ex("Hook thread", 8192, hook, NULL);
    tovu_thread_start(t);
    tovu_thread_join(t);
    tovu_thread_free(t);
    network_init_current_thread((Network*)tovu_record_open(RECORD_NETWORK));
}

// Polls with a long wait until `done` holds or `limit_ms` of core time went by.
template <typename Done>
void poll_until(struct mg_mgr* mgr, uint64_t limit_ms, Done done) {
    uint64_t end = mg_millis() + limit_ms;
    while (!done() && mg_millis() < end) {
        mg_mgr_poll(mgr, 10000);
    }
}

std::vector<uint64_t> gaps(const std::vector<uint64_t>& at, uint64_t from) {
    std::vector<uint64_t> out;
    for (uint64_t t : at) {
        out.push_back(t - from);
        from = t;
    }
    return out;
}

TEST(MongooseTimer, PeriodsExpiriesAndRemoval) {
    auto r = dolv::test::run_firmware([] {
        start_network();
        static struct mg_mgr mgr;
        mg_mgr_init(&mgr);

        // A repeating timer cuts the poll's wait short at each period
        static Fired every;
        uint64_t start = mg_millis();
        struct mg_timer* repeat = mg_timer_add(&mgr, 100, MG_TIMER_REPEAT, on_timer, &every);
        ASSERT_NE(repeat, nullptr);
        poll_until(&mgr, 2000, [] { return every.at.size() >= 4; });
        ASSERT_EQ(every.at.size(), 4u);
        for (uint64_t gap : gaps(every.at, start)) {
            EXPECT_GE(gap, 100u);
            EXPECT_LE(gap, 105u);
        }

        // Moving the expiry from the callback: the period starts again from there
        every.self = repeat;
        every.move_by = 300;
        every.at.clear();
        start = mg_millis();
        poll_until(&mgr, 3000, [] { return every.at.size() >= 3; });
        ASSERT_EQ(every.at.size(), 3u);
        std::vector<uint64_t> moved = gaps(every.at, start);
        EXPECT_LE(moved[0], 105u); // the expiry set before the move
        for (size_t i = 1; i < moved.size(); i++) {
            EXPECT_GE(moved[i], 300u);
            EXPECT_LE(moved[i], 305u);
        }
        // Moved from outside a callback (a message answered a heartbeat): it waits the full time
        every.move_by = 0;
        every.at.clear();
        poll_until(&mgr, 1000, [] { return !every.at.empty(); });
        repeat->expire = mg_millis() + 500;
        start = mg_millis();
        every.at.clear();
        poll_until(&mgr, 1000, [] { return !every.at.empty(); });
        ASSERT_EQ(every.at.size(), 1u);
        EXPECT_GE(every.at[0] - start, 500u);
        EXPECT_LE(every.at[0] - start, 505u);

        // One-shot and run-now timers
        static Fired once, now;
        start = mg_millis();
        struct mg_timer* one = mg_timer_add(&mgr, 50, MG_TIMER_ONCE, on_timer, &once);
        struct mg_timer* first = mg_timer_add(&mgr, 200, MG_TIMER_REPEAT | MG_TIMER_RUN_NOW,
                                              on_timer, &now);
        ASSERT_NE(one, nullptr);
        ASSERT_NE(first, nullptr);
        mg_mgr_poll(&mgr, 10000);
        ASSERT_EQ(now.at.size(), 1u);
        EXPECT_LE(now.at[0] - start, 5u) << "run-now fires at the first poll";
        poll_until(&mgr, 1000, [] { return now.at.size() >= 3; });
        EXPECT_EQ(once.at.size(), 1u);
        EXPECT_GE(once.at[0] - start, 50u);
        EXPECT_EQ(gaps(now.at, start)[1] / 10, 20u) << "then every period";

        // Taken off by another timer's callback, and from outside: neither fires again
        every.mgr = &mgr;
        every.drop = first;
        size_t first_calls = now.at.size();
        poll_until(&mgr, 1000, [] { return every.drop == nullptr; });
        mg_timer_free(&mgr.timers, repeat);
        memmgr_heap_free(repeat);
        size_t every_calls = every.at.size();
        uint64_t before = mg_millis();
        for (int i = 0; i < 5; i++) {
            mg_mgr_poll(&mgr, 100);
        }
        EXPECT_GE(mg_millis() - before, 450u) << "no timer is left: the poll waits";
        EXPECT_EQ(now.at.size(), first_calls);
        EXPECT_EQ(every.at.size(), every_calls);
        EXPECT_EQ(once.at.size(), 1u);
        EXPECT_EQ(mgr.timers, nullptr) << "the fired one-shot was freed";
        mg_mgr_free(&mgr);
    });
    EXPECT_CORE_PASSED(r);
}

} // namespace
