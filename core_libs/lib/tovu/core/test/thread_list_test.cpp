// The thread list on the emulated core: the figures of each task, refreshes while threads start
// and end, processor shares measured by the kernel's run-time counters (cycles of the emulated
// core, virtual time), and the share arithmetic on its own.

#include "firmware_test.h"

#include "tovu/core/kernel.h"
#include "tovu/core/semaphore.h"
#include "tovu/core/thread.h"
#include "tovu/core/thread_list.h"

#include <FreeRTOS.h>
#include <task.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

// The firmware's heap (this file's own malloc is the host's).
extern "C" {
void* dolv_fw_malloc(size_t size);
void dolv_fw_free(void* pointer);
}

namespace {

TovuThreadListItem* find(TovuThreadList* list, const std::string& name) {
    for (size_t i = 0; i < tovu_thread_list_size(list); ++i) {
        TovuThreadListItem* item = tovu_thread_list_get_at(list, i);
        if (name == item->name) {
            return item;
        }
    }
    return nullptr;
}

std::vector<std::string> names(TovuThreadList* list) {
    std::vector<std::string> out;
    for (size_t i = 0; i < tovu_thread_list_size(list); ++i) {
        out.push_back(tovu_thread_list_get_at(list, i)->name);
    }
    return out;
}

int32_t wait_forever(void*) {
    tovu_delay_tick(TovuWaitForever);
    return 0;
}

// Every task is listed once with its figures; the first refresh shows 0 % everywhere.
TEST(ThreadList, FiguresOfEveryTask) {
    // Free stack is counted within the nominal stack: give the test thread one that the host's
    // code leaves room in also under the sanitizers.
    dolv::test::FirmwareOptions roomy;
    roomy.task_stack = 65536;
    CoreResult r = run_firmware(
        [] {
            // A traced thread that holds 1000 bytes of heap while it waits.
            TovuThread* holder = tovu_thread_alloc_ex(
                "Holder", 3072,
                [](void*) -> int32_t {
                    void* p = dolv_fw_malloc(1000);
                    tovu_delay_tick(100);
                    dolv_fw_free(p);
                    return 0;
                },
                nullptr);
            tovu_thread_set_appid(holder, "holder_app");
            tovu_thread_set_priority(holder, TovuThreadPriorityLow);
            tovu_thread_enable_heap_trace(holder);
            tovu_thread_start(holder);
            tovu_delay_tick(5); // it has taken its memory and waits

            TovuThreadList* list = tovu_thread_list_alloc();
            EXPECT_EQ(tovu_thread_list_size(list), 0u);
            ASSERT_TRUE(tovu_thread_enumerate(list));
            EXPECT_EQ(tovu_thread_list_size(list), uxTaskGetNumberOfTasks());
            std::vector<std::string> listed = names(list);
            for (const char* expected : {"Test", "Init", "Holder", "IDLE", "TimersSrv"}) {
                EXPECT_EQ(std::count(listed.begin(), listed.end(), expected), 1) << expected;
            }
            for (size_t i = 0; i < tovu_thread_list_size(list); ++i) {
                const TovuThreadListItem* item = tovu_thread_list_get_at(list, i);
                EXPECT_EQ(item->cpu, 0.0f) << "no previous counters";
                // Free stack is counted within the task's own stack, not the host's.
                EXPECT_LT(item->stack_min_free, item->stack_size) << item->name;
            }

            TovuThreadListItem* test = find(list, "Test");
            ASSERT_NE(test, nullptr);
            EXPECT_EQ(test->thread, tovu_thread_get_current());
            EXPECT_STREQ(test->state, "Running");
            EXPECT_EQ(test->priority, 16);
            EXPECT_EQ(test->heap, 0u) << "not traced";
            EXPECT_GT(test->stack_min_free, 0u);

            TovuThreadListItem* h = find(list, "Holder");
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->thread, holder);
            EXPECT_STREQ(h->app_id, "holder_app");
            EXPECT_STREQ(h->state, "Blocked");
            EXPECT_EQ(h->priority, TovuThreadPriorityLow);
            EXPECT_EQ(h->heap, 1000u);
            // The whole stack buffer, less at most the alignment of its top.
            EXPECT_LE(h->stack_size, 3072u);
            EXPECT_GE(h->stack_size, 3072u - 8u);
            EXPECT_EQ(h->stack_min_free, tovu_thread_get_stack_space(holder));
            EXPECT_EQ(h->tick, tovu_get_tick());

            TovuThreadListItem* idle = find(list, "IDLE");
            ASSERT_NE(idle, nullptr);
            EXPECT_STREQ(idle->app_id, "system");
            EXPECT_EQ(idle->priority, 0);
            EXPECT_STREQ(find(list, "TimersSrv")->state, "Blocked");
            EXPECT_EQ(tovu_thread_list_get_isr_time(list), 0.0f);

            tovu_thread_join(holder);
            tovu_thread_free(holder);
            // The kept list no longer points into the freed thread.
            EXPECT_STREQ(h->name, "Holder");
            EXPECT_STREQ(h->app_id, "holder_app");
            tovu_thread_list_free(list);
        },
        roomy);
    EXPECT_CORE_PASSED(r);
}

