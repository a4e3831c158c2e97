// Running a scenario on a fresh emulated core, for unit tests.
//
// Each scenario runs in a child process of the test, as the reset path of a new core (virtual
// time unless asked otherwise), so that every test starts from a fresh board and a halt, a reset
// or a fault ends only the child. GoogleTest assertions work inside the scenario (in any
// context): the child reports them on its output and ends with exit code 1.
#pragma once

#include "dolv/cpu.h"

#include <functional>
#include <string>

namespace dolv::test {

struct CoreOptions {
    cpu::TimeMode mode = cpu::TimeMode::Virtual;
    uint32_t reset_core_clock_hz = 4'000'000;
    int timeout_seconds = 60; // host time after which the child is killed
    // Host code the child runs before the core starts, as the simulator starts its models'
    // threads before cpu::run()
    std::function<void()> before_run;
};

struct CoreResult {
    int exit_code = -1; // the child's exit code, or -1 when it was killed or timed out
    bool timed_out = false;
    std::string output; // everything the child wrote to its standard output and error
};

// Runs `scenario` on a fresh core in a child process and waits for it to end.
CoreResult run_on_core(std::function<void()> scenario, const CoreOptions& options = {});

// A new empty folder under /tmp (a fresh board's state folder, say), removed with its contents
// when the test process that made it ends.
std::string temporary_dir(const std::string& prefix = "dolv_test");

// Ends the scenario: exit code 0 when no assertion failed in the child, 1 otherwise.
[[noreturn]] void finish();

} // namespace dolv::test

// Expects a scenario to have ended through finish() without a failed assertion; prints the
// child's output otherwise.
#define EXPECT_CORE_PASSED(result)                                                                 \
    EXPECT_TRUE((result).exit_code == 0 && !(result).timed_out)                                    \
        << "exit code " << (result).exit_code << ((result).timed_out ? " (timed out)" : "")        \
        << ", output:\n"                                                                           \
        << (result).output
