// Queues, semaphores, mutexes, task notifications, event groups and stream buffers: the
// timeouts of every blocking call, wake-up order, priority inheritance and trigger levels.
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ktest;
using dolv::test::finish;

namespace {

// Objects of one scenario (the child process owns them).
StaticQueue_t queue_block, mutex_block;
uint32_t queue_storage[4];
StaticEventGroup_t group_block;
StaticStreamBuffer_t stream_block;
uint8_t stream_storage[17]; // carries 16 bytes

// One row of the timeout table. The test runs prepare once and then call twice, first with 0 and
// then with 7 ticks, so a failed call has to leave the object in a state that still blocks.
struct BlockingCase {
    const char* name;
    // Prepares the object so that the call cannot succeed; runs in the scenario's main task.
    std::function<void()> prepare;
    // The blocking call; returns whether it reported success.
    std::function<bool(TickType_t timeout)> call;
};

// Handles shared by the tasks of a scenario. Being globals, they can be used by lambdas that
// capture nothing and that run after the setup function has returned. Each is assigned before a
// task uses it.
QueueHandle_t q;
SemaphoreHandle_t m;
EventGroupHandle_t g;
StreamBufferHandle_t sb;

// Leaves the mutex in the hands of another task by the time it returns. The caller runs at
// priority 5, so the holder at 9 preempts it inside spawn, takes the mutex and suspends itself
// before spawn comes back. The handle must therefore be set before the spawn.
void hold_mutex_in_other_task(bool recursive) {
    m = recursive ? xSemaphoreCreateRecursiveMutexStatic(&mutex_block)
                  : xSemaphoreCreateMutexStatic(&mutex_block);
    spawn("holder", 9, [recursive] {
        if (recursive) {
            xSemaphoreTakeRecursive(m, 0);
        } else {
            xSemaphoreTake(m, 0);
        }
        // Suspending keeps the task alive as the holder. If the body returned, the task would
        // delete itself while still owning the mutex.
        vTaskSuspend(nullptr);
    });
}

// The two notification rows prepare nothing, because a new task has no notification pending and
// its values start at zero. The other rows create their object in the state that blocks: empty,
// full, held or with bits missing.
const BlockingCase kBlockingCases[] = {
    {"queue receive on an empty queue",
     [] { q = xQueueCreateStatic(4, sizeof(uint32_t), (uint8_t*)queue_storage, &queue_block); },
     [](TickType_t t) {
         uint32_t v;
         return xQueueReceive(q, &v, t) == pdPASS;
     }},
    {"queue peek on an empty queue",
     [] { q = xQueueCreateStatic(4, sizeof(uint32_t), (uint8_t*)queue_storage, &queue_block); },
     [](TickType_t t) {
         uint32_t v;
         return xQueuePeek(q, &v, t) == pdPASS;
     }},
    {"queue send to a full queue",
     [] {
         q = xQueueCreateStatic(4, sizeof(uint32_t), (uint8_t*)queue_storage, &queue_block);
         // Four items fill the queue of length 4, so the send under test finds no room. Sending to
         // the front needs a free slot just as sending to the back does.
         for (uint32_t i = 0; i < 4; ++i) {
             xQueueSend(q, &i, 0);
         }
     },
     [](TickType_t t) {
         uint32_t v = 9;
         return xQueueSendToFront(q, &v, t) == pdPASS;
     }},
    {"binary semaphore take before any give",
     [] { m = xSemaphoreCreateBinaryStatic(&mutex_block); },
     [](TickType_t t) { return xSemaphoreTake(m, t) == pdPASS; }},
    {"counting semaphore take at zero",
     [] { m = xSemaphoreCreateCountingStatic(3, 0, &mutex_block); },
     [](TickType_t t) { return xSemaphoreTake(m, t) == pdPASS; }},
    {"mutex held by another task", [] { hold_mutex_in_other_task(false); },
     [](TickType_t t) { return xSemaphoreTake(m, t) == pdPASS; }},
    {"recursive mutex held by another task", [] { hold_mutex_in_other_task(true); },
     [](TickType_t t) { return xSemaphoreTakeRecursive(m, t) == pdPASS; }},
    {"event group wait for all bits", [] { g = xEventGroupCreateStatic(&group_block);
                                           // Only one of the two wanted bits is set. A wait that
                                           // times out returns the bits as they stand, 0x1 here,
                                           // so success is judged by equality with 0x3; a test for
                                           // nonzero would take the timeout for success. The sync
                                           // case below has the same need, as it sets 0x1 itself.
                                           xEventGroupSetBits(g, 0x1); },
     [](TickType_t t) { return xEventGroupWaitBits(g, 0x3, pdFALSE, pdTRUE, t) == 0x3; }},
    {"event group sync that nobody joins", [] { g = xEventGroupCreateStatic(&group_block); },
     [](TickType_t t) { return xEventGroupSync(g, 0x1, 0x3, t) == 0x3; }},
    {"notification wait", [] {},
     [](TickType_t t) { return xTaskNotifyWaitIndexed(1, 0, 0, nullptr, t) == pdTRUE; }},
    {"notification take", [] {},
     [](TickType_t t) { return ulTaskNotifyTakeIndexed(2, pdTRUE, t) != 0; }},
    {"stream buffer receive while empty",
     [] { sb = xStreamBufferCreateStatic(sizeof stream_storage, 1, stream_storage, &stream_block); },
     [](TickType_t t) {
         uint8_t buf[4];
         return xStreamBufferReceive(sb, buf, sizeof buf, t) != 0;
     }},
    {"stream buffer send while full",
     [] {
         sb = xStreamBufferCreateStatic(sizeof stream_storage, 1, stream_storage, &stream_block);
         // Exactly the capacity, so not even the one-byte send that follows fits and it has to
         // report 0 bytes.
         uint8_t fill[16] = {};
         xStreamBufferSend(sb, fill, sizeof fill, 0);
     },
     [](TickType_t t) { return xStreamBufferSend(sb, "x", 1, t) != 0; }},
};

} // namespace

