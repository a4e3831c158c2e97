// Software timers: expiry times, auto-reload, the order of commands and deferred calls, and the
// capacity of the command queue.
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ktest;
using dolv::test::finish;

namespace {

StaticTimer_t blocks[4];

void record(TimerHandle_t t) {
    // Callbacks run in the timer task.
    EXPECT_STREQ(pcTaskGetName(nullptr), "TimersSrv");
    EXPECT_EQ(uxTaskPriorityGet(nullptr), 2u);
    note("%s@%u", pcTimerGetName(t), unsigned(xTaskGetTickCount()));
}

} // namespace

TEST(Timers, OneShotAndAutoReloadExpireOnTime) {
    auto r = run_kernel([] {
        // Created and started before the scheduler: the command waits in the queue.
        TimerHandle_t periodic = xTimerCreateStatic("p", 30, pdTRUE, nullptr, record, &blocks[0]);
        EXPECT_EQ(xTimerStart(periodic, 0), pdPASS);
        spawn("main", 3, [periodic] {
            TimerHandle_t once = xTimerCreateStatic("o", 45, pdFALSE, nullptr, record, &blocks[1]);
            EXPECT_EQ(xTimerIsTimerActive(once), pdFALSE);
            xTimerStart(once, 0);
            vTaskDelay(1);
            EXPECT_EQ(xTimerIsTimerActive(once), pdTRUE);
            EXPECT_EQ(xTimerGetExpiryTime(once), 45u);
            EXPECT_EQ(xTimerGetPeriod(periodic), 30u);
            vTaskDelay(100);
            EXPECT_EQ(xTimerIsTimerActive(once), pdFALSE) << "a one-shot timer ends";
            EXPECT_EQ(xTimerIsTimerActive(periodic), pdTRUE);
            EXPECT_EQ(joined(), "p@30 o@45 p@60 p@90");
            xTimerStop(periodic, 0);
            vTaskDelay(100);
            EXPECT_EQ(joined(), "p@30 o@45 p@60 p@90");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Timers, ChangePeriodResetAndIdentifier) {
    auto r = run_kernel([] {
        spawn("main", 3, [] {
            static int id;
            TimerHandle_t t = xTimerCreateStatic("t", 100, pdFALSE, &id, record, &blocks[0]);
            EXPECT_EQ(pvTimerGetTimerID(t), &id);
            vTimerSetTimerID(t, nullptr);
            EXPECT_EQ(pvTimerGetTimerID(t), nullptr);
            // Changing the period starts a dormant timer, counted from now.
            vTaskDelay(10);
            xTimerChangePeriod(t, 20, 0);
            vTaskDelay(15);
            // Reset restarts the count from now.
            xTimerReset(t, 0);
            vTaskDelay(30);
            EXPECT_EQ(joined(), "t@45");
            // Auto-reload can be switched on afterwards.
            vTimerSetReloadMode(t, pdTRUE);
            EXPECT_EQ(xTimerGetReloadMode(t), pdTRUE);
            xTimerStart(t, 0);
            vTaskDelay(45);
            EXPECT_EQ(joined(), "t@45 t@75 t@95");
            xTimerDelete(t, 0);
            vTaskDelay(50);
            EXPECT_EQ(xTimerIsTimerActive(t), pdFALSE);
            EXPECT_EQ(joined(), "t@45 t@75 t@95");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

// Commands and deferred calls are carried out in the order they were queued, once the timer
// task runs; a higher-priority task that queues them sees none of their effects before that.
TEST(Timers, CommandsAreProcessedInOrder) {
    auto r = run_kernel([] {
        static TimerHandle_t t;
        t = xTimerCreateStatic("t", 10, pdTRUE, nullptr, record, &blocks[0]);
        spawn("main", 5, [] {
            auto probe = [](void* what, uint32_t n) {
                note("%s%u:%s", static_cast<const char*>(what), unsigned(n),
                     xTimerIsTimerActive(t) ? "active" : "dormant");
            };
            xTimerPendFunctionCall(probe, (void*)"call", 1, 0);
            xTimerStart(t, 0);
            xTimerPendFunctionCall(probe, (void*)"call", 2, 0);
            xTimerStop(t, 0);
            xTimerPendFunctionCall(probe, (void*)"call", 3, 0);
            xTimerChangePeriod(t, 5, 0);
            xTimerPendFunctionCall(probe, (void*)"call", 4, 0);
            EXPECT_EQ(xTimerIsTimerActive(t), pdFALSE) << "nothing processed yet";
            EXPECT_TRUE(trace.empty());
            vTaskDelay(12);
            EXPECT_EQ(joined(),
                      "call1:dormant call2:active call3:dormant call4:active t@5 t@10");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

// The period of a start counts from when the command was sent, even when the timer task gets to
// it later; an auto-reload timer catches up once for every period that ended meanwhile.
TEST(Timers, StartCountsFromWhenTheCommandWasSent) {
    auto r = run_kernel([] {
        spawn("busy", 5, [] {
            TimerHandle_t a = xTimerCreateStatic("a", 7, pdFALSE, nullptr, record, &blocks[0]);
            TimerHandle_t b = xTimerCreateStatic("b", 2, pdTRUE, nullptr, record, &blocks[1]);
            xTimerStart(a, 0);
            xTimerStart(b, 0);
            TickType_t t0 = xTaskGetTickCount();
            while (xTaskGetTickCount() - t0 < 5) {
            }
            vTaskDelay(4); // the timer task gets the commands at tick 5
            EXPECT_EQ(joined(), "b@5 b@5 b@6 a@7 b@8");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Timers, CommandQueueHoldsThirtyTwoCommands) {
    auto r = run_kernel([] {
        spawn("main", 5, [] {
            TimerHandle_t t = xTimerCreateStatic("t", 10, pdFALSE, nullptr, record, &blocks[0]);
            for (int i = 0; i < configTIMER_QUEUE_LENGTH; ++i) {
                EXPECT_EQ(xTimerStop(t, 0), pdPASS) << i;
            }
            EXPECT_EQ(xTimerStop(t, 0), pdFAIL);
            // With a timeout the command waits for room, which the timer task makes as soon as
            // this task blocks.
            TickType_t t0 = xTaskGetTickCount();
            EXPECT_EQ(xTimerStop(t, 5), pdPASS);
            EXPECT_EQ(xTaskGetTickCount(), t0);
            EXPECT_EQ(xTimerGetTimerDaemonTaskHandle(), xTaskGetHandle("TimersSrv"));
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}