// Threads that end vanish at the next refresh, the others keep their order, new ones are
// appended; a second refresh within the same tick still drops a thread that ended in between.
TEST(ThreadList, RefreshesWhileThreadsStartAndEnd) {
    CoreResult r = run_firmware([] {
        auto start = [](const char* name, TovuThreadCallback body) {
            TovuThread* t = tovu_thread_alloc_ex(name, 2048, body, nullptr);
            tovu_thread_set_priority(t, TovuThreadPriorityLow);
            tovu_thread_start(t);
            return t;
        };
        static TovuSemaphore* go;
        go = tovu_semaphore_alloc(1, 0);
        TovuThread* a = start("A", wait_forever);
        TovuThread* b = start("B", [](void*) -> int32_t {
            tovu_semaphore_acquire(go, TovuWaitForever);
            return 0;
        });
        TovuThread* c = start("C", wait_forever);
        tovu_delay_tick(1);

        TovuThreadList* list = tovu_thread_list_alloc();
        tovu_thread_enumerate(list);
        std::vector<std::string> before = names(list);
        ASSERT_EQ(std::count(before.begin(), before.end(), "B"), 1);

        tovu_semaphore_release(go);
        tovu_thread_join(b); // reaped: its task is gone
        tovu_thread_free(b);
        TovuThread* d = start("D", wait_forever);
        tovu_delay_tick(1);
        tovu_thread_enumerate(list);
        std::vector<std::string> expected = before;
        expected.erase(std::find(expected.begin(), expected.end(), "B"));
        expected.push_back("D");
        EXPECT_EQ(names(list), expected);

        // Ended and reaped within this tick: the refresh of the same tick must not keep it.
        TovuThread* e = start("E", [](void*) -> int32_t { return 0; });
        tovu_thread_enumerate(list);
        uint32_t tick = tovu_get_tick();
        ASSERT_NE(find(list, "E"), nullptr);
        tovu_thread_set_current_priority((TovuThreadPriority)(TovuThreadPriorityIdle + 1)); // let "Init" reap E
        tovu_thread_set_current_priority(TovuThreadPriorityNormal);
        ASSERT_EQ(tovu_thread_get_state(e), TovuThreadStateStopped);
        ASSERT_EQ(tovu_get_tick(), tick) << "the reaping took less than a tick";
        tovu_thread_enumerate(list);
        EXPECT_EQ(find(list, "E"), nullptr);
        EXPECT_EQ(names(list), expected);
        tovu_thread_free(e);

        (void)a;
        (void)c;
        (void)d;
        tovu_thread_list_free(list);
    });
    EXPECT_CORE_PASSED(r);
}

// While a lower-priority thread keeps starting and joining short-lived workers, every refresh
// lists each task exactly once, and tasks seen before keep their relative order.
TEST(ThreadList, ConsistentUnderChurn) {
    CoreResult r = run_firmware([] {
        TovuThread* churn = tovu_thread_alloc_ex(
            "Churn", 2048,
            [](void*) -> int32_t {
                for (int i = 0;; ++i) {
                    TovuThread* w = tovu_thread_alloc_ex(
                        "Worker", 2048,
                        [](void*) -> int32_t {
                            tovu_delay_tick(1);
                            return 0;
                        },
                        nullptr);
                    tovu_thread_set_priority(w, TovuThreadPriorityLow);
                    tovu_thread_start(w);
                    if (i % 2 == 0) {
                        tovu_delay_tick(1);
                    }
                    tovu_thread_join(w);
                    tovu_thread_free(w);
                }
                return 0;
            },
            nullptr);
        tovu_thread_set_priority(churn, TovuThreadPriorityLow);
        tovu_thread_start(churn);

        TovuThreadList* list = tovu_thread_list_alloc();
        std::vector<TovuThread*> previous;
        int changes = 0;
        for (int round = 0; round < 200; ++round) {
            tovu_thread_enumerate(list);
            // Nothing of lower priority runs between the refresh and this look.
            ASSERT_EQ(tovu_thread_list_size(list), uxTaskGetNumberOfTasks());
            std::vector<TovuThread*> now;
            for (size_t i = 0; i < tovu_thread_list_size(list); ++i) {
                now.push_back(tovu_thread_list_get_at(list, i)->thread);
            }
            ASSERT_EQ(std::set<TovuThread*>(now.begin(), now.end()).size(), now.size())
                << "a task listed twice";
            std::vector<TovuThread*> kept;
            for (TovuThread* t : previous) {
                if (std::find(now.begin(), now.end(), t) != now.end()) {
                    kept.push_back(t);
                }
            }
            ASSERT_TRUE(std::equal(kept.begin(), kept.end(), now.begin()))
                << "tasks seen before keep their order, new ones come after";
            changes += now != previous;
            previous = now;
            tovu_delay_tick(round % 3);
        }
        EXPECT_GT(changes, 20) << "workers came and went between refreshes";
        tovu_thread_list_free(list);
    });
    EXPECT_CORE_PASSED(r);
}

