// The two-sided pipe on the emulated core in virtual time: blocking transfers against slow
// readers, a broken pipe seen from the other side, frees from two threads in both orders, the
// event-loop callbacks, limited sends, standard input and output, copying up to a terminator,
// and the halts of misuse.

#include "firmware_test.h"

#include "pipe.h"

#include "tovu/core/kernel.h"
#include "tovu/core/memmgr.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/semaphore.h"
#include "tovu/core/thread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// A thread running `body`; joined and freed by join().
struct Worker {
    std::function<void()> body;
    TovuThread* thread = nullptr;

    explicit Worker(std::function<void()> b, const char* name = "Worker") : body(std::move(b)) {
        thread = tovu_thread_alloc_ex(
            name, 4096,
            [](void* context) -> int32_t {
                static_cast<Worker*>(context)->body();
                return 0;
            },
            this);
        tovu_thread_start(thread);
    }
    void join() {
        tovu_thread_join(thread);
        tovu_thread_free(thread);
    }
};

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = uint8_t(i * 7 + i / 251);
    }
    return v;
}

// Everything `side` receives until the pipe breaks.
std::string drain(PipeSide* side) {
    std::string out;
    char c;
    while (pipe_receive(side, &c, 1) == 1) {
        out.push_back(c);
    }
    return out;
}

void send_text(PipeSide* side, const std::string& text) {
    EXPECT_EQ(pipe_send(side, text.data(), text.size()), text.size());
}

} // namespace

