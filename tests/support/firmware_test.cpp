/*
 * Boots the firmware in a child process and steers it to a test's body. run_firmware() leaves the
 * options and the body in two file-level pointers, because the reset handler takes no arguments,
 * and dolv_fw_main() picks them up once the start-up reaches it. The body then runs directly or in
 * a kernel thread, and finish() ends the child when it returns.
 */
#include "firmware_test.h"

#include "tovu/core/log.h"
#include "tovu/core/thread.h"
#include "tovu/core/tovu.h"

#include <FreeRTOS.h>
#include <task.h>

#include <unistd.h>

#include <gtest/gtest.h>

extern "C" void Reset_Handler(void);

namespace dolv::test {

namespace {

const FirmwareOptions* options_in_child = nullptr;
std::function<void()>* body_in_child = nullptr;

void write_output(const uint8_t* data, size_t size, void*) {
    while (size > 0) {
        // write() may take only part of the data, so the loop goes on with what is left; an error
        // drops the rest.
        ssize_t n = write(1, data, size);
        if (n <= 0) {
            return;
        }
        data += n;
        size -= size_t(n);
    }
}

int32_t test_thread(void*) {
    (*body_in_child)();
    finish();
}

int32_t reaper_thread(void*) {
    for (;;) {
        tovu_thread_scrub();
    }
}

} // namespace

CoreResult run_firmware(std::function<void()> body, const FirmwareOptions& options) {
    return run_on_core(
        [&] {
            options_in_child = &options;
            body_in_child = &body;
            if (options.before_boot) {
                options.before_boot();
            }
            Reset_Handler();
        },
        options.core);
}

void expect_halts(const HaltCase* cases, size_t count, const FirmwareOptions& options) {
    static const HaltCase* current;
    for (size_t i = 0; i < count; ++i) {
        // The body passed below captures nothing and finds its case through this static, so it
        // must be set before each boot.
        current = &cases[i];
        CoreResult r = run_firmware(
            [] {
                current->body();
                ADD_FAILURE() << "did not halt";
            },
            options);
        EXPECT_CRASH(r, cases[i].message);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "case: " << cases[i].name;
            return;
        }
    }
}

bool has_crash(const std::string& output, const std::string& message) {
    size_t at = output.find("[CRASH]");
    if (at == std::string::npos) {
        return false;
    }
    // Starts past the seven characters of "[CRASH]" so that the marker's own bracket is not taken
    // for the origin's end.
    size_t origin_end = output.find("] ", at + 7);
    if (origin_end == std::string::npos) {
        return false;
    }
    // The register dump must follow directly, so a mere prefix does not match: "bad" fails against
    // "bad size".
    return output.compare(origin_end + 2, message.size(), message) == 0 &&
           output.compare(origin_end + 2 + message.size(), 4, "\r\n\tr") == 0;
}

} // namespace dolv::test

// The start-up runs this in place of the firmware's main.
extern "C" int dolv_fw_main(void) {
    using namespace dolv::test;
    tovu_init();
    if (options_in_child->log_to_output) {
        tovu_log_add_handler(TovuLogHandler{write_output, nullptr});
    }
    if (!options_in_child->start_kernel) {
        (*body_in_child)();
        finish();
    }
    if (options_in_child->start_reaper) {
        TovuThread* init = tovu_thread_alloc_ex("Init", 4096, reaper_thread, nullptr);
        tovu_thread_set_priority(init, TovuThreadPriorityInit);
        tovu_thread_start(init);
    }
    TovuThread* test =
        tovu_thread_alloc_ex("Test", options_in_child->task_stack, test_thread, nullptr);
    tovu_thread_set_priority(test, (TovuThreadPriority)options_in_child->task_priority);
    tovu_thread_start(test);
    // The threads started above get to run only once the scheduler starts here.
    vTaskStartScheduler();
    return 0;
}
