// The bench from inside a board test: a command line run as a bench client would send it,
// answered while the firmware's own thread waits on the board's time.
#pragma once

#include <string>

namespace dolv::test {

// Runs one bench line and waits (at most 2 s of the board's time) for its answer; "no answer to
// LINE" when none came.
std::string bench(const std::string& line);

// Asks `line` again every 10 ms (at most 5 s of the board's time) until the answer holds `part`;
// the last answer.
std::string bench_wait_for(const std::string& line, const std::string& part);

} // namespace dolv::test
