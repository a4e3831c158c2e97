// Threads: application ids, life cycle with the reaper, joins, return codes, thread flags,
// buffered standard output and redirected input, and the halts of misuse.

#include "firmware_test.h"

#include "tovu/core/kernel.h"
#include "tovu/core/thread.h"
#include "tovu/core/timer.h"

#include <FreeRTOS.h>
#include <task.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;

extern "C" {
int dolv_fw_printf(const char* format, ...);
int dolv_fw_puts(const char* text);
int dolv_fw_fgetc(FILE* stream);
int dolv_fw_fflush(FILE* stream);
}

namespace {

std::vector<std::string> writes;
void capture(const char* data, size_t size, void*) {
    writes.emplace_back(data, size);
}

} // namespace

TEST(Thread, ApplicationIds) {
    CoreResult r = run_firmware([] {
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
            [](void*) { from_timer = tovu_thread_alloc_ex("FromTimer", 2048, report, nullptr); },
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
    });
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
