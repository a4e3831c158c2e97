// Stand-ins of the applications that the switch positions and the desktop name, in the tables
// of the desktop's test builds only: each fills the front display's Main layer with its own
// colour, ends on a short Back, takes signal 0 (exit) and 1 (a switch is coming), and reports
// what happened to it. Two more test the desktop's stop: "sleepy" sleeps 2 s before it takes
// signals, "stubborn" never does. Without "message" when built with DESKTOP_TEST_NO_MESSAGE, and
// with the real message screen in its place when built with DESKTOP_TEST_MESSAGE_APP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace desktop_test {

struct AppEvent {
    enum Kind { Start, Signal, Exit } kind;
    std::string appid;
    std::string args;    // Start: the argument string ("" without one)
    uint32_t signal = 0; // Signal: its number
    uint32_t tick = 0;   // the board's time, ms
};

// Everything the stand-ins did, in order.
extern std::vector<AppEvent> app_events;

// The events of one kind (and of one application, unless empty) since index `from`.
std::vector<AppEvent> events_of(AppEvent::Kind kind, const std::string& appid = "",
                                size_t from = 0);

// Waits (at most `ms` of the board's time) until `appid` (any stand-in when empty) has started
// `count` times in all; true when it has.
bool wait_for_starts(const std::string& appid, size_t count, int ms = 5000);

// The colour each stand-in fills the matrix with, as "matrix text" shows it.
char colour_of(const std::string& appid);

} // namespace desktop_test
