// Wake-ups of the connection manager: from the kernel's timer thread, which never registers
// with the network, a wake-up ends the manager's wait at once and reaches its connection with
// its data; queued ones arrive in order, a full queue refuses more, a stale id reaches nobody,
// and the polling thread's own connection semaphore still serves its blocking calls after.
#include "firmware_test.h"

#include "loopback.h"
#include "network.h"

#include "tovu/core/kernel.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"
#include "tovu/core/timer.h"

#include <mongoose.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Seen {
    std::vector<std::string> wakeups;
};

void handler(struct mg_connection* c, int ev, void* ev_data) {
    if (ev == MG_EV_WAKEUP) {
        struct mg_str* data = (struct mg_str*)ev_data;
        ((Seen*)c->fn_data)->wakeups.emplace_back(data->buf, data->len);
    }
}

struct TimerWake {
    struct mg_mgr* mgr;
    unsigned long id;
    bool sent;
};

void wake_from_timer(void* context) {
    TimerWake* w = (TimerWake*)context;
    w->sent = mg_wakeup(w->mgr, w->id, "Tick", 4);
}

int32_t hook(void* context) {
    (void)context;
    network_on_system_start();
    return 0;
}

TEST(MongooseWakeup, FromTheTimerThreadAndInOrder) {
    auto r = dolv::test::run_firmware([] {
        TovuThread* t = tovu_thread_alloc_ex("Hook thread", 8192, hook, NULL);
        tovu_thread_start(t);
        tovu_thread_join(t);
        tovu_thread_free(t);
        Network* network = (Network*)tovu_record_open(RECORD_NETWORK);
        network_init_current_thread(network);

        static struct mg_mgr mgr;
        static Seen seen;
        mg_mgr_init(&mgr);
        EXPECT_FALSE(mg_wakeup(&mgr, 1, "x", 1)); // not enabled yet
        ASSERT_TRUE(mg_wakeup_init(&mgr));
        struct mg_connection* lsn = mg_http_listen(&mgr, "http://127.0.0.1:8099", handler, &seen);
        ASSERT_NE(lsn, nullptr);

        // The timer thread wakes a poll that would otherwise wait 10 s
        static TimerWake w = {&mgr, lsn->id, false};
        TovuTimer* timer = tovu_timer_alloc(wake_from_timer, TovuTimerTypeOnce, &w);
        ASSERT_EQ(tovu_timer_start(timer, tovu_ms_to_ticks(50)), TovuStatusOk);
        uint32_t before = tovu_get_tick();
        for (int i = 0; i < 3 && seen.wakeups.empty(); i++) {
            mg_mgr_poll(&mgr, 10000);
        }
        uint32_t waited = tovu_get_tick() - before;
        EXPECT_EQ(seen.wakeups, std::vector<std::string>{"Tick"});
        EXPECT_LT(waited, tovu_ms_to_ticks(1000)) << "the poll was not woken";
        tovu_timer_free(timer); // its callback has returned
        EXPECT_TRUE(w.sent);

        // Queued wake-ups come in order; the 65th does not fit; a stale id reaches nobody
        seen.wakeups.clear();
        EXPECT_TRUE(mg_wakeup(&mgr, 9999, "stale", 5));
        std::vector<std::string> sent;
        for (int i = 0; i < 63; i++) {
            sent.push_back(std::to_string(i));
            ASSERT_TRUE(mg_wakeup(&mgr, lsn->id, sent.back().data(), sent.back().size()));
        }
        EXPECT_FALSE(mg_wakeup(&mgr, lsn->id, "over", 4));
        char big[513] = {};
        EXPECT_FALSE(mg_wakeup(&mgr, lsn->id, big, sizeof big));
        mg_mgr_poll(&mgr, 10000);
        EXPECT_EQ(seen.wakeups, sent);
        // An empty queue: the poll waits its time out
        seen.wakeups.clear();
        before = tovu_get_tick();
        mg_mgr_poll(&mgr, 200);
        mg_mgr_poll(&mgr, 200);
        EXPECT_GE(tovu_get_tick() - before, tovu_ms_to_ticks(150));
        EXPECT_TRUE(seen.wakeups.empty());

        // Blocking calls of the polling thread still wait on its own semaphore
        loopback::Transfer transfer = loopback::tcp_transfer(8100, 64 * 1024, 1000);
        EXPECT_EQ(transfer.received, 64u * 1024u);
        EXPECT_TRUE(transfer.intact);
        EXPECT_TRUE(transfer.answered);
        mg_mgr_free(&mgr);
    });
    EXPECT_CORE_PASSED(r);
}

} // namespace
