// Threads: application ids, life cycle with the reaper, joins, return codes, thread flags,
// buffered standard output and redirected input, and the halts of misuse.

#include "firmware_test.h"

#include "tovu/core/kernel.h"
#include "tovu/core/semaphore.h"
#include "tovu/core/thread.h"
#include "tovu/core/timer.h"

#include <FreeRTOS.h>
#include <task.h>

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;

extern "C" {
void* dolv_fw_malloc(size_t size);
void dolv_fw_free(void* p);
int dolv_fw_printf(const char* format, ...);
int dolv_fw_puts(const char* text);
int dolv_fw_fgetc(FILE* stream);
int dolv_fw_fflush(FILE* stream);
}

namespace {

const char* irq_name = "unset";
const char* irq_appid = nullptr;
uint32_t irq_space = 1;

std::vector<std::string> writes;
void capture(const char* data, size_t size, void*) {
    writes.emplace_back(data, size);
}

} // namespace

TEST(Thread, ApplicationIds) {
    // Free stack is counted within the nominal stack: give the test thread one that the host's
    // code leaves room in also under the sanitizers.
    dolv::test::FirmwareOptions roomy;
    roomy.task_stack = 65536;
    CoreResult r = run_firmware(
        [] {
            // A thread reports its id once it runs (the id is read through its task).
            static std::string seen;
            static TovuThreadCallback report = [](void*) -> int32_t {
                seen = tovu_thread_get_appid(tovu_thread_get_current_id());
                return 0;
            };
            // Created by a thread whose id is "storage": inherits it.
            TovuThread* storage = tovu_thread_alloc_ex(
                "StorageLike", 2048,
                [](void*) -> int32_t {
                    TovuThread* child = tovu_thread_alloc_ex("Child", 2048, report, nullptr);
                    tovu_thread_start(child);
                    tovu_thread_join(child);
                    tovu_thread_free(child);
                    return 0;
                },
                nullptr);
            tovu_thread_set_appid(storage, "storage");
            tovu_thread_start(storage);
            tovu_thread_join(storage);
            tovu_thread_free(storage);
            EXPECT_EQ(seen, "storage");

            // Created by the kernel's timer task (not a thread object): "unknown".
            static TovuThread* from_timer = nullptr;
            TovuTimer* timer = tovu_timer_alloc(
                [](void*) {
                    from_timer = tovu_thread_alloc_ex("FromTimer", 2048, report, nullptr);
                },
                TovuTimerTypeOnce, nullptr);
            tovu_timer_start(timer, 1);
            tovu_delay_tick(3);
            ASSERT_NE(from_timer, nullptr);
            tovu_thread_start(from_timer);
            tovu_thread_join(from_timer);
            EXPECT_EQ(seen, "unknown");
            tovu_thread_free(from_timer);
            tovu_timer_free(timer);

            EXPECT_STREQ(tovu_thread_get_appid(xTaskGetIdleTaskHandle()), "system");
            EXPECT_STREQ(tovu_thread_get_appid(nullptr), "system");
            EXPECT_STREQ(tovu_thread_get_name(tovu_thread_get_current_id()), "Test");
            EXPECT_GT(tovu_thread_get_stack_space(tovu_thread_get_current_id()), 0u);
            EXPECT_EQ(tovu_thread_get_stack_space(nullptr), 0u);

            // Masked interrupts are no interrupt context: the thread still answers for itself.
            TovuThreadId self = tovu_thread_get_current_id();
            uint32_t space = tovu_thread_get_stack_space(self);
            for (bool primask : {true, false}) {
                const char* name;
                const char* appid;
                uint32_t masked_space;
                auto ask = [&] {
                    name = tovu_thread_get_name(self);
                    appid = tovu_thread_get_appid(self);
                    masked_space = tovu_thread_get_stack_space(self);
                };
                if (primask) {
                    __disable_irq();
                    ask();
                    __enable_irq();
                } else {
                    TOVU_CRITICAL_ENTER(); // the kernel's mask (BASEPRI)
                    ask();
                    TOVU_CRITICAL_EXIT();
                }
                EXPECT_STREQ(name, "Test") << primask;
                EXPECT_STREQ(appid, "driver") << primask;
                EXPECT_EQ(masked_space, space) << primask;
            }
            // In an interrupt there is no thread to speak of.
            NVIC_SetPriority(WWDG_IRQn, 10);
            NVIC_EnableIRQ(WWDG_IRQn);
            NVIC_SetPendingIRQ(WWDG_IRQn);
            __DSB();
            EXPECT_EQ(irq_name, nullptr);
            EXPECT_STREQ(irq_appid, "system");
            EXPECT_EQ(irq_space, 0u);
        },
        roomy);
    EXPECT_CORE_PASSED(r);
}

