// Deferred calls on a loop of the emulated core, in virtual time.

#include "firmware_test.h"

#include "run_later.h"

#include "tovu/core/event_loop.h"
#include "tovu/core/kernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// Context of one deferred call. The callback works through a pointer to it, so it has to outlive
// the loop's run; the test keeps all three in its own frame.
struct Call {
    TovuEventLoop* loop;
    RunLater* self;
    std::vector<std::string>* log;
    const char* name;
    bool cancel_in_callback;
    bool stop_loop;
};

// Logs the name with the tick at which it ran, so that one comparison of the log covers order,
// delay and a call that fires twice.
void called(void* context) {
    Call* call = static_cast<Call*>(context);
    call->log->push_back(std::string(call->name) + "@" + std::to_string(tovu_get_tick()));
    if (call->cancel_in_callback) {
        // What a scene change made by the callback does: the scene's exit cancels
        run_later_cancel(call->self);
        // The handle is spent once cancelled; the null also lets the test body see that this
        // branch ran.
        call->self = nullptr;
    }
    if (call->stop_loop) {
        tovu_event_loop_stop(call->loop);
    }
}

} // namespace

TEST(RunLater, FiresOnceAfterItsDelayAndIsCancelledExactlyOnceWhateverItsState) {
    CoreResult r = run_firmware([] {
        TovuEventLoop* loop = tovu_event_loop_alloc();
        std::vector<std::string> log;
        uint32_t t0 = tovu_get_tick();
        Call inside{loop, nullptr, &log, "inside", true, false};
        Call before{loop, nullptr, &log, "before", false, false};
        // The last call due is the one that stops the loop. At 200 it leaves room for the call due
        // at 100 to show up in the log, had its cancel not worked.
        Call after{loop, nullptr, &log, "after", false, true};
        // The handle is stored before the loop runs, because the callback reads it from the
        // context.
        inside.self = run_later(loop, called, &inside, 50);
        before.self = run_later(loop, called, &before, 100);
        after.self = run_later(loop, called, &after, 200);
        run_later_cancel(before.self); // never fires
        tovu_event_loop_run(loop);
        run_later_cancel(after.self); // fired already: only freed
        EXPECT_EQ(inside.self, nullptr);
        EXPECT_EQ(log, (std::vector<std::string>{"inside@" + std::to_string(t0 + 50),
                                                 "after@" + std::to_string(t0 + 200)}));
        tovu_event_loop_free(loop);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(RunLater, NullArgumentsHalt) {
    // The second case passes a real loop, so its halt cannot come from a null one.
    static const dolv::test::HaltCase kHalts[] = {
        {"null loop", [] { run_later(nullptr, [](void*) {}, nullptr, 1); }, "tovu_check failed"},
        {"null callback", [] { run_later(tovu_event_loop_alloc(), nullptr, nullptr, 1); },
         "tovu_check failed"},
        {"cancel of null", [] { run_later_cancel(nullptr); }, "tovu_check failed"},
    };
    dolv::test::expect_halts(kHalts);
}