TEST(Pipe, BlockingTransfersAndTheBrokenPipe) {
    CoreResult r = run_firmware([] {
        // 3000 bytes through 1024 bytes of room to a reader taking 7 bytes a tick: the send
        // returns only when everything has moved, whole and in order.
        PipeSideBundle p = pipe_alloc(1024, 1);
        const std::vector<uint8_t> sent = pattern(3000);
        std::vector<uint8_t> got;
        uint32_t send_done = 0, read_done = 0;
        Worker reader([&] {
            uint8_t piece[7];
            while (got.size() < sent.size()) {
                size_t n = pipe_receive(p.bobs_side, piece, std::min<size_t>(7, sent.size() - got.size()));
                got.insert(got.end(), piece, piece + n);
                tovu_delay_tick(1);
            }
            read_done = tovu_get_tick();
        });
        uint32_t t0 = tovu_get_tick();
        EXPECT_EQ(pipe_send(p.alices_side, sent.data(), sent.size()), sent.size());
        send_done = tovu_get_tick();
        reader.join();
        EXPECT_EQ(got, sent);
        // The sender waited for the reader to take all but the last buffer-full
        EXPECT_GE(send_done - t0, (3000u - 1024u) / 7u);
        EXPECT_LE(send_done, read_done);

        // Bob freed: Alice still gets what was buffered, after one more 100 ms slice, then 0
        send_text(p.bobs_side, "abc");
        pipe_free(p.bobs_side);
        EXPECT_EQ(pipe_state(p.alices_side), PipeStateBroken);
        char buffer[10] = {};
        t0 = tovu_get_tick();
        EXPECT_EQ(pipe_receive(p.alices_side, buffer, 10), 3u);
        EXPECT_EQ(tovu_get_tick() - t0, 100u);
        EXPECT_EQ(std::string(buffer, 3), "abc");
        t0 = tovu_get_tick();
        EXPECT_EQ(pipe_receive(p.alices_side, buffer, 10), 0u);
        EXPECT_EQ(tovu_get_tick() - t0, 100u);
        // A send on a broken pipe moves what fits and stops
        const std::vector<uint8_t> big = pattern(2000);
        EXPECT_EQ(pipe_send(p.alices_side, big.data(), big.size()), 1024u);
        pipe_free(p.alices_side);

        // Uneven capacities: what each side receives
        p = pipe_alloc_ex(16, 1, 64, 1);
        EXPECT_EQ(pipe_spaces_available(p.alices_side), 64u); // Alice sends into Bob's 64
        EXPECT_EQ(pipe_spaces_available(p.bobs_side), 16u);
        send_text(p.alices_side, "hello");
        EXPECT_EQ(pipe_bytes_available(p.bobs_side), 5u);
        EXPECT_EQ(pipe_state(p.bobs_side), PipeStateOpen);
        pipe_free(p.alices_side);
        pipe_free(p.bobs_side);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Pipe, FreesFromTwoThreadsInBothOrders) {
    CoreResult r = run_firmware([] {
        size_t free_before = memmgr_get_free_heap();
        // The worker frees the sides it is handed (null ends it); each round one side is freed
        // by each thread, the first free alternating between them.
        struct Job {
            PipeSide* side;
            bool after_main;
        };
        TovuMessageQueue* jobs = tovu_message_queue_alloc(1, sizeof(Job));
        TovuSemaphore* done = tovu_semaphore_alloc(1, 0);
        Worker worker([&] {
            Job job;
            while (tovu_message_queue_get(jobs, &job, TovuWaitForever) == TovuStatusOk &&
                   job.side != nullptr) {
                if (job.after_main) {
                    tovu_delay_tick(1); // the main thread frees its side meanwhile
                }
                pipe_free(job.side);
                tovu_semaphore_release(done);
            }
        });
        for (int i = 0; i < 10'000; ++i) {
            PipeSideBundle p = pipe_alloc(64, 1);
            bool worker_first = i % 2 == 0;
            PipeSide* mine = i % 4 < 2 ? p.alices_side : p.bobs_side;
            PipeSide* theirs = mine == p.alices_side ? p.bobs_side : p.alices_side;
            Job job = {theirs, !worker_first};
            tovu_message_queue_put(jobs, &job, TovuWaitForever);
            if (worker_first) {
                // the worker runs its free before this thread goes on
                while (tovu_semaphore_acquire(done, 0) != TovuStatusOk) {
                    tovu_delay_tick(1);
                }
                EXPECT_EQ(pipe_state(mine), PipeStateBroken);
                pipe_free(mine);
            } else {
                pipe_free(mine);
                tovu_semaphore_acquire(done, TovuWaitForever);
            }
        }
        Job end = {nullptr, false};
        tovu_message_queue_put(jobs, &end, TovuWaitForever);
        worker.join();
        tovu_semaphore_free(done);
        tovu_message_queue_free(jobs);
        EXPECT_EQ(memmgr_get_free_heap(), free_before) << "a free left memory behind";
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Pipe, EventLoopCallbacksAndLimitedSends) {
    CoreResult r = run_firmware([] {
        PipeSideBundle p = pipe_alloc(32, 1);
        TovuEventLoop* loop = tovu_event_loop_alloc();
        pipe_attach_to_event_loop(p.alices_side, loop);
        std::vector<std::string> seen;
        pipe_set_callback_context(p.alices_side, &seen);
        pipe_set_data_arrived_callback(
            p.alices_side,
            [](PipeSide* side, void* context) {
                char buffer[64];
                size_t n = pipe_receive_timeout(side, buffer, sizeof buffer, 0);
                static_cast<std::vector<std::string>*>(context)->push_back("data " +
                                                                           std::string(buffer, n));
            },
            0);
        pipe_set_space_freed_callback(
            p.alices_side,
            [](PipeSide* side, void* context) {
                static_cast<std::vector<std::string>*>(context)->push_back(
                    "space " + std::to_string(pipe_spaces_available(side)));
            },
            TovuEventLoopEventFlagEdge);
        pipe_set_broken_callback(
            p.alices_side,
            [](PipeSide* side, void* context) {
                static_cast<std::vector<std::string>*>(context)->push_back("broken");
                tovu_event_loop_stop(side->event_loop);
            },
            TovuEventLoopEventFlagEdge);

        // A limited send takes what fits now and never blocks
        const std::vector<uint8_t> big = pattern(50);
        uint32_t t0 = tovu_get_tick();
        EXPECT_EQ(pipe_send_timeout(p.alices_side, big.data(), big.size(), 0), 32u);
        EXPECT_EQ(pipe_send_timeout(p.alices_side, big.data(), big.size(), 0), 0u);
        EXPECT_EQ(pipe_send_timeout(p.alices_side, big.data(), big.size(), 30), 0u);
        EXPECT_EQ(tovu_get_tick() - t0, 30u);

        Worker bob([&] {
            uint8_t buffer[32];
            tovu_delay_tick(10);
            EXPECT_EQ(pipe_receive(p.bobs_side, buffer, 10), 10u); // room freed: 10
            tovu_delay_tick(10);
            send_text(p.bobs_side, "hi");
            tovu_delay_tick(10);
            pipe_free(p.bobs_side);
        });
        tovu_event_loop_run(loop);
        bob.join();
        EXPECT_EQ(seen, (std::vector<std::string>{"space 10", "data hi", "broken"}));

        // Misused flags halt; a null callback ends the subscription
        pipe_set_data_arrived_callback(p.alices_side, nullptr, 0);
        pipe_detach_from_event_loop(p.alices_side);
        pipe_free(p.alices_side);
        tovu_event_loop_free(loop);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Pipe, StandardInputAndOutput) {
    CoreResult r = run_firmware([] {
        PipeSideBundle p = pipe_alloc(256, 1);
        Worker command([&] {
            pipe_install_as_stdio(p.bobs_side);
            const char text[] = "value 42\r\n";
            tovu_thread_stdout_write(text, sizeof text - 1);
            tovu_thread_stdout_flush();
            char line[8] = {};
            EXPECT_EQ(tovu_thread_stdin_read(line, 3, TovuWaitForever), 3u);
            EXPECT_EQ(std::string(line, 3), "xyz");
            // A wait limit on standard input is kept
            uint32_t t0 = tovu_get_tick();
            EXPECT_EQ(tovu_thread_stdin_read(line, 3, 50), 0u);
            EXPECT_EQ(tovu_get_tick() - t0, 50u);
            pipe_free(p.bobs_side);
        });
        send_text(p.alices_side, "xyz");
        EXPECT_EQ(drain(p.alices_side), "value 42\r\n");
        command.join();
        pipe_free(p.alices_side);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Pipe, CopyUntilATerminator) {
    struct Case {
        const char* input;
        const char* terminator;
        bool found;
        const char* copied;
        const char* left; // what stays unread
    };
    static const Case kCases[] = {
        {"ab\r\r\ncd", "\r\n", true, "ab\r", "cd"},
        {"aaab", "aab", true, "a", ""},
        {"xaabaabaabq", "aabaabq", true, "xaab", ""}, // a fall-back inside a longer match
        {"ababac!", "abac", true, "ab", "!"},
        {"line\r\n917>: rest", "\r\n917>: ", true, "line", "rest"},
        {"no end", "\r\n", false, "no end", ""},
        {"\r\n", "\r\n", true, "", ""},
    };
    CoreResult r = run_firmware([] {
        for (const Case& c : kCases) {
            PipeSideBundle in = pipe_alloc(64, 1);
            PipeSideBundle out = pipe_alloc(64, 1);
            send_text(in.alices_side, c.input);
            pipe_free(in.alices_side); // ends the copy when no terminator comes
            bool found = pipe_copy_until(in.bobs_side, out.alices_side, c.terminator);
            EXPECT_EQ(found, c.found) << c.input;
            pipe_free(out.alices_side);
            EXPECT_EQ(drain(out.bobs_side), c.copied) << c.input;
            EXPECT_EQ(drain(in.bobs_side), c.left) << c.input;
            pipe_free(in.bobs_side);
            pipe_free(out.bobs_side);
        }
        // Without a destination nothing is sent, the terminator still ends the copy
        PipeSideBundle in = pipe_alloc(64, 1);
        send_text(in.alices_side, "skip me\r\nkeep");
        EXPECT_TRUE(pipe_copy_until(in.bobs_side, nullptr, "\r\n"));
        char keep[4];
        EXPECT_EQ(pipe_receive(in.bobs_side, keep, 4), 4u);
        pipe_free(in.alices_side);
        pipe_free(in.bobs_side);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Pipe, ContractViolationsHalt) {
    static const dolv::test::HaltCase kCases[] = {
        {"free while attached",
         [] {
             PipeSideBundle p = pipe_alloc(16, 1);
             pipe_attach_to_event_loop(p.alices_side, tovu_event_loop_alloc());
             pipe_free(p.alices_side);
         },
         "tovu_check failed"},
        {"attach twice",
         [] {
             PipeSideBundle p = pipe_alloc(16, 1);
             TovuEventLoop* loop = tovu_event_loop_alloc();
             pipe_attach_to_event_loop(p.alices_side, loop);
             pipe_attach_to_event_loop(p.alices_side, loop);
         },
         "tovu_check failed"},
        {"a callback flag with a direction bit",
         [] {
             PipeSideBundle p = pipe_alloc(16, 1);
             pipe_attach_to_event_loop(p.alices_side, tovu_event_loop_alloc());
             pipe_set_data_arrived_callback(
                 p.alices_side, [](PipeSide*, void*) {}, TovuEventLoopEventOut);
         },
         "tovu_check failed"},
        {"a callback of a detached side",
         [] {
             PipeSideBundle p = pipe_alloc(16, 1);
             pipe_set_broken_callback(p.alices_side, [](PipeSide*, void*) {}, 0);
         },
         "tovu_check failed"},
        {"a null side", [] { pipe_state(nullptr); }, "tovu_check failed"},
    };
    dolv::test::expect_halts(kCases);
}
