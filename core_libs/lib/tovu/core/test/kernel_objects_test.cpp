// Kernel objects of the runtime on the emulated core: results, timeouts, interrupt forms, halts,
// and the notification of a subscribed event loop.

#include "firmware_test.h"

#include "tovu/core/event_flag.h"
#include "tovu/core/event_loop_i.h"
#include "tovu/core/kernel.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/mutex.h"
#include "tovu/core/semaphore.h"
#include "tovu/core/stream_buffer.h"
#include "tovu/core/thread.h"
#include "tovu/core/timer.h"

#include <FreeRTOS.h>
#include <task.h>

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <functional>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// Runs `fn` in the handler of a spare interrupt line, at a priority the kernel may serve.
std::function<void()> isr_body;
// Captureless lambdas serve as handler bodies in these tests, so whatever they share with the test
// thread is a static variable.
constexpr IRQn_Type kTestIrq = WWDG_IRQn;
// Runs whatever in_interrupt stored last. The body has to be in place before the line is pended,
// as calling an empty std::function is an error.
extern "C" void WWDG_IRQHandler(void) {
    isr_body();
}

// Stores the body first, then sets priority, enables and pends the line, so the handler finds its
// work ready. The barrier completes the pending write before the caller goes on, since callers
// read the handler's results in the very next statements.
void in_interrupt(std::function<void()> fn) {
    isr_body = std::move(fn);
    NVIC_SetPriority(kTestIrq, 10);
    NVIC_EnableIRQ(kTestIrq);
    NVIC_SetPendingIRQ(kTestIrq);
    __DSB();
}

// A stand-in event loop: the loop's shared part and one subscription item, enough to watch what
// objects tell their subscribers.
struct FakeLoop {
    // This is the only part of a loop that exists here. The item points back to it as its owner,
    // so a FakeLoop must stay at one address while it is subscribed.
    TovuEventLoopShared shared;
    TovuEventLoopItem item{};
    explicit FakeLoop(void* object, const TovuEventLoopContract* contract,
                      TovuEventLoopEvent event) {
        // The creating thread is the one that gets the notifications, so notified() has to be
        // called from that same thread.
        shared.thread_id = xTaskGetCurrentTaskHandle();
        // An empty circular list is a head that points to itself both ways. Null links here would
        // break the first insertion.
        shared.waiting_list.next = shared.waiting_list.prev = &shared.waiting_list;
        // The cast presents the shared part as a whole loop. It holds only as long as objects
        // reach nothing but the shared part through the owner.
        item.owner = reinterpret_cast<TovuEventLoop*>(&shared);
        item.event = event;
        item.object = object;
        item.contract = contract;
        // The contract finds the link inside the object. In and Out have separate slots there, and
        // filling one of them is what makes the object tell this item.
        TovuEventLoopLink* link = contract->get_link(object);
        (event == TovuEventLoopEventIn ? link->item_in : link->item_out) = &item;
        // Drops notification bits left from earlier work in this thread, so the first notified()
        // reports only what happened after subscribing.
        ulTaskGenericNotifyValueClear(nullptr, TOVU_EVENT_LOOP_NOTIFICATION_INDEX, 0xFFFFFFFF);
    }
    // Empties both slots, so it fits either direction. It must come before the object is freed,
    // because freeing a subscribed queue halts, and before this FakeLoop goes out of scope, or the
    // object would keep a pointer to a dead item.
    void unsubscribe() {
        TovuEventLoopLink* link = item.contract->get_link(item.object);
        link->item_in = link->item_out = nullptr;
    }
    // Whether the item was queued and the loop's Event flag raised; resets both.
    bool notified() {
        // Read before the links are reset below, which would otherwise erase the answer.
        bool queued = tovu_event_loop_waiting_node_is_linked(&item.waiting);
        // The call returns the value from before the clearing, so one step both reads and resets
        // the flags.
        uint32_t flags =
            ulTaskGenericNotifyValueClear(nullptr, TOVU_EVENT_LOOP_NOTIFICATION_INDEX, 0xFFFFFFFF);
        // Head and node are reset together by hand. Resetting just one would leave the list
        // pointing at an unlinked node, or the node looking queued at the next check.
        shared.waiting_list.next = shared.waiting_list.prev = &shared.waiting_list;
        item.waiting.next = item.waiting.prev = nullptr;
        // Both halves are needed: a queued item without the flag would leave a loop asleep, and a
        // flag without a queued item would give it nothing to handle.
        return queued && (flags & TovuEventLoopFlagEvent);
    }
};

} // namespace