// A thread that spins half of the time against one that only sleeps: the kernel's counters (core
// cycles) give about 50 % to the first and to the kernel's idle task, and nothing to the other.
TEST(ThreadList, ProcessorShareOfABusyThreadAgainstAnIdleOne) {
    CoreResult r = run_firmware([] {
        TovuThread* busy = tovu_thread_alloc_ex(
            "Busy", 2048,
            [](void*) -> int32_t {
                for (;;) {
                    uint32_t until = tovu_get_tick() + 10;
                    while ((int32_t)(tovu_get_tick() - until) < 0) {
                        // spins: every kernel call costs the core a few cycles
                    }
                    tovu_delay_tick(10);
                }
                return 0;
            },
            nullptr);
        tovu_thread_set_priority(busy, TovuThreadPriorityLow);
        TovuThread* sleeper = tovu_thread_alloc_ex("Sleeper", 2048, wait_forever, nullptr);
        tovu_thread_set_priority(sleeper, TovuThreadPriorityLow);
        tovu_thread_start(busy);
        tovu_thread_start(sleeper);

        tovu_delay_tick(20); // every task has run: the first refresh has counters to start from
        TovuThreadList* list = tovu_thread_list_alloc();
        tovu_thread_enumerate(list);
        for (int period = 0; period < 3; ++period) {
            tovu_delay_tick(1000);
            tovu_thread_enumerate(list);
            float total = 0;
            for (size_t i = 0; i < tovu_thread_list_size(list); ++i) {
                total += tovu_thread_list_get_at(list, i)->cpu;
            }
            EXPECT_NEAR(find(list, "Busy")->cpu, 50.0f, 1.0f);
            EXPECT_NEAR(find(list, "IDLE")->cpu, 50.0f, 1.0f);
            EXPECT_EQ(find(list, "Sleeper")->cpu, 0.0f) << "never ran";
            EXPECT_NEAR(total, 100.0f, 1.0f);
        }
        tovu_thread_list_free(list);
    });
    EXPECT_CORE_PASSED(r);
}

// The share arithmetic, fed by hand through get_or_insert and process.
struct ShareCase {
    const char* name;
    uint32_t counter_previous, counter_current;
    uint32_t runtime_previous, runtime_current;
    float cpu;
};

const ShareCase kShareCases[] = {
    {"half of the period", 1000, 1500, 10000, 11000, 50.0f},
    {"did not run", 1000, 1000, 10000, 11000, 0.0f},
    {"first sample", 0, 1500, 10000, 11000, 0.0f},
    {"no run time passed (not 0 / 0)", 1000, 1000, 10000, 10000, 0.0f},
    {"no run time passed but counters moved", 1000, 1500, 10000, 10000, 0.0f},
    {"counters across their wrap", 0xFFFFFF00u, 0x100u, 0xFFFFFE00u, 0x200u, 50.0f},
    {"more than twice the period: another task's counters", 100, 5000, 10000, 11000, 0.0f},
};

TEST(ThreadList, ShareArithmetic) {
    CoreResult r = run_firmware([] {
        for (const ShareCase& c : kShareCases) {
            TovuThreadList* list = tovu_thread_list_alloc();
            TovuThread* id = reinterpret_cast<TovuThread*>(0x1000);
            TovuThread* gone = reinterpret_cast<TovuThread*>(0x2000);
            TovuThread* gone_too = reinterpret_cast<TovuThread*>(0x500);
            TovuThread* later = reinterpret_cast<TovuThread*>(0x3000);
            for (TovuThread* t : {id, gone, gone_too, later}) {
                tovu_thread_list_get_or_insert(list, t)->tick = 7;
            }
            tovu_thread_list_process(list, c.runtime_previous, 7);
            TovuThreadListItem* item = tovu_thread_list_get_or_insert(list, id);
            EXPECT_EQ(tovu_thread_list_size(list), 4u) << "found, not inserted again";
            item->counter_previous = c.counter_previous;
            item->counter_current = c.counter_current;
            item->tick = 8;
            tovu_thread_list_get_or_insert(list, later)->tick = 8;
            tovu_thread_list_process(list, c.runtime_current, 8);
            EXPECT_EQ(item->cpu, c.cpu) << c.name;
            EXPECT_FALSE(std::isnan(tovu_thread_list_get_isr_time(list))) << c.name;
            ASSERT_EQ(tovu_thread_list_size(list), 2u) << "the items of tick 7 are dropped";
            EXPECT_EQ(tovu_thread_list_get_at(list, 0)->thread, id);
            EXPECT_EQ(tovu_thread_list_get_at(list, 1)->thread, later);
            tovu_thread_list_free(list);
        }
    });
    EXPECT_CORE_PASSED(r);
}

TEST(ThreadList, MisuseHalts) {
    CoreResult r = run_firmware([] {
        TovuThreadList* list = tovu_thread_list_alloc();
        tovu_thread_enumerate(list);
        tovu_thread_list_get_at(list, tovu_thread_list_size(list));
    });
    EXPECT_CRASH(r, "tovu_check failed");
    r = run_firmware([] { tovu_thread_list_free(nullptr); });
    EXPECT_CRASH(r, "tovu_check failed");
}

} // namespace
