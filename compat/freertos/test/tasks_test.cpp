// Tasks and the scheduler on the emulated core: pre-emption, rotation, delays in virtual time,
// suspension, deletion, scheduler suspension, task states and the reports of the thread list.
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

using namespace ktest;
using dolv::test::finish;

namespace {

// Spins until the tick count changes, so that a busy task gives the tick a chance to rotate.
TickType_t spin_to_next_tick() {
    TickType_t start = xTaskGetTickCount();
    TickType_t now;
    while ((now = xTaskGetTickCount()) == start) {
    }
    return now;
}

// Writes an 8 KiB frame of its own, below its caller's (on the real stack also under the
// address sanitizer, which would otherwise move the array to a heap frame).
__attribute__((noinline, no_sanitize("address"))) void go_deeper_by_8k() {
    volatile uint8_t frame[8192];
    for (size_t i = 0; i < sizeof frame; i += 64) {
        frame[i] = uint8_t(i);
    }
    frame[sizeof frame - 1] = 1;
}

} // namespace

TEST(Scheduling, HigherPriorityPreemptsAtOnce) {
    auto r = run_kernel([] {
        spawn("low", 3, [] {
            note("low");
            TaskHandle_t high = spawn("high", 5, [] {
                note("high");
                vTaskSuspend(nullptr);
                note("high resumed");
            });
            note("low again");
            vTaskResume(high); // the resumed task outranks the caller: it runs before this returns
            note("low after resume");
            TaskHandle_t mid = spawn("mid", 2, [] { note("mid"); });
            note("mid created");
            vTaskPrioritySet(mid, 4); // raised above the caller: runs at once
            note("mid raised");
            vTaskPrioritySet(nullptr, 1); // lowering itself lets nobody run (nobody is ready)
            EXPECT_EQ(uxTaskPriorityGet(nullptr), 1u);
            EXPECT_EQ(joined(), "low high low again high resumed low after resume mid created mid "
                                "mid raised");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Scheduling, EqualPrioritiesTakeTurnsAtEachTick) {
    auto r = run_kernel([] {
        for (const char* name : {"a", "b", "c"}) {
            spawn(name, 3, [name] {
                for (int i = 0; i < 4; ++i) {
                    TickType_t t = spin_to_next_tick();
                    note("%s@%u", name, unsigned(t));
                    if (std::strcmp(name, "c") == 0 && i == 3) {
                        // The last task created at the top priority runs first; then each tick
                        // hands the processor on in creation order, so a spinning task sees the
                        // tick only when its turn comes round again.
                        EXPECT_EQ(joined(), "c@3 a@4 b@5 c@6 a@7 b@8 c@9 a@10 b@11 c@12");
                        finish();
                    }
                }
                vTaskSuspend(nullptr);
            });
        }
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Scheduling, LongDelaysAreInstantAndRepeatableInVirtualTime) {
    auto scenario = [] {
        spawn("sleeper", 3, [] {
            TickType_t start = xTaskGetTickCount();
            vTaskDelay(pdMS_TO_TICKS(120'000)); // two minutes
            EXPECT_EQ(xTaskGetTickCount() - start, 120'000u);
            // Virtual time moved by exactly the delay (plus what the points cost).
            std::printf("ticks=%u cycles=%llu\n", unsigned(xTaskGetTickCount()),
                        static_cast<unsigned long long>(dolv::cpu::cycles()));
            finish();
        });
    };
    auto t0 = std::chrono::steady_clock::now();
    auto first = run_kernel(scenario);
    auto host = std::chrono::steady_clock::now() - t0;
    auto second = run_kernel(scenario);
    EXPECT_CORE_PASSED(first);
    EXPECT_CORE_PASSED(second);
    EXPECT_EQ(first.output, second.output);
    EXPECT_NE(first.output.find("ticks=120000"), std::string::npos) << first.output;
    EXPECT_LT(std::chrono::duration<double>(host).count(), 10.0);
}

TEST(Scheduling, DelayUntilKeepsTheRhythmDespiteWork) {
    auto r = run_kernel([] {
        spawn("periodic", 3, [] {
            TickType_t wake = xTaskGetTickCount();
            for (int i = 0; i < 3; ++i) {
                spin_to_next_tick(); // some work of varying length
                if (i == 1) {
                    spin_to_next_tick();
                }
                EXPECT_EQ(xTaskDelayUntil(&wake, 10), pdTRUE);
                note("%u", unsigned(xTaskGetTickCount()));
            }
            // A wake time already in the past does not delay.
            vTaskDelay(25);
            EXPECT_EQ(xTaskDelayUntil(&wake, 10), pdFALSE);
            EXPECT_EQ(joined(), "10 20 30");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Scheduling, TaskStatesThroughTheirLife) {
    auto r = run_kernel([] {
        spawn("observer", 5, [] {
            TaskHandle_t self = xTaskGetCurrentTaskHandle();
            TaskHandle_t ready = spawn("ready", 1, [] { vTaskSuspend(nullptr); });
            TaskHandle_t sleeper = spawn("sleeper", 6, [] { vTaskDelay(100); });
            TaskHandle_t waiter = spawn("waiter", 6, [] { ulTaskNotifyTake(pdTRUE, portMAX_DELAY); });
            TaskHandle_t quitter = spawn("quitter", 6, [] {});
            EXPECT_EQ(eTaskGetState(self), eRunning);
            EXPECT_EQ(eTaskGetState(ready), eReady);
            EXPECT_EQ(eTaskGetState(sleeper), eBlocked);
            EXPECT_EQ(eTaskGetState(waiter), eBlocked); // waits without limit on a notification
            EXPECT_EQ(eTaskGetState(quitter), eDeleted);
            vTaskPrioritySet(nullptr, 7); // so that nobody woken below runs yet
            vTaskSuspend(waiter);
            EXPECT_EQ(eTaskGetState(waiter), eSuspended);
            vTaskResume(waiter);
            EXPECT_EQ(eTaskGetState(waiter), eReady); // suspension ended its wait
            EXPECT_EQ(xTaskAbortDelay(sleeper), pdPASS);
            EXPECT_EQ(eTaskGetState(sleeper), eReady);
            EXPECT_EQ(xTaskAbortDelay(sleeper), pdFAIL);
            vTaskDelete(ready);
            EXPECT_EQ(eTaskGetState(ready), eDeleted);
            EXPECT_EQ(xTaskGetHandle("sleeper"), sleeper);
            EXPECT_EQ(xTaskGetHandle("nobody"), nullptr);
            EXPECT_EQ(eTaskGetState(xTaskGetIdleTaskHandle()), eReady);
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

// Resuming wakes only suspended tasks: a task that waits without limit for a notification
// sits in the same list but is blocked, and a resume (from a task or an interrupt) leaves it
// waiting until its notification comes.
TEST(Scheduling, ResumeWakesOnlySuspendedTasks) {
    auto r = run_kernel([] {
        static TaskHandle_t taker, waiter, suspended;
        install_irq(22, 6, [] {
            note("isr resumes taker %d", int(xTaskResumeFromISR(taker)));
            note("isr resumes waiter %d", int(xTaskResumeFromISR(waiter)));
        });
        spawn("observer", 5, [] {
            taker = spawn("taker", 6, [] {
                note("taker got %u", unsigned(ulTaskNotifyTake(pdTRUE, portMAX_DELAY)));
            });
            waiter = spawn("waiter", 6, [] {
                uint32_t v = 0;
                BaseType_t got = xTaskNotifyWaitIndexed(2, 0, ~0u, &v, portMAX_DELAY);
                note("waiter got %d %x", int(got), unsigned(v));
            });
            suspended = spawn("suspended", 6, [] {
                vTaskSuspend(nullptr);
                note("suspended resumed");
            });
            vTaskResume(taker);
            vTaskResume(waiter);
            pend_irq(22);
            dolv::cpu::point();
            EXPECT_EQ(eTaskGetState(taker), eBlocked);
            EXPECT_EQ(eTaskGetState(waiter), eBlocked);
            vTaskResume(suspended); // outranks the observer: runs at once
            xTaskNotifyGive(taker);
            xTaskNotifyIndexed(waiter, 2, 0x24, eSetBits);
            EXPECT_EQ(joined(), "isr resumes taker 0 isr resumes waiter 0 suspended resumed "
                                "taker got 1 waiter got 1 24");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Scheduling, DeletedTasksAreCleanedUpAndTheirBlocksReusable) {
    auto r = run_kernel([] {
        spawn("main", 4, [] {
            static StaticTask_t block;
            static StackType_t stack[256];
            static int runs = 0;
            UBaseType_t base = uxTaskGetNumberOfTasks(); // main, idle, timer task
            EXPECT_EQ(base, 3u);
            for (int i = 0; i < 20; ++i) {
                TaskHandle_t t = xTaskCreateStatic(
                    [](void*) {
                        ++runs;
                        vTaskDelay(1000);
                    },
                    "worker", 256, nullptr, 5, stack, &block);
                EXPECT_EQ(uxTaskGetNumberOfTasks(), base + 1);
                vTaskDelete(t); // deleted while it waits: its block is free again at once
                EXPECT_EQ(uxTaskGetNumberOfTasks(), base);
            }
            EXPECT_EQ(runs, 20);
            // A task that deletes itself is counted until the idle task has cleaned it up.
            spawn("self", 5, [] {});
            EXPECT_EQ(uxTaskGetNumberOfTasks(), base + 1);
            vTaskDelay(2);
            EXPECT_EQ(uxTaskGetNumberOfTasks(), base);
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Scheduling, SuspendedSchedulerDefersSwitchesAndTicks) {
    auto r = run_kernel([] {
        // Nesting works before the scheduler starts too.
        vTaskSuspendAll();
        vTaskSuspendAll();
        EXPECT_EQ(xTaskResumeAll(), pdFALSE);
        EXPECT_EQ(xTaskResumeAll(), pdFALSE);
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_NOT_STARTED);
        static TaskHandle_t high;
        high = spawn("high", 5, [] {
            for (;;) {
                ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
                note("high");
            }
        });
        spawn("low", 3, [] {
            vTaskSuspendAll();
            EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
            xTaskNotifyGive(high);
            note("still low");
            TickType_t t = xTaskGetTickCount();
            // Ticks are counted but not applied while suspended.
            for (int i = 0; i < 200000 && xTaskGetTickCount() == t; ++i) {
                dolv::cpu::spend(1000);
                dolv::cpu::point();
            }
            EXPECT_EQ(xTaskGetTickCount(), t);
            EXPECT_EQ(xTaskResumeAll(), pdTRUE); // switched to "high" inside
            note("low");
            EXPECT_GT(xTaskGetTickCount(), t);
            EXPECT_EQ(joined(), "still low high low");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Scheduling, ReportsForTheThreadList) {
    auto r = run_kernel([] {
        static StackType_t busy_stack[300];
        static StaticTask_t busy_block;
        xTaskCreateStatic(
            [](void*) {
                for (;;) {
                    spin_to_next_tick();
                    vTaskDelay(1);
                }
            },
            "a name that is longer than thirty-one characters", 300, nullptr, 3, busy_stack,
            &busy_block);
        spawn("reporter", 6, [] {
            vTaskDelay(50);
            TaskStatus_t status[8];
            uint32_t total = 0;
            UBaseType_t n = uxTaskGetSystemState(status, 8, &total);
            EXPECT_EQ(n, uxTaskGetNumberOfTasks());
            EXPECT_EQ(uxTaskGetSystemState(status, 2, &total), 0u) << "array too small";
            n = uxTaskGetSystemState(status, 8, &total);
            uint32_t sum = 0;
            bool seen_busy = false, seen_idle = false, seen_timer = false;
            for (UBaseType_t i = 0; i < n; ++i) {
                const TaskStatus_t& s = status[i];
                sum += s.ulRunTimeCounter;
                // Within the nominal stack, never above it.
                EXPECT_LE(s.usStackHighWaterMark, (s.pxEndOfStack - s.pxStackBase) + 1)
                    << s.pcTaskName;
                if (std::strcmp(s.pcTaskName, "a name that is longer than thir") == 0) {
                    seen_busy = true;
                    EXPECT_EQ(strlen(s.pcTaskName), 31u);
                    EXPECT_EQ(s.pxStackBase, busy_stack);
                    EXPECT_EQ((s.pxEndOfStack - s.pxStackBase + 1) * 4, 4 * 300 - 4);
                    EXPECT_TRUE(s.eCurrentState == eBlocked || s.eCurrentState == eReady);
                    EXPECT_EQ(s.uxCurrentPriority, 3u);
                    EXPECT_GT(s.ulRunTimeCounter, 0u);
                } else if (std::strcmp(s.pcTaskName, "IDLE") == 0) {
                    seen_idle = true;
                    EXPECT_EQ(s.xHandle, xTaskGetIdleTaskHandle());
                    EXPECT_EQ(s.uxCurrentPriority, 0u);
                } else if (std::strcmp(s.pcTaskName, "TimersSrv") == 0) {
                    seen_timer = true;
                    EXPECT_EQ(s.xHandle, xTimerGetTimerDaemonTaskHandle());
                    EXPECT_EQ(s.uxCurrentPriority, 2u);
                } else {
                    EXPECT_STREQ(s.pcTaskName, "reporter");
                    EXPECT_EQ(s.eCurrentState, eRunning);
                }
            }
            EXPECT_TRUE(seen_busy && seen_idle && seen_timer);
            EXPECT_LE(sum, total);
            // Two local-storage slots; other indexes read as null and are not written.
            int a = 0, b = 0;
            vTaskSetThreadLocalStoragePointer(nullptr, 0, &a);
            vTaskSetThreadLocalStoragePointer(nullptr, 1, &b);
            vTaskSetThreadLocalStoragePointer(nullptr, 2, &a);
            EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 0), &a);
            EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 1), &b);
            EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 2), nullptr);
            EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(xTaskGetIdleTaskHandle(), 1), nullptr);
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

// The high-water mark is the free space within the nominal stack (what the task was created
// with, less the deepest use measured on its host stack): it falls as the task goes deeper and
// is never above the nominal size, nor below 0 for a task that used more than it has.
TEST(Scheduling, StackHighWaterMarkIsWithinTheNominalStack) {
    auto r = run_kernel([] {
        spawn(
            "deep", 5,
            [] {
                UBaseType_t before = uxTaskGetStackHighWaterMark(nullptr);
                EXPECT_GT(before, 0u);
                EXPECT_LE(before, 4096u);
                go_deeper_by_8k();
                UBaseType_t after = uxTaskGetStackHighWaterMark(nullptr);
                EXPECT_LE(after, 4096u - 8192 / 4) << "8 KiB of the 16 KiB were used";
                EXPECT_LT(after, before);
                TaskStatus_t status;
                vTaskGetInfo(nullptr, &status, pdTRUE, eInvalid);
                EXPECT_LE(status.usStackHighWaterMark, after) << "the same measure";
                EXPECT_GE(status.usStackHighWaterMark + 64, after);
                static TaskHandle_t tiny = spawn(
                    "tiny", 6, [] { vTaskSuspend(nullptr); }, 16);
                EXPECT_EQ(uxTaskGetStackHighWaterMark(tiny), 0u) << "used more than its 64 bytes";
                finish();
            },
            4096);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Scheduling, StackGuardFollowsTheRunningTask) {
    auto r = run_kernel([] {
        static StackType_t stack_a[200], stack_b[200];
        static StaticTask_t a, b;
        xTaskCreateStatic(
            [](void*) {
                // The first task was guarded when the scheduler started.
                EXPECT_EQ(last_stack_guard, stack_a);
                vTaskDelay(1);
                EXPECT_EQ(last_stack_guard, stack_a);
                EXPECT_GE(stack_guard_calls, 3u);
                finish();
            },
            "a", 200, nullptr, 4, stack_a, &a);
        xTaskCreateStatic(
            [](void*) {
                EXPECT_EQ(last_stack_guard, stack_b);
                vTaskSuspend(nullptr);
            },
            "b", 200, nullptr, 3, stack_b, &b);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Scheduling, IdleCallsTheTicklessHookAndSleeps) {
    auto r = run_kernel([] {
        sleep_in_idle_hook = true;
        spawn("sleeper", 3, [] {
            vTaskDelay(100);
            EXPECT_GT(suppress_ticks_calls, 10u);
            EXPECT_EQ(xTaskGetTickCount(), 100u);
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Scheduling, ATaskThatReturnsHalts) {
    auto r = run_kernel([] {
        static StackType_t stack[200];
        static StaticTask_t block;
        xTaskCreateStatic([](void*) {}, "returns", 200, nullptr, 3, stack, &block);
    });
    EXPECT_EQ(r.exit_code, dolv::cpu::kExitHalted) << r.output;
    EXPECT_NE(r.output.find("CRASH: FreeRTOS Assert"), std::string::npos) << r.output;
}

// Delays, delays until, timeouts and timers keep their length across the wrap of the 32-bit
// tick count.
TEST(Scheduling, TimingSurvivesTheTickWrap) {
    auto r = run_kernel([] {
        static StaticTimer_t timer_block;
        static StaticSemaphore_t sem_block;
        spawn("main", 5, [] {
            vTaskSuspendAll();
            vTaskStepTick(0xFFFFFFF0u - xTaskGetTickCount());
            (void)xTaskResumeAll();
            const TickType_t t0 = xTaskGetTickCount();
            EXPECT_EQ(t0, 0xFFFFFFF0u);
            TimerHandle_t timer = xTimerCreateStatic(
                "t", 40, pdFALSE, nullptr, [](TimerHandle_t) { note("timer@%u", unsigned(xTaskGetTickCount())); },
                &timer_block);
            xTimerStart(timer, 0);
            vTaskDelay(20);
            EXPECT_EQ(xTaskGetTickCount(), t0 + 20);
            TickType_t wake = t0 + 20;
            EXPECT_EQ(xTaskDelayUntil(&wake, 10), pdTRUE);
            EXPECT_EQ(xTaskGetTickCount(), t0 + 30);
            SemaphoreHandle_t sem = xSemaphoreCreateBinaryStatic(&sem_block);
            TickType_t before = xTaskGetTickCount();
            EXPECT_EQ(xSemaphoreTake(sem, 15), pdFAIL);
            EXPECT_EQ(xTaskGetTickCount() - before, 15u);
            EXPECT_EQ(joined(), "timer@24"); // t0 + 40 after the wrap
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}
