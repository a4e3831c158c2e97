// Running firmware code in unit tests: a fresh emulated core in a child process, booted through
// the chip's start-up (vector table, SystemInit), with the log written to the child's output,
// and the scenario run either in the reset path or in a kernel task once the scheduler runs.
#pragma once

#include "dolv/core_test.h"

#include <functional>
#include <string>

namespace dolv::test {

struct FirmwareOptions {
    CoreOptions core;
    bool start_kernel = true;          // run the body in the thread "Test" of the running kernel
    unsigned task_priority = 16;       // priority of that thread
    unsigned task_stack = 8192;        // its nominal stack, in bytes
    bool start_reaper = true;          // an "Init" thread (priority 4) that reaps ended threads
    bool log_to_output = true;         // a log handler that writes to the child's output
    std::function<void()> before_boot; // runs before the start-up (attach models here)
};

// Runs `body` on a fresh board; the child ends when the body returns (or calls finish()).
CoreResult run_firmware(std::function<void()> body, const FirmwareOptions& options = {});

// A contract violation and the crash message it must halt with.
struct HaltCase {
    const char* name;
    void (*body)();
    const char* message;
};

// Runs each case's body on a fresh board and expects a halt with its message (a body that
// returns fails); reports the first case that does not and stops there.
void expect_halts(const HaltCase* cases, size_t count, const FirmwareOptions& options = {});
template <size_t N>
void expect_halts(const HaltCase (&cases)[N], const FirmwareOptions& options = {}) {
    expect_halts(cases, N, options);
}

// True when the output holds a crash report with this message (the "[CRASH]" marker, an origin
// and the message, then the register dump).
bool has_crash(const std::string& output, const std::string& message);

} // namespace dolv::test

#define EXPECT_CRASH(result, message)                                                              \
    do {                                                                                           \
        EXPECT_EQ((result).exit_code, ::dolv::cpu::kExitHalted) << (result).output;                \
        EXPECT_TRUE(::dolv::test::has_crash((result).output, message)) << (result).output;         \
    } while (0)