TEST(Thread, DriverIdBeforeTheScheduler) {
    FirmwareOptions early;
    early.start_kernel = false;
    CoreResult r = run_firmware(
        [] {
            // The id is the thread's field; its task does not exist yet, so read it once it runs.
            static TovuThread* t = tovu_thread_alloc_ex(
                "Early", 2048,
                [](void*) -> int32_t {
                    EXPECT_STREQ(tovu_thread_get_appid(tovu_thread_get_current_id()), "driver");
                    dolv::test::finish();
                },
                nullptr);
            tovu_thread_start(t);
            vTaskStartScheduler();
        },
        early);
    EXPECT_CORE_PASSED(r);
}

TEST(Thread, LifeCycleJoinAndReturnCode) {
    FirmwareOptions options;
    options.start_reaper = false; // this test plays "Init" itself
    CoreResult r = run_firmware(
        [] {
            static std::vector<int> states;
            TovuThread* t = tovu_thread_alloc_ex(
                "Worker", 2048, [](void*) -> int32_t { return 5; }, nullptr);
            tovu_thread_set_state_callback(
                t, [](TovuThread*, TovuThreadState s, void*) { states.push_back(int(s)); });
            tovu_thread_set_priority(t, TovuThreadPriorityHigh);
            EXPECT_EQ(tovu_thread_get_state(t), TovuThreadStateStopped);
            tovu_thread_start(t); // higher priority: runs to its end at once
            EXPECT_EQ(tovu_thread_get_state(t), TovuThreadStateStopping) << "ended, not reaped";

            // A join waits for the reaper; reap from a helper thread after a while.
            static uint32_t reaped_at = 0;
            TovuThread* reaper = tovu_thread_alloc_ex(
                "Reaper", 2048,
                [](void*) -> int32_t {
                    tovu_delay_tick(20);
                    reaped_at = tovu_get_tick();
                    tovu_thread_scrub();
                    return 0;
                },
                nullptr);
            tovu_thread_start(reaper);
            uint32_t t0 = tovu_get_tick();
            EXPECT_TRUE(tovu_thread_join(t));
            EXPECT_GE(tovu_get_tick() - t0, 20u);
            EXPECT_GE(tovu_get_tick(), reaped_at);
            EXPECT_EQ(tovu_thread_get_return_code(t), 5);
            std::vector<int> want = {TovuThreadStateStarting, TovuThreadStateRunning,
                                     TovuThreadStateStopping, TovuThreadStateStopped};
            EXPECT_EQ(states, want);

            tovu_thread_scrub(); // the reaper thread itself, which ended after reaping
            tovu_thread_join(reaper);
            tovu_thread_free(reaper);

            // A stopped thread can be started again.
            states.clear();
            tovu_thread_start(t);
            tovu_thread_scrub();
            tovu_thread_join(t);
            EXPECT_EQ(states.size(), 4u);
            tovu_thread_free(t);
        },
        options);
    EXPECT_CORE_PASSED(r);
}

// The Stopped state callback runs in "Init" and may still use the thread after it has woken
// someone: a join returns, and the thread may be freed, only once the callback has returned.
// A callback may also free its own thread (services do).
TEST(Thread, JoinWaitsForTheStoppedCallback) {
    CoreResult r = run_firmware([] {
        static TovuSemaphore* stopped = tovu_semaphore_alloc(1, 0);
        static bool callback_done;
        static int32_t code_in_callback;
        TovuThread* t = tovu_thread_alloc_ex(
            "Ending", 2048, [](void*) -> int32_t { return 5; }, nullptr);
        tovu_thread_set_state_callback(t, [](TovuThread* thread, TovuThreadState state, void*) {
            if (state != TovuThreadStateStopped) {
                return;
            }
            tovu_semaphore_release(stopped); // wakes the test thread, which outranks "Init"
            code_in_callback = tovu_thread_get_return_code(thread);
            callback_done = true;
        });
        tovu_thread_start(t);
        ASSERT_EQ(tovu_semaphore_acquire(stopped, 1000), TovuStatusOk);
        EXPECT_FALSE(callback_done) << "woken from inside the callback";
        tovu_thread_join(t);
        EXPECT_TRUE(callback_done) << "the join returned while the callback still ran";
        tovu_thread_free(t);
        EXPECT_EQ(code_in_callback, 5);

        // Freed by its own Stopped callback, in "Init".
        static bool freed;
        TovuThread* self_freeing = tovu_thread_alloc_ex(
            "SelfFreeing", 2048, [](void*) -> int32_t { return 0; }, nullptr);
        tovu_thread_set_state_callback(self_freeing,
                                       [](TovuThread* thread, TovuThreadState state, void*) {
                                           if (state == TovuThreadStateStopped) {
                                               tovu_thread_free(thread);
                                               freed = true;
                                           }
                                       });
        tovu_thread_start(self_freeing);
        for (int i = 0; i < 50 && !freed; ++i) {
            tovu_delay_tick(1);
        }
        EXPECT_TRUE(freed);
    });
    EXPECT_CORE_PASSED(r);
}