TEST(KernelObjects, MutexFromAnInterruptTakesNothing) {
    CoreResult r = run_firmware([] {
        static TovuMutex* m;
        static TovuStatus from_isr[2];
        m = tovu_mutex_alloc(TovuMutexTypeNormal);
        in_interrupt([] {
            from_isr[0] = tovu_mutex_acquire(m, 0);
            from_isr[1] = tovu_mutex_release(m);
        });
        EXPECT_EQ(from_isr[0], TovuStatusErrorISR);
        EXPECT_EQ(from_isr[1], TovuStatusErrorISR);
        // No owner after the handler ran shows that the refused calls changed nothing, and the
        // acquire that follows succeeds without waiting.
        EXPECT_EQ(tovu_mutex_get_owner(m), nullptr);
        EXPECT_EQ(tovu_mutex_acquire(m, 0), TovuStatusOk);
        EXPECT_EQ(tovu_mutex_get_owner(m), xTaskGetCurrentTaskHandle());
        EXPECT_EQ(tovu_mutex_acquire(m, 0), TovuStatusErrorResource)
            << "a normal mutex is not recursive";
        EXPECT_EQ(tovu_mutex_release(m), TovuStatusOk);
        EXPECT_EQ(tovu_mutex_release(m), TovuStatusErrorResource) << "not the holder any more";
        tovu_mutex_free(m);

        TovuMutex* rm = tovu_mutex_alloc(TovuMutexTypeRecursive);
        EXPECT_EQ(tovu_mutex_acquire(rm, 0), TovuStatusOk);
        EXPECT_EQ(tovu_mutex_acquire(rm, 0), TovuStatusOk);
        EXPECT_EQ(tovu_mutex_release(rm), TovuStatusOk);
        // Two acquires need two releases: after the first release the count is still one, so this
        // thread remains the owner until the second.
        EXPECT_EQ(tovu_mutex_get_owner(rm), xTaskGetCurrentTaskHandle());
        EXPECT_EQ(tovu_mutex_release(rm), TovuStatusOk);
        EXPECT_EQ(tovu_mutex_get_owner(rm), nullptr);
        tovu_mutex_free(rm);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(KernelObjects, SemaphoreCountsAndTimeouts) {
    CoreResult r = run_firmware([] {
        TovuSemaphore* empty = tovu_semaphore_alloc(1, 0);
        uint32_t t0 = tovu_get_tick();
        // A non-zero timeout that runs out gives ErrorTimeout after exactly that many ticks, while
        // a timeout of 0 on the same empty semaphore gives ErrorResource at once.
        EXPECT_EQ(tovu_semaphore_acquire(empty, 10), TovuStatusErrorTimeout);
        EXPECT_EQ(tovu_get_tick() - t0, 10u);
        EXPECT_EQ(tovu_semaphore_acquire(empty, 0), TovuStatusErrorResource);
        TovuSemaphore* full = tovu_semaphore_alloc(1, 1);
        t0 = tovu_get_tick();
        EXPECT_EQ(tovu_semaphore_acquire(full, TovuWaitForever), TovuStatusOk);
        EXPECT_EQ(tovu_get_tick(), t0) << "a given binary semaphore does not wait";
        TovuSemaphore* counting = tovu_semaphore_alloc(3, 2);
        EXPECT_EQ(tovu_semaphore_get_count(counting), 2u);
        EXPECT_EQ(tovu_semaphore_get_space(counting), 1u);
        // The count goes from 2 to the maximum of 3 here, so the next release is refused.
        EXPECT_EQ(tovu_semaphore_release(counting), TovuStatusOk);
        EXPECT_EQ(tovu_semaphore_release(counting), TovuStatusErrorResource) << "full";
        static TovuSemaphore* s;
        static TovuStatus isr[3];
        static uint32_t isr_space;
        s = counting;
        in_interrupt([] {
            // A handler cannot block, so a non-zero timeout is a parameter error even though three
            // units are available. The count stays 3, goes to 2 with the next acquire and back to
            // 3 with the release, which leaves a space of 0.
            isr[0] = tovu_semaphore_acquire(s, 5);
            isr[1] = tovu_semaphore_acquire(s, 0);
            isr[2] = tovu_semaphore_release(s);
            isr_space = tovu_semaphore_get_space(s);
        });
        EXPECT_EQ(isr[0], TovuStatusErrorParameter);
        EXPECT_EQ(isr[1], TovuStatusOk);
        EXPECT_EQ(isr[2], TovuStatusOk);
        EXPECT_EQ(isr_space, 0u);
        tovu_semaphore_free(empty);
        tovu_semaphore_free(full);
        tovu_semaphore_free(counting);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(KernelObjects, EventFlagResults) {
    CoreResult r = run_firmware([] {
        TovuEventFlag* e = tovu_event_flag_alloc();
        // Set returns the bits as they stand after the call.
        EXPECT_EQ(tovu_event_flag_set(e, 0x5), 0x5u);
        EXPECT_EQ(tovu_event_flag_set(e, 0), 0x5u) << "setting nothing returns the bits";
        EXPECT_EQ(tovu_event_flag_wait(e, 0x8, TovuFlagWaitAny, 0),
                  (uint32_t)TovuFlagErrorResource);
        EXPECT_EQ(tovu_event_flag_wait(e, 0x8, TovuFlagWaitAny, 3), (uint32_t)TovuFlagErrorTimeout);
        // The bits are 0x5 and 0x3 is wanted in full: bit 0 is set but bit 1 is not, so waiting
        // for all fails and leaves bit 0 alone.
        EXPECT_EQ(tovu_event_flag_wait(e, 0x3, TovuFlagWaitAll, 0),
                  (uint32_t)TovuFlagErrorResource);
        // The result is the whole value 0x5, not just the awaited 0x1. NoClear keeps bit 0,
        // without which the wait for all of 0x5 on the next line would fail.
        EXPECT_EQ(tovu_event_flag_wait(e, 0x1, TovuFlagWaitAny | TovuFlagNoClear, 0), 0x5u);
        EXPECT_EQ(tovu_event_flag_wait(e, 0x5, TovuFlagWaitAll, 0), 0x5u);
        EXPECT_EQ(tovu_event_flag_get(e), 0u) << "awaited flags are cleared on return";
        EXPECT_EQ(tovu_event_flag_set(e, 0x30), 0x30u);
        // Unlike set, clear reports the old value: 0x30 comes back and 0x20 remains.
        EXPECT_EQ(tovu_event_flag_clear(e, 0x10), 0x30u) << "clear returns the bits before";
        EXPECT_EQ(tovu_event_flag_get(e), 0x20u);
        tovu_event_flag_free(e);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(KernelObjects, MessageQueueResults) {
    CoreResult r = run_firmware([] {
        TovuMessageQueue* q = tovu_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t in = 7, out = 0;
        // A null message is refused without using a slot: two more puts still fit into this queue
        // of two.
        EXPECT_EQ(tovu_message_queue_put(q, nullptr, 0), TovuStatusErrorParameter);
        EXPECT_EQ(tovu_message_queue_put(q, &in, 0), TovuStatusOk);
        in = 8;
        EXPECT_EQ(tovu_message_queue_put(q, &in, 0), TovuStatusOk);
        EXPECT_EQ(tovu_message_queue_put(q, &in, 0), TovuStatusErrorResource);
        uint32_t t0 = tovu_get_tick();
        EXPECT_EQ(tovu_message_queue_put(q, &in, 4), TovuStatusErrorTimeout);
        EXPECT_EQ(tovu_get_tick() - t0, 4u);
        EXPECT_EQ(tovu_message_queue_get_count(q), 2u);
        EXPECT_EQ(tovu_message_queue_get_space(q), 0u);
        EXPECT_EQ(tovu_message_queue_get(q, &out, 0), TovuStatusOk);
        EXPECT_EQ(out, 7u) << "first in, first out";
        static TovuMessageQueue* sq;
        static TovuStatus isr[2];
        static uint32_t isr_out, isr_space;
        sq = q;
        in_interrupt([] {
            // The refused call with a timeout must leave the message where it is, as the next call
            // with timeout 0 still has to deliver the 8.
            isr[0] = tovu_message_queue_get(sq, &isr_out, 1);
            isr[1] = tovu_message_queue_get(sq, &isr_out, 0);
            isr_space = tovu_message_queue_get_space(sq);
        });
        EXPECT_EQ(isr[0], TovuStatusErrorParameter);
        EXPECT_EQ(isr[1], TovuStatusOk);
        EXPECT_EQ(isr_out, 8u);
        // The test thread took the 7 and the handler the 8, so both slots are free again.
        EXPECT_EQ(isr_space, 2u);
        tovu_message_queue_free(q);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(KernelObjects, StreamBufferCapacityAndTriggerLevel) {
    CoreResult r = run_firmware([] {
        // Capacity 16 and trigger level 4: sends of 3 and then 1 byte reach the level exactly, and
        // the notification comes with the second send.
        TovuStreamBuffer* b = tovu_stream_buffer_alloc(16, 4);
        FakeLoop reader(b, &tovu_stream_buffer_event_loop_contract, TovuEventLoopEventIn);
        uint8_t data[20] = {};
        EXPECT_EQ(tovu_stream_buffer_send(b, data, 3, 0), 3u);
        EXPECT_FALSE(reader.notified()) << "below the trigger level";
        EXPECT_EQ(tovu_stream_buffer_send(b, data, 1, 0), 1u);
        EXPECT_TRUE(reader.notified());
        // A send that does not wait writes what fits: 4 of the 16 bytes are in use, so 12 of the
        // 20 go in and the count written is returned.
        EXPECT_EQ(tovu_stream_buffer_send(b, data, 20, 0), 12u) << "exactly 16 bytes fit";
        EXPECT_EQ(tovu_stream_buffer_spaces_available(b), 0u);
        EXPECT_EQ(tovu_stream_buffer_receive(b, data, 20, 0), 16u);
        reader.unsubscribe();
        tovu_stream_buffer_free(b);
    });
    EXPECT_CORE_PASSED(r);
}

// An event-flag set from an interrupt happens in the timer thread; the subscriber must hear of
// it only then, when a look at the flags finds them set.
TEST(KernelObjects, EventFlagFromInterruptNotifiesAfterTheBitsChange) {
    CoreResult r = run_firmware([] {
        static TovuEventFlag* e;
        static uint32_t isr_result;
        static uint32_t bits_seen_by_isr;
        e = tovu_event_flag_alloc();
        // Subscribed before the interrupt, so a notification sent too early, from the handler
        // itself, would be caught as well.
        FakeLoop loop(e, &tovu_event_flag_event_loop_contract, TovuEventLoopEventIn);
        // This thread runs above the timer thread: the deferred set waits until it blocks.
        in_interrupt([] {
            // The handler gets the requested bits back as the result although they are not set
            // yet, which the read on the next line shows as 0.
            isr_result = tovu_event_flag_set(e, 0x4);
            bits_seen_by_isr = tovu_event_flag_get(e);
        });
        EXPECT_EQ(isr_result, 0x4u);
        EXPECT_EQ(bits_seen_by_isr, 0u);
        EXPECT_FALSE(loop.notified()) << "nothing changed yet";
        tovu_delay_tick(1); // the timer thread runs the deferred set
        EXPECT_EQ(tovu_event_flag_get(e), 0x4u);
        // The check before the delay found nothing and reset the state, so this notification can
        // only come from the deferred set.
        EXPECT_TRUE(loop.notified());
        loop.unsubscribe();
        tovu_event_flag_free(e);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(KernelObjects, QueueNotifiesBothDirections) {
    CoreResult r = run_firmware([] {
        // With a single slot the queue is either full or empty, so each put or get flips both
        // levels: after the put In is true and Out is false.
        TovuMessageQueue* q = tovu_message_queue_alloc(1, 1);
        FakeLoop in(q, &tovu_message_queue_event_loop_contract, TovuEventLoopEventIn);
        uint8_t v = 1;
        ASSERT_EQ(tovu_message_queue_put(q, &v, 0), TovuStatusOk);
        EXPECT_TRUE(in.notified());
        EXPECT_TRUE(tovu_message_queue_event_loop_contract.get_level(q, TovuEventLoopEventIn));
        EXPECT_FALSE(tovu_message_queue_event_loop_contract.get_level(q, TovuEventLoopEventOut));
        in.unsubscribe();
        // Created while the queue is full. Its constructor clears old flags, so the notification
        // seen after the get comes from the slot that became free.
        FakeLoop out(q, &tovu_message_queue_event_loop_contract, TovuEventLoopEventOut);
        ASSERT_EQ(tovu_message_queue_get(q, &v, 0), TovuStatusOk);
        EXPECT_TRUE(out.notified());
        out.unsubscribe();
        tovu_message_queue_free(q);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(KernelObjects, TimerRunsInTheTimerThreadAndFreeFlushes) {
    CoreResult r = run_firmware([] {
        static int fired = 0;
        static const char* thread = nullptr;
        TovuTimer* once = tovu_timer_alloc(
            [](void*) {
                ++fired;
                thread = pcTaskGetName(nullptr);
            },
            TovuTimerTypeOnce, nullptr);
        EXPECT_EQ(tovu_timer_start(once, 5), TovuStatusOk);
        tovu_delay_tick(10);
        EXPECT_EQ(fired, 1);
        EXPECT_STREQ(thread, "TimersSrv");
        static int periodic_count = 0;
        TovuTimer* periodic =
            tovu_timer_alloc([](void*) { ++periodic_count; }, TovuTimerTypePeriodic, nullptr);
        tovu_timer_start(periodic, 3);
        tovu_delay_tick(10);
        // A period of 3 ticks fires at 3, 6 and 9 within the 10 ticks waited.
        EXPECT_EQ(periodic_count, 3);
        tovu_timer_free(periodic); // returns once the timer thread has deleted it
        // Taken after the free has returned. A callback still on its way would raise the count
        // during the next 10 ticks.
        int after = periodic_count;
        tovu_delay_tick(10);
        EXPECT_EQ(periodic_count, after);
        tovu_timer_free(once);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(KernelObjects, DelaysAndTicks) {
    CoreResult r = run_firmware([] {
        uint32_t t0 = tovu_get_tick();
        tovu_delay_ms(0);
        EXPECT_EQ(tovu_get_tick(), t0);
        t0 = tovu_get_tick();
        tovu_delay_ms(1);
        // The tick in progress may be nearly over, so one extra tick is added: 1 ms becomes 1 + 1
        // = 2 ticks.
        EXPECT_EQ(tovu_get_tick() - t0, 2u) << "at least one full millisecond";
        EXPECT_EQ(tovu_kernel_get_tick_frequency(), 1000u);
        // The conversion holds for every u32 value: no 32-bit intermediate wraps.
        for (uint32_t ms : {0u, 250u, 4294967u, 4294968u, 5000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
            // At 1000 ticks per second, milliseconds and ticks are equal. The middle values
            // straddle the point where ms * 1000 leaves 32 bits: 4294967 * 1000 still fits, while
            // 4294968 * 1000 would wrap to 704 and give 0 ticks.
            EXPECT_EQ(tovu_ms_to_ticks(ms), ms);
        }
        // A thread that sleeps 5,000,000 ms is still asleep once the 705,033 ticks that a
        // wrapped conversion would give have passed (waiting for its whole sleep would take
        // long even in virtual time).
        static volatile bool woke;
        woke = false;
        TovuThread* sleeper = tovu_thread_alloc_ex(
            "Sleeper", 2048,
            [](void*) -> int32_t {
                tovu_delay_ms(5000000);
                woke = true;
                return 0;
            },
            nullptr);
        tovu_thread_set_priority(sleeper, TovuThreadPriorityHigh);
        tovu_thread_start(sleeper);
        // Just past the wrapped sleep: 5,000,000 * 1000 modulo 2^32 is 705,032,704, which is
        // 705,032 ticks, plus the extra one.
        tovu_delay_tick(705100);
        EXPECT_FALSE(woke) << "woke after the wrapped number of ticks";
        EXPECT_STREQ(tovu_thread_get_name(sleeper), "Sleeper");
        EXPECT_TRUE(tovu_kernel_is_running());
        EXPECT_FALSE(tovu_kernel_is_irq_or_masked());
        // Masked interrupts count the same as being in a handler, though this is still thread
        // code.
        TOVU_CRITICAL_ENTER();
        EXPECT_TRUE(tovu_kernel_is_irq_or_masked());
        TOVU_CRITICAL_EXIT();
        EXPECT_FALSE(tovu_kernel_is_irq_or_masked());
    });
    EXPECT_CORE_PASSED(r);

    dolv::test::FirmwareOptions no_kernel;
    // The second run keeps the scheduler stopped, so the code below sees the answers and the delay
    // used before the kernel starts.
    no_kernel.start_kernel = false;
    CoreResult before = run_firmware(
        [] {
            EXPECT_FALSE(tovu_kernel_is_running());
            EXPECT_FALSE(tovu_kernel_is_irq_or_masked()) << "false before the scheduler starts";
            // Trace has to be enabled before the DWT unit can be used, and the cycle counter then
            // has its own enable bit. Without both, CYCCNT would not advance and the measured time
            // would be 0.
            CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk;
            DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
            uint32_t c0 = DWT->CYCCNT;
            tovu_delay_ms(5); // spins: 5000 us at 4 MHz
            uint32_t spent = DWT->CYCCNT - c0;
            // 5000 us at 4 cycles each is 20,000 cycles. The delay may not be shorter, and the
            // upper bound allows 200 cycles for the call and the loop.
            EXPECT_GE(spent, 20000u);
            EXPECT_LT(spent, 20200u);
            // Critical sections nest before the kernel runs, too (whichever mask they use:
            // once kernel objects exist the kernel keeps its mask raised until it starts).
            auto masked = [] { return __get_PRIMASK() != 0u || __get_BASEPRI() != 0u; };
            // The masks may already be raised at this point, so the test compares with their saved
            // values instead of expecting 0 after the exit.
            uint32_t primask = __get_PRIMASK(), basepri = __get_BASEPRI();
            TOVU_CRITICAL_ENTER();
            EXPECT_TRUE(masked());
            {
                __TovuCriticalInfo inner = __tovu_critical_enter();
                __tovu_critical_exit(inner);
                EXPECT_TRUE(masked()) << "the inner exit keeps the outer section";
            }
            TOVU_CRITICAL_EXIT();
            EXPECT_EQ(__get_PRIMASK(), primask);
            EXPECT_EQ(__get_BASEPRI(), basepri);
        },
        no_kernel);
    EXPECT_CORE_PASSED(before);
}

TEST(KernelObjects, ContractViolationsHalt) {
    // Each case names a misuse, performs it and gives the text its halt must report. The body is
    // expected not to get past the faulty call.
    static const dolv::test::HaltCase cases[] = {
        {"semaphore initial above maximum", [] { tovu_semaphore_alloc(3, 4); },
         "tovu_check failed"},
        {"semaphore of maximum 0", [] { tovu_semaphore_alloc(0, 0); }, "tovu_check failed"},
        {"event flag bit 24", [] { tovu_event_flag_set(tovu_event_flag_alloc(), 1u << 24); },
         "tovu_check failed"},
        {"queue of no messages", [] { tovu_message_queue_alloc(0, 4); }, "tovu_check failed"},
        // Sizes whose storage wraps the device's 32 bits (65536 x 65537 is 64 KiB there).
        {"queue storage beyond 32 bits", [] { tovu_message_queue_alloc(0x10000, 0x10001); },
         "tovu_check failed"},
        {"stream buffer whose spare byte wraps", [] { tovu_stream_buffer_alloc(SIZE_MAX, 1); },
         "tovu_check failed"},
        {"stream buffer beyond 32 bits", [] { tovu_stream_buffer_alloc(0xFFFFFFF0u, 1); },
         "tovu_check failed"},
        {"unknown mutex type", [] { tovu_mutex_alloc((TovuMutexType)7); }, "Fatal Error"},
        {"freeing a subscribed queue",
         [] {
             TovuMessageQueue* q = tovu_message_queue_alloc(1, 1);
             // The subscription is still in place when the queue is freed, and that alone causes
             // the halt: the other tests unsubscribe first and free without trouble.
             static FakeLoop loop(q, &tovu_message_queue_event_loop_contract, TovuEventLoopEventIn);
             tovu_message_queue_free(q);
         },
         "tovu_check failed"},
        {"waiting for flags in an interrupt",
         [] {
             static TovuEventFlag* e = tovu_event_flag_alloc();
             // Even a timeout of 0 is refused here, unlike a semaphore acquire or a queue get,
             // which work in a handler when they do not wait.
             in_interrupt([] { tovu_event_flag_wait(e, 1, TovuFlagWaitAny, 0); });
         },
         "tovu_check failed"},
        {"delay in a critical section",
         [] {
             TOVU_CRITICAL_ENTER();
             // Blocking needs the scheduler to switch threads, which it cannot do while the
             // section masks interrupts, so even a delay of one tick halts.
             tovu_delay_tick(1);
             TOVU_CRITICAL_EXIT();
         },
         "tovu_check failed"},
        {"timer period of 0xFFFFFFFF",
         [] {
             tovu_timer_start(tovu_timer_alloc([](void*) {}, TovuTimerTypeOnce, nullptr),
                              0xFFFFFFFF);
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(cases);
}
