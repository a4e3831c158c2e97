// The supervisor's key callback: which keys each warning swallows, and how OK presses become
// requests (once per press, never while one waits or runs, never blocking the GUI thread).
#include "supervisor_i.h"

#include "firmware_test.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>

namespace {

// Checks the key callback on its own, with a real queue but no displays, labels or service thread.
// A bare GUI state takes its key lock and OK action from the real warnings table, key events are
// passed straight to the callback, and the tests look at its result, the queue and the running
// flag. Since no service empties the queue, each test has to take out entries or reset the flag
// itself. The checks run inside `run_firmware`, and the outer test then expects exit code 0.
SupervisorGui showing(SupervisorWarningType type, TovuMessageQueue* queue) {
    SupervisorGui gui = {};
    gui.queue = queue;
    if (type < SupervisorWarningTypeMax) {
        gui.input_locked = supervisor_warnings[type].input_locked;
        gui.ok_callback = supervisor_warnings[type].ok_callback;
    }
    return gui;
}

// Returns the callback's answer: true means that the key was swallowed.
bool key(SupervisorGui& gui, InputKey key, InputType type, uint32_t press = 1) {
    InputEvent event = {key, type, 0, press};
    return supervisor_input_callback(&event, &gui);
}

} // namespace

TEST(SupervisorInput, EachWarningLocksTheKeysItShouldAndOnlyTheCardOnesTakeOk) {
    dolv::test::CoreResult r = dolv::test::run_firmware([] {
        // `locked` is the expected answer for the four other keys; `ok_action` tells whether an OK
        // press must leave an entry in the queue.
        struct Case {
            SupervisorWarningType type;
            bool locked;
            bool ok_action;
        };
        static const Case kCases[] = {
            {SupervisorWarningTypeBatteryNotReady, true, false},
            {SupervisorWarningTypeBatteryCritical, false, false},
            {SupervisorWarningTypeStorageNoPartitions, true, true},
            {SupervisorWarningTypeStorageNoBackup, true, true},
            {SupervisorWarningTypeStorageNoExternal, true, true},
            {SupervisorWarningTypeBatteryLow, false, false},
            {SupervisorWarningTypeIntercomError, true, false},
            {SupervisorWarningTypeMax, false, false}, // nothing shown
        };
        TovuMessageQueue* queue = tovu_message_queue_alloc(SUPERVISOR_QUEUE_SIZE,
                                                           sizeof(SupervisorEvent));
        for (const Case& c : kCases) {
            SCOPED_TRACE(int(c.type));
            // A new state for each row, so that `action_running` from the row before cannot
            // suppress this row's OK press.
            SupervisorGui gui = showing(c.type, queue);
            for (InputKey k : {InputKeyBack, InputKeyStart, InputKeyUp, InputKeyDown}) {
                EXPECT_EQ(key(gui, k, InputTypePress), c.locked);
                EXPECT_EQ(key(gui, k, InputTypeShort), c.locked);
            }
            // OK is swallowed for either reason: BatteryNotReady locks it without an action, and
            // only the card rows also queue a request.
            EXPECT_EQ(key(gui, InputKeyOk, InputTypePress), c.locked || c.ok_action);
            EXPECT_EQ(tovu_message_queue_get_count(queue), c.ok_action ? 1u : 0u);
            SupervisorEvent event = {};
            if (c.ok_action) {
                // Also empties the shared queue, which the count of the next row relies on.
                ASSERT_EQ(tovu_message_queue_get(queue, &event, 0), TovuStatusOk);
                EXPECT_EQ(event.type, SupervisorEventTypeOKPressed);
                EXPECT_EQ(event.message, nullptr);
            }
        }
        tovu_message_queue_free(queue);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(SupervisorInput, TwentyOkPressesMakeOneRequestAndAFullQueueNeverBlocks) {
    dolv::test::CoreResult r = dolv::test::run_firmware([] {
        TovuMessageQueue* queue = tovu_message_queue_alloc(SUPERVISOR_QUEUE_SIZE,
                                                           sizeof(SupervisorEvent));
        // Any card warning would do here: the test needs one that has an OK action.
        SupervisorGui gui = showing(SupervisorWarningTypeStorageNoExternal, queue);
        // 20 presses of five events make 100 calls; the first Press sets the flag, and the later
        // ones are swallowed without another entry.
        for (uint32_t press = 1; press <= 20; ++press) {
            // Every event of the press is swallowed; only its Press asks
            for (InputType type : {InputTypePress, InputTypeShort, InputTypeLong, InputTypeRepeat,
                                   InputTypeRelease}) {
                EXPECT_TRUE(key(gui, InputKeyOk, type, press));
            }
        }
        EXPECT_EQ(tovu_message_queue_get_count(queue), 1u);
        EXPECT_TRUE(gui.action_running);

        // The service found no action any more (the warning changed): the next press asks again
        gui.action_running = false;
        SupervisorEvent filler = {SupervisorEventTypeBatteryLowStart, nullptr};
        // One request is still queued, so seven fillers bring the queue to its 8 entries.
        while (tovu_message_queue_get_space(queue) > 0) {
            ASSERT_EQ(tovu_message_queue_put(queue, &filler, 0), TovuStatusOk);
        }
        // A full queue drops the press at once: the GUI thread never waits for the supervisor
        uint32_t before = tovu_get_tick();
        EXPECT_TRUE(key(gui, InputKeyOk, InputTypePress, 21));
        EXPECT_EQ(tovu_get_tick(), before);
        // The dropped press must not set the flag, or later presses would be ignored with no
        // request waiting.
        EXPECT_FALSE(gui.action_running);
        tovu_message_queue_free(queue);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}