// A signal's sender calls the target's callback with its context while the target replaces
// them: the replacement waits for the running callback, so the sender never works on a context
// that its owner has already dropped (an event loop that stopped and was freed, say).
TEST(Thread, ReplacingTheSignalCallbackWaitsForARunningSignal) {
    CoreResult r = run_firmware([] {
        struct Context {
            uint32_t magic;
        };
        static TovuSemaphore* wake = tovu_semaphore_alloc(1, 0);
        static uint32_t seen_magic;
        TovuThread* target = tovu_thread_alloc_ex(
            "Target", 2048,
            [](void*) -> int32_t {
                auto* context = static_cast<Context*>(dolv_fw_malloc(sizeof(Context)));
                context->magic = 0x5160A1u;
                tovu_thread_set_signal_callback(
                    tovu_thread_get_current(),
                    [](uint32_t signal, void*, void* ctx) {
                        // Posts work to the target, which runs at once (it outranks the sender)
                        // and drops the callback and its context.
                        tovu_semaphore_release(wake);
                        seen_magic = static_cast<Context*>(ctx)->magic;
                        return signal == TovuSignalCustom;
                    },
                    context);
                tovu_semaphore_acquire(wake, TovuWaitForever);
                tovu_thread_set_signal_callback(tovu_thread_get_current(), nullptr, nullptr);
                dolv_fw_free(context); // the heap clears freed blocks
                return 0;
            },
            nullptr);
        tovu_thread_set_priority(target, TovuThreadPriorityHigh);
        tovu_thread_start(target); // runs until it waits
        EXPECT_TRUE(tovu_thread_signal(target, TovuSignalCustom, nullptr));
        EXPECT_EQ(seen_magic, 0x5160A1u) << "the context was dropped under the running callback";
        tovu_thread_join(target);
        EXPECT_FALSE(tovu_thread_signal(target, TovuSignalCustom, nullptr)) << "no callback";
        tovu_thread_free(target);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Thread, Flags) {
    CoreResult r = run_firmware([] {
        TovuThreadId self = tovu_thread_get_current_id();
        EXPECT_EQ(tovu_thread_flags_set(nullptr, 1), (uint32_t)TovuFlagErrorParameter);
        EXPECT_EQ(tovu_thread_flags_set(self, 0x80000000u), (uint32_t)TovuFlagErrorParameter);
        EXPECT_EQ(tovu_thread_flags_set(self, 0x1), 0x1u);
        EXPECT_EQ(tovu_thread_flags_set(self, 0x4), 0x5u) << "the value after the change";
        EXPECT_EQ(tovu_thread_flags_wait(0x4, TovuFlagWaitAny, 0), 0x5u);
        EXPECT_EQ(tovu_thread_flags_wait(0x6, TovuFlagWaitAll, 0), (uint32_t)TovuFlagErrorResource);
        uint32_t t0 = tovu_get_tick();
        EXPECT_EQ(tovu_thread_flags_wait(0x8, TovuFlagWaitAny, 7), (uint32_t)TovuFlagErrorTimeout);
        EXPECT_EQ(tovu_get_tick() - t0, 7u);

        // Flags set bit by bit by another thread complete a wait for all of them; the wait is
        // cut short by nothing else.
        static TovuThreadId waiter;
        waiter = self;
        TovuThread* setter = tovu_thread_alloc_ex(
            "Setter", 2048,
            [](void*) -> int32_t {
                tovu_delay_tick(3);
                tovu_thread_flags_set(waiter, 0x10);
                tovu_delay_tick(3);
                tovu_thread_flags_set(waiter, 0x20);
                return 0;
            },
            nullptr);
        tovu_thread_start(setter);
        t0 = tovu_get_tick();
        uint32_t got = tovu_thread_flags_wait(0x30, TovuFlagWaitAll, 100);
        EXPECT_EQ(got & 0x30u, 0x30u);
        EXPECT_EQ(tovu_get_tick() - t0, 6u);
        tovu_thread_join(setter);
        tovu_thread_free(setter);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Thread, StdoutIsBufferedByLine) {
    CoreResult r = run_firmware([] {
        writes.clear();
        tovu_thread_set_stdout_callback(capture, nullptr);
        tovu_thread_stdout_write("ab", 2);
        EXPECT_TRUE(writes.empty()) << "an unfinished line stays buffered";
        tovu_thread_stdout_write("c\n", 2);
        EXPECT_EQ(writes, (std::vector<std::string>{"ab", "c\n"}))
            << "the buffer first, then the line in one write";
        writes.clear();
        tovu_thread_stdout_write("done\n", 5);
        EXPECT_EQ(writes, std::vector<std::string>{"done\n"}) << "an empty buffer passes at once";
        writes.clear();
        tovu_thread_stdout_write("x\ny", 3);
        EXPECT_EQ(writes, std::vector<std::string>{"x\n"});
        tovu_thread_stdout_flush();
        EXPECT_EQ(writes, (std::vector<std::string>{"x\n", "y"}));

        writes.clear();
        EXPECT_EQ(dolv_fw_printf("%d-%s", 42, "x"), 4);
        EXPECT_TRUE(writes.empty());
        dolv_fw_fflush(stdout);
        EXPECT_EQ(writes, std::vector<std::string>{"42-x"});
        writes.clear();
        EXPECT_EQ(dolv_fw_puts(""), 1);
        EXPECT_EQ(writes, std::vector<std::string>{"\n"});

        EXPECT_EQ(dolv_fw_fgetc(stdin), -1) << "no input callback";
        tovu_thread_set_stdin_callback(
            [](char* buffer, size_t size, uint32_t, void*) -> size_t {
                buffer[0] = 'q';
                return size > 0 ? 1 : 0;
            },
            nullptr);
        EXPECT_EQ(dolv_fw_fgetc(stdin), 'q');
        EXPECT_EQ(dolv_fw_fgetc(stdout), -1) << "not the input stream";
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Thread, StdoutWithoutCallbackGoesToTheLog) {
    CoreResult r = run_firmware([] { dolv_fw_printf("straight to the console\n"); });
    EXPECT_CORE_PASSED(r);
    EXPECT_NE(r.output.find("straight to the console\n"), std::string::npos) << r.output;
}

TEST(Thread, MisuseHalts) {
    struct Case {
        const char* name;
        void (*body)();
        const char* message;
    };
    static const Case cases[] = {
        {"stack size not a multiple of 4",
         [] { tovu_thread_set_stack_size(tovu_thread_alloc(), 4098); }, "tovu_check failed"},
        {"stack size above 262140", [] { tovu_thread_set_stack_size(tovu_thread_alloc(), 262144); },
         "tovu_check failed"},
        {"priority above 31",
         [] { tovu_thread_set_priority(tovu_thread_alloc(), (TovuThreadPriority)32); },
         "tovu_check failed"},
        {"joining oneself", [] { tovu_thread_join(tovu_thread_get_current()); },
         "tovu_check failed"},
        {"a service that returns",
         [] {
             TovuThread* s = tovu_thread_alloc_service(
                 "Svc", 2048, [](void*) -> int32_t { return 0; }, nullptr);
             tovu_thread_start(s);
             tovu_delay_tick(1);
         },
         "Service threads MUST NOT return"},
        {"freeing a service",
         [] {
             tovu_thread_free(tovu_thread_alloc_service(
                 "Svc", 2048, [](void*) -> int32_t { return 0; }, nullptr));
         },
         "tovu_check failed"},
        {"freeing a running thread",
         [] {
             TovuThread* t = tovu_thread_alloc_ex(
                 "T", 2048,
                 [](void*) -> int32_t {
                     tovu_delay_tick(100);
                     return 0;
                 },
                 nullptr);
             tovu_thread_start(t);
             tovu_thread_free(t);
         },
         "tovu_check failed"},
        {"local storage index 1",
         [] { tovu_thread_local_storage_pointer_set(tovu_thread_get_current_id(), 1, nullptr); },
         "tovu_check failed"},
        {"resuming an ended thread",
         [] {
             TovuThread* t = tovu_thread_alloc_ex(
                 "T", 2048, [](void*) -> int32_t { return 0; }, nullptr);
             tovu_thread_set_priority(t, TovuThreadPriorityHigh);
             tovu_thread_start(t);
             vTaskResume((TaskHandle_t)tovu_thread_get_id(t));
         },
         "You are doing it wrong"},
    };
    for (const Case& c : cases) {
        static const Case* current;
        current = &c;
        FirmwareOptions options;
        options.start_reaper = std::string(c.name) != "resuming an ended thread";
        CoreResult r = run_firmware([] { current->body(); }, options);
        EXPECT_CRASH(r, c.message);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "case: " << c.name;
            break;
        }
    }
}

// Answers of the thread getters in interrupt context, for the test thread.
extern "C" void WWDG_IRQHandler(void) {
    TovuThreadId self = tovu_thread_get_current_id();
    irq_name = tovu_thread_get_name(self);
    irq_appid = tovu_thread_get_appid(self);
    irq_space = tovu_thread_get_stack_space(self);
}