// Every blocking call gives up after exactly its timeout, and at once with a timeout of 0.
TEST(Blocking, EveryCallTimesOut) {
    for (const BlockingCase& c : kBlockingCases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own core, so objects, notifications and suspended holders of one case
        // cannot affect the next.
        auto r = run_kernel([&c] {
            spawn("main", 5, [&c] {
                c.prepare();
                TickType_t start = xTaskGetTickCount();
                EXPECT_FALSE(c.call(0));
                // With a timeout of 0 the call may not block, so the tick count has to be
                // unchanged.
                EXPECT_EQ(xTaskGetTickCount(), start);
                EXPECT_FALSE(c.call(7));
                // The wait is measured as a difference, so the starting tick doesn't matter. The
                // exact match works because no other task competes when this one times out: the
                // mutex holder at priority 9 is suspended and virtual time adds no host delay.
                EXPECT_EQ(xTaskGetTickCount() - start, 7u);
                finish();
            });
        });
        EXPECT_CORE_PASSED(r);
    }
}

TEST(Queues, OrderOverwritePeekAndReset) {
    auto r = run_kernel([] {
        spawn("main", 5, [] {
            q = xQueueCreateStatic(4, sizeof(uint32_t), (uint8_t*)queue_storage, &queue_block);
            uint32_t v;
            for (uint32_t i : {1u, 2u, 3u}) {
                EXPECT_EQ(xQueueSend(q, &i, 0), pdPASS);
            }
            v = 0;
            // The queue holds 1, 2, 3; the item sent to the front makes it 0, 1, 2, 3. That fills
            // all four slots, so the next send fails at once.
            EXPECT_EQ(xQueueSendToFront(q, &v, 0), pdPASS);
            EXPECT_EQ(xQueueSend(q, &v, 0), errQUEUE_FULL);
            EXPECT_EQ(uxQueueMessagesWaiting(q), 4u);
            EXPECT_EQ(uxQueueSpacesAvailable(q), 0u);
            // A peek copies the first item without removing it, which is why the loop below still
            // receives 0 first.
            EXPECT_EQ(xQueuePeek(q, &v, 0), pdPASS);
            EXPECT_EQ(v, 0u);
            for (uint32_t want : {0u, 1u, 2u, 3u}) {
                EXPECT_EQ(xQueueReceive(q, &v, 0), pdPASS);
                EXPECT_EQ(v, want);
            }
            // Wrap around the ring several times.
            for (uint32_t i = 0; i < 10; ++i) {
                xQueueSend(q, &i, 0);
                xQueueReceive(q, &v, 0);
                EXPECT_EQ(v, i);
            }
            static StaticQueue_t one_block;
            static uint32_t one_storage;
            // Overwriting is meant for queues of length one. The second call replaces 7 with 8
            // instead of failing on a full queue, so the count stays at 1 and 8 is what comes out.
            QueueHandle_t one = xQueueCreateStatic(1, 4, (uint8_t*)&one_storage, &one_block);
            for (uint32_t i : {7u, 8u}) {
                EXPECT_EQ(xQueueOverwrite(one, &i), pdPASS);
            }
            EXPECT_EQ(uxQueueMessagesWaiting(one), 1u);
            EXPECT_EQ(xQueueReceive(one, &v, 0), pdPASS);
            EXPECT_EQ(v, 8u);

            // Puts an item in first, so that the reset has something to discard.
            xQueueSend(q, &v, 0);
            EXPECT_EQ(xQueueReset(q), pdPASS);
            EXPECT_EQ(uxQueueMessagesWaiting(q), 0u);
            EXPECT_EQ(uxQueueSpacesAvailable(q), 4u);
            vQueueDelete(one);
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Queues, TheMostUrgentWaiterGetsTheItemFirst) {
    auto r = run_kernel([] {
        q = xQueueCreateStatic(4, sizeof(uint32_t), (uint8_t*)queue_storage, &queue_block);
        // The first element fixes the list's type as a pair of name and priority, and the others
        // convert to it. The init-capture copies the name, since the loop's bindings are gone when
        // the task runs.
        for (auto [name, prio] : {std::pair{"r3", 3}, {"r6", 6}, {"r4", 4}, {"r6b", 6}}) {
            spawn(name, prio, [name = name] {
                uint32_t v;
                xQueueReceive(q, &v, portMAX_DELAY);
                note("%s:%u", name, unsigned(v));
            });
        }
        // The sender's priority is below that of every receiver, so all four are blocked on the
        // queue before its first send.
        spawn("sender", 2, [] {
            for (uint32_t i = 1; i <= 4; ++i) {
                xQueueSend(q, &i, 0); // each send switches to the woken receiver
            }
            // Priority first, then first come first served among equals ("r6b", created last at
            // the top priority, ran and started waiting first).
            EXPECT_EQ(joined(), "r6b:1 r6:2 r4:3 r3:4");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Queues, SenderBlockedOnAFullQueueGoesOnWhenRoomAppears) {
    auto r = run_kernel([] {
        q = xQueueCreateStatic(1, sizeof(uint32_t), (uint8_t*)queue_storage, &queue_block);
        // The queue has one slot: item 1 goes in at once and item 2 blocks. The receive at tick 5
        // frees the slot, so 2 goes in and 3 blocks; the later reset discards 2 and lets 3 in. The
        // sender outranks the receiver, so each "sent" is noted before the receiver's own note.
        spawn("sender", 5, [] {
            for (uint32_t i = 1; i <= 3; ++i) {
                EXPECT_EQ(xQueueSend(q, &i, portMAX_DELAY), pdPASS);
                note("sent %u", unsigned(i));
            }
        });
        spawn("receiver", 4, [] {
            uint32_t v;
            vTaskDelay(5);
            xQueueReceive(q, &v, 0); // wakes the sender, which outranks us
            note("got %u", unsigned(v));
            vTaskDelay(5);
            xQueueReset(q); // a reset makes room too
            note("reset");
            EXPECT_EQ(joined(), "sent 1 sent 2 got 1 sent 3 reset");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Semaphores, BinaryAndCountingLimits) {
    auto r = run_kernel([] {
        spawn("main", 5, [] {
            SemaphoreHandle_t bin = xSemaphoreCreateBinaryStatic(&mutex_block);
            EXPECT_EQ(uxSemaphoreGetCount(bin), 0u); // created empty
            EXPECT_EQ(xSemaphoreGive(bin), pdPASS);
            // A binary semaphore holds at most one give. A second give without a take between them
            // fails and leaves the count at 1.
            EXPECT_EQ(xSemaphoreGive(bin), pdFAIL);
            EXPECT_EQ(xSemaphoreTake(bin, 0), pdPASS);
            // Unlike a mutex, a binary semaphore records no owner, even right after a successful
            // take.
            EXPECT_EQ(xSemaphoreGetMutexHolder(bin), nullptr);
            // Both semaphores exist at once, so the second needs a block of its own. A queue block
            // serves, because semaphores are built on the kernel's queues. Starting at 2 of 3, one
            // give reaches the maximum and the next fails; three takes then empty it.
            SemaphoreHandle_t count = xSemaphoreCreateCountingStatic(3, 2, &queue_block);
            EXPECT_EQ(uxSemaphoreGetCount(count), 2u);
            EXPECT_EQ(xSemaphoreGive(count), pdPASS);
            EXPECT_EQ(xSemaphoreGive(count), pdFAIL);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(xSemaphoreTake(count, 0), pdPASS);
            }
            EXPECT_EQ(xSemaphoreTake(count, 0), pdFAIL);
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Semaphores, CountingSemaphoreWithInitialAboveMaximumHalts) {
    // The assertion fires in the setup, before the scheduler starts, and the crash hook ends the
    // core. The run therefore never reaches finish, and the test checks the exit code and the
    // printed message instead.
    auto r = run_kernel([] { xSemaphoreCreateCountingStatic(3, 4, &queue_block); });
    EXPECT_EQ(r.exit_code, dolv::cpu::kExitHalted) << r.output;
    EXPECT_NE(r.output.find("CRASH: FreeRTOS Assert"), std::string::npos) << r.output;
}

// A low task holds a mutex that a high task wants: the holder runs at the high priority until it
// gives the mutex back, so a medium task cannot starve the high one.
TEST(Mutexes, PriorityInheritanceBoundsTheInversion) {
    auto r = run_kernel([] {
        m = xSemaphoreCreateMutexStatic(&mutex_block);
        // Assigned further down in the setup, after the low task is created. That is early enough,
        // because no task runs until the setup has returned and the scheduler starts.
        static TaskHandle_t high;
        spawn("low", 2, [] {
            EXPECT_EQ(xSemaphoreTake(m, 0), pdPASS);
            EXPECT_EQ(xSemaphoreGetMutexHolder(m), xTaskGetCurrentTaskHandle());
            vTaskResume(high); // high blocks on the mutex and lends us its priority
            EXPECT_EQ(uxTaskPriorityGet(nullptr), 8u);
            // Ready at once but unable to run: the creator holds the inherited priority 8 against
            // its 5. Without inheritance "medium" would come first in the trace.
            spawn("medium", 5, [] { note("medium"); });
            note("low works at 8");
            xSemaphoreGive(m); // back to 2: high, then medium run before this returns
            note("low");
            EXPECT_EQ(uxTaskPriorityGet(nullptr), 2u);
            EXPECT_EQ(joined(), "low works at 8 high medium low");
            finish();
        });
        high = spawn("high", 8, [] {
            // The highest task runs first and parks itself here, which lets the low task take the
            // mutex before the contention begins.
            vTaskSuspend(nullptr);
            EXPECT_EQ(xSemaphoreTake(m, portMAX_DELAY), pdPASS);
            note("high");
            xSemaphoreGive(m);
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Mutexes, InheritedPriorityDropsWhenAWaiterGivesUp) {
    auto r = run_kernel([] {
        m = xSemaphoreCreateMutexStatic(&mutex_block);
        static TaskHandle_t low;
        // Timeline: "mid" waits with a limit of 20 ticks and lifts the holder from 2 to 6, then
        // "high" waits with a limit of 10 and lifts it to 8. At tick 10 "high" gives up and the
        // holder falls to 6; at tick 20 "mid" gives up and it falls to 2. The mutex is never given
        // back, so each drop comes from a timeout alone.
        low = spawn("low", 2, [] {
            xSemaphoreTake(m, 0);
            spawn("mid", 6, [] {
                EXPECT_EQ(xSemaphoreTake(m, 20), pdFAIL);
                EXPECT_EQ(uxTaskPriorityGet(low), 2u); // nobody waits any more
                note("mid gave up");
                EXPECT_EQ(joined(), "low at 8 high gave up low at 6 mid gave up");
                finish();
            });
            EXPECT_EQ(uxTaskPriorityGet(nullptr), 6u);
            spawn("high", 8, [] {
                EXPECT_EQ(xSemaphoreTake(m, 10), pdFAIL);
                EXPECT_EQ(uxTaskPriorityGet(low), 6u); // the remaining waiter still needs 6
                note("high gave up");
            });
            note("low at %u", unsigned(uxTaskPriorityGet(nullptr)));
            // Something of middle priority that would starve the holder at its own priority.
            spawn("busy", 4, [] {
                for (;;) {
                    // The kernel call gives the emulated core an interruptible point. An empty
                    // loop would offer no place to take the tick, and the waiters could not time
                    // out.
                    xTaskGetTickCount();
                }
            });
            TickType_t t0 = xTaskGetTickCount();
            // Twelve ticks lie between the two timeouts of 10 and 20, so the next note catches the
            // priority after the first drop and before the second. The call in the condition also
            // lets the ticks in.
            while (xTaskGetTickCount() - t0 < 12) {
            }
            note("low at %u", unsigned(uxTaskPriorityGet(nullptr)));
            // Inheritance changes the effective priority only; the base priority remains 2, and
            // that is what the task returns to.
            EXPECT_EQ(uxTaskBasePriorityGet(nullptr), 2u);
            for (;;) {
                xTaskGetTickCount();
            }
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Mutexes, RecursiveMutexNeedsAsManyGivesAsTakes) {
    auto r = run_kernel([] {
        m = xSemaphoreCreateRecursiveMutexStatic(&mutex_block);
        spawn("owner", 3, [] {
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(xSemaphoreTakeRecursive(m, 0), pdPASS);
            }
            // Preempts the owner as soon as it is created, fails to give a mutex it doesn't hold,
            // then blocks. It can go on only after the owner's third give, since the first two
            // merely lower the nesting count.
            spawn("other", 5, [] {
                EXPECT_EQ(xSemaphoreGiveRecursive(m), pdFAIL); // not the holder
                EXPECT_EQ(xSemaphoreTakeRecursive(m, portMAX_DELAY), pdPASS);
                note("other");
                EXPECT_EQ(xSemaphoreGiveRecursive(m), pdPASS);
            });
            for (int i = 0; i < 3; ++i) {
                note("give %d", i);
                EXPECT_EQ(xSemaphoreGiveRecursive(m), pdPASS);
            }
            // After three gives for three takes the caller is no longer the holder, so a fourth is
            // refused.
            EXPECT_EQ(xSemaphoreGiveRecursive(m), pdFAIL);
            EXPECT_EQ(joined(), "give 0 give 1 give 2 other");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Notifications, ActionsOnIndexedSlots) {
    auto r = run_kernel([] {
        spawn("main", 5, [] {
            TaskHandle_t self = xTaskGetCurrentTaskHandle();
            uint32_t prev = 0;
            // The value of slot 1 goes from 0 to 0x5, then to 0xD when 0x8 is added, and the query
            // returns the 0x5 from before. The notification is still pending, so the write without
            // overwrite is refused; the next one sets 3 and the increment makes it 4.
            EXPECT_EQ(xTaskNotifyIndexed(self, 1, 0x5, eSetBits), pdPASS);
            EXPECT_EQ(xTaskNotifyAndQueryIndexed(self, 1, 0x8, eSetBits, &prev), pdPASS);
            EXPECT_EQ(prev, 0x5u);
            EXPECT_EQ(xTaskNotifyIndexed(self, 1, 0x3, eSetValueWithoutOverwrite), pdFAIL);
            EXPECT_EQ(xTaskNotifyIndexed(self, 1, 0x3, eSetValueWithOverwrite), pdPASS);
            EXPECT_EQ(xTaskNotifyIndexed(self, 1, 0, eIncrement), pdPASS);
            EXPECT_EQ(xTaskNotifyIndexed(self, 1, 0, eNoAction), pdPASS);
            // With a clear mask of 0 the call changes nothing and just returns the value, so the
            // test uses it as a read.
            EXPECT_EQ(ulTaskNotifyValueClearIndexed(self, 1, 0), 0x4u);
            // The other slots were not touched.
            EXPECT_EQ(ulTaskNotifyValueClearIndexed(self, 0, 0), 0u);
            EXPECT_EQ(ulTaskNotifyValueClearIndexed(self, 2, 0), 0u);
            // Clearing the state reports whether a notification was pending; nothing was ever sent
            // to slot 2.
            EXPECT_EQ(xTaskNotifyStateClearIndexed(self, 2), pdFAIL);

            // Wait: clear-on-entry is skipped when a notification is already pending, and
            // clear-on-exit applies after the value was reported.
            uint32_t value = 0;
            // A notification is pending, so the entry mask of all ones is skipped and 4 survives
            // to be reported; the exit mask 0x1 then leaves 4 unchanged. The second wait finds
            // nothing pending, so its entry mask 0x4 does apply and the value becomes 0.
            EXPECT_EQ(xTaskNotifyWaitIndexed(1, ~0u, 0x1, &value, 0), pdTRUE);
            EXPECT_EQ(value, 0x4u);
            EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0x4, 0, &value, 0), pdFALSE);
            EXPECT_EQ(value, 0x0u) << "cleared on entry";

            xTaskNotifyIndexed(self, 1, 0x30, eSetValueWithOverwrite);
            // Clearing the state removes the pending mark but keeps the value. The wait that
            // follows fails, yet 0x30 can still be read; clearing bit 0x10 leaves 0x20.
            EXPECT_EQ(xTaskNotifyStateClearIndexed(self, 1), pdPASS);
            EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, &value, 0), pdFALSE);
            EXPECT_EQ(ulTaskNotifyValueClearIndexed(nullptr, 1, 0x10), 0x30u);
            EXPECT_EQ(ulTaskNotifyValueClearIndexed(nullptr, 1, 0), 0x20u);

            // Take: decrement or clear.
            for (int i = 0; i < 3; ++i) {
                xTaskNotifyGiveIndexed(self, 2);
            }
            // Take returns the count from before its change: 3 is returned and 2 remains, then 2
            // is returned and the count is set to zero, so the last take finds nothing.
            EXPECT_EQ(ulTaskNotifyTakeIndexed(2, pdFALSE, 0), 3u);
            EXPECT_EQ(ulTaskNotifyTakeIndexed(2, pdTRUE, 0), 2u);
            EXPECT_EQ(ulTaskNotifyTakeIndexed(2, pdTRUE, 0), 0u);

            // The non-indexed forms use slot 0.
            xTaskNotifyGive(self);
            EXPECT_EQ(ulTaskNotifyTakeIndexed(0, pdTRUE, 0), 1u);
            xTaskNotify(self, 0x7, eSetBits);
            EXPECT_EQ(xTaskNotifyWait(0, 0, &value, 0), pdTRUE);
            EXPECT_EQ(value, 0x7u);
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Notifications, AWaiterWakesOnlyForItsOwnSlot) {
    auto r = run_kernel([] {
        // Waits on slot 2 at a higher priority than the notifier. Had slot 1 or 0 woken it, its
        // note would come ahead of "others sent"; only the send to slot 2 does, and it runs before
        // "done" is noted.
        static TaskHandle_t waiter = spawn("waiter", 6, [] {
            uint32_t value = 0;
            EXPECT_EQ(xTaskNotifyWaitIndexed(2, 0, ~0u, &value, portMAX_DELAY), pdTRUE);
            note("woke with %x", unsigned(value));
        });
        spawn("notifier", 4, [] {
            xTaskNotifyIndexed(waiter, 1, 0x1, eSetBits);
            xTaskNotifyIndexed(waiter, 0, 0x1, eSetBits);
            note("others sent");
            xTaskNotifyIndexed(waiter, 2, 0x40, eSetBits);
            note("done");
            EXPECT_EQ(joined(), "others sent woke with 40 done");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(EventGroups, WaitAnyAllClearAndSync) {
    auto r = run_kernel([] {
        g = xEventGroupCreateStatic(&group_block);
        spawn("any", 6, [] {
            // This wait needs either bit of 0x3 and clears both on leaving; the one below needs
            // both bits of 0x6 and clears none. Setting 0x4 satisfies neither. Adding 0x2 gives
            // 0x6 and satisfies both; each sees 6, the value before the clear, and 0x4 remains.
            EventBits_t bits = xEventGroupWaitBits(g, 0x3, pdTRUE, pdFALSE, portMAX_DELAY);
            note("any %x", unsigned(bits));
        });
        spawn("all", 7, [] {
            EventBits_t bits = xEventGroupWaitBits(g, 0x6, pdFALSE, pdTRUE, portMAX_DELAY);
            note("all %x", unsigned(bits));
        });
        spawn("main", 5, [] {
            EXPECT_EQ(xEventGroupSetBits(g, 0x4), 0x4u); // neither condition met yet
            // Both wake; "any" clears its bits, "all" leaves them.
            EXPECT_EQ(xEventGroupSetBits(g, 0x2), 0x4u);
            EXPECT_EQ(joined(), "all 6 any 6");
            EXPECT_EQ(xEventGroupGetBits(g), 0x4u);
            EXPECT_EQ(xEventGroupClearBits(g, 0x4), 0x4u);
            // Bit 23 is the highest one open to callers; the top byte of the 32-bit value belongs
            // to the kernel.
            EXPECT_EQ(xEventGroupSetBits(g, 0x00800000), 0x00800000u); // the highest usable bit
            xEventGroupClearBits(g, 0x00FFFFFF);

            // Three tasks meet: each returns only when all three have arrived.
            trace.clear();
            for (auto [name, bit] : {std::pair{"s1", 0x10u}, {"s2", 0x20u}}) {
                spawn(name, 6, [name = name, bit = bit] {
                    EventBits_t bits = xEventGroupSync(g, bit, 0x70, portMAX_DELAY);
                    note("%s %x", name, unsigned(bits));
                });
            }
            // The two tasks at priority 6 have already set 0x10 and 0x20 and are waiting. This
            // call adds 0x40 and completes 0x70 itself, so it succeeds even with a timeout of 0.
            // Both waiters outrank the caller and note their result first.
            EventBits_t bits = xEventGroupSync(g, 0x40, 0x70, 0);
            note("main %x", unsigned(bits));
            EXPECT_EQ(joined(), "s1 70 s2 70 main 70");
            EXPECT_EQ(xEventGroupGetBits(g), 0u) << "the rendezvous bits are cleared";
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(EventGroups, SettingAControlBitHalts) {
    auto r = run_kernel([] {
        g = xEventGroupCreateStatic(&group_block);
        // The lowest bit of the byte the kernel reserves, one above the highest usable bit. The
        // assertion halts the core during the setup.
        xEventGroupSetBits(g, 1u << 24);
    });
    EXPECT_EQ(r.exit_code, dolv::cpu::kExitHalted) << r.output;
    EXPECT_NE(r.output.find("CRASH: FreeRTOS Assert"), std::string::npos) << r.output;
}

TEST(EventGroups, DeletingWakesWaitersWithNoBits) {
    auto r = run_kernel([] {
        g = xEventGroupCreateStatic(&group_block);
        spawn("waiter", 6, [] {
            // The bit was never set, so the wait ends because of the deletion, and a result of 0
            // is how the waiter can tell. It outranks the deleting task and has noted "woke"
            // before that task compares the trace.
            EXPECT_EQ(xEventGroupWaitBits(g, 0x1, pdTRUE, pdFALSE, portMAX_DELAY), 0u);
            note("woke");
        });
        spawn("main", 5, [] {
            vEventGroupDelete(g);
            EXPECT_EQ(joined(), "woke");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

// A storage area of 17 bytes carries 16; a blocked reader wakes when the fill reaches the
// trigger level, not before.
TEST(StreamBuffers, TriggerLevelAndCapacity) {
    auto r = run_kernel([] {
        sb = xStreamBufferCreateStatic(sizeof stream_storage, 4, stream_storage, &stream_block);
        spawn("reader", 6, [] {
            uint8_t buf[32];
            size_t n = xStreamBufferReceive(sb, buf, sizeof buf, portMAX_DELAY);
            // The received bytes have no terminating zero, so the precision limits the print to
            // the count received.
            note("read %zu %.*s", n, int(n), reinterpret_cast<char*>(buf));
            // On a timeout what has arrived is taken, even below the trigger level.
            n = xStreamBufferReceive(sb, buf, sizeof buf, 10);
            note("read %zu after timeout", n);
        });
        spawn("writer", 5, [] {
            // Three bytes stay below the trigger level of 4, so the reader sleeps on and "sent 3"
            // is noted first. The fourth byte wakes it, and it reads "abcd" before "sent 1" is
            // noted.
            EXPECT_EQ(xStreamBufferSend(sb, "abc", 3, 0), 3u);
            note("sent 3");
            EXPECT_EQ(xStreamBufferSend(sb, "d", 1, 0), 1u);
            note("sent 1");
            EXPECT_EQ(xStreamBufferSend(sb, "ef", 2, 0), 2u);
            // Two bytes don't reach the trigger level. The delay of 20 ticks outlasts the reader's
            // timeout of 10, so it has collected them and finished before the trace is compared.
            vTaskDelay(20);
            EXPECT_EQ(joined(), "sent 3 read 4 abcd sent 1 read 2 after timeout");

            uint8_t big[40];
            std::memset(big, 'x', sizeof big);
            // A send that cannot wait writes what fits and returns that number: 16 of the 40
            // bytes.
            EXPECT_EQ(xStreamBufferSend(sb, big, sizeof big, 0), 16u);
            EXPECT_EQ(xStreamBufferBytesAvailable(sb), 16u);
            EXPECT_EQ(xStreamBufferSpacesAvailable(sb), 0u);
            EXPECT_EQ(xStreamBufferIsFull(sb), pdTRUE);
            // A reset is refused while a task is blocked on the buffer; here the reader has
            // already ended.
            EXPECT_EQ(xStreamBufferReset(sb), pdPASS);
            EXPECT_EQ(xStreamBufferIsEmpty(sb), pdTRUE);
            EXPECT_EQ(xStreamBufferSetTriggerLevel(sb, 16), pdPASS);
            // A level of 17 could never be reached with a capacity of 16, so it is rejected; 16
            // itself is allowed.
            EXPECT_EQ(xStreamBufferSetTriggerLevel(sb, 17), pdFAIL);
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

TEST(StreamBuffers, BlockedWriterGoesOnWhenTheReaderMakesRoom) {
    auto r = run_kernel([] {
        sb = xStreamBufferCreateStatic(sizeof stream_storage, 1, stream_storage, &stream_block);
        spawn("writer", 6, [] {
            uint8_t data[20];
            for (int i = 0; i < 20; ++i) {
                data[i] = uint8_t('a' + i);
            }
            // 16 fit; the call waits for room for the rest of what a stream can take at once.
            EXPECT_EQ(xStreamBufferSend(sb, data, 16, 0), 16u);
            EXPECT_EQ(xStreamBufferSend(sb, data + 16, 4, portMAX_DELAY), 4u);
            note("wrote 4 more");
        });
        spawn("reader", 5, [] {
            uint8_t buf[8];
            EXPECT_EQ(xStreamBufferReceive(sb, buf, 2, 0), 2u);
            note("read 2");
            EXPECT_EQ(xStreamBufferReceive(sb, buf, 2, 0), 2u);
            note("read 2");
            uint8_t rest[20];
            // The writer sent the 20 letters "a" to "t" and four have been read, so 16 remain, "e"
            // to "t". Twenty bytes through a storage of 17 pass its end, so the comparison also
            // checks that the order survives the wrap.
            EXPECT_EQ(xStreamBufferReceive(sb, rest, sizeof rest, 0), 16u);
            EXPECT_EQ(std::memcmp(rest, "efghijklmnopqrst", 16), 0);
            // The writer woke at the first read, found room for only 2 of its 4 bytes and waited
            // again; the second read let it finish before that read returned.
            EXPECT_EQ(joined(), "read 2 wrote 4 more read 2");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}
