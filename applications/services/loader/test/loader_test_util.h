// Helpers of the loader's tests: the loader started as the services table starts it, the log
// lines it writes, its events, and requests the public interface does not offer.
#pragma once

#include "loader_i.h"
#include "loader_test_app.h"

#include <string>
#include <vector>

// One entry per start hook as it starts and as it returns (loader_test_tables.cpp).
extern std::vector<std::string> loader_test_hooks_seen;

namespace loader_test {

constexpr uint32_t kAppRuns = 1;    // thread flag: an application has started
constexpr uint32_t kAppStopped = 2; // thread flag: the loader announced an application's end

extern std::vector<std::string> log_lines; // "[L][Tag] message", without time and colours
extern std::vector<int> loader_events;     // the types published on the loader's hub

// The index of the first log line equal to `line`; SIZE_MAX when there is none.
size_t log_index(const std::string& line);

// Waits (with a generous bound) for a thread flag of the calling thread.
bool wait_flag(uint32_t flag);

// Starts the loader as the services table does; returns once its loop answers requests, with
// the test subscribed to its hub and told of applications through the flags above.
Loader* start_loader();

std::string text(const TovuString* string);

// Asks the running application to exit and waits until the loader has announced its end.
void stop_and_wait(Loader* loader);

// A request the public interface does not offer, sent as the public ones are.
void send_raw(Loader* loader, LoaderMessage message);

} // namespace loader_test
