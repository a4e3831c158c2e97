// Small applications for the loader's tests (not part of the product): each reports how it was
// started and ends the way its test needs.
#pragma once

#include "tovu/core/thread.h"

#include <string>

struct LoaderTestAppReport {
    bool ran = false;
    std::string appid; // as the running thread reports it
    std::string name;  // the running thread's name
    bool had_context = false;
    std::string context;        // the argument string, when there was one
    void* signal_arg = nullptr; // argument of the last custom signal
};

extern LoaderTestAppReport loader_test_app_report;

// Set by the test: told with thread flag 1 once an application runs.
extern TovuThreadId loader_test_waiter;

// Runs an event loop until it is asked to exit; accepts custom signal 100; returns 7.
int32_t loader_test_app(void* context);

// Has no signal callback: runs until it receives thread flag 1; returns 0.
int32_t loader_test_stubborn_app(void* context);
extern TovuThreadId loader_test_stubborn_thread;
