// The whole firmware for the desktop's tests: the board boots through main with the services the
// desktop builds on, the desktop, and a last service of the test's own that runs a scenario once
// the record "desktop" is published. The application tables hold stand-ins of the applications
// the switch positions name (desktop_test_apps.h). The card carries the desktop's two
// animations, as the build draws them. The bench's board commands (switch, matrix, button) act
// on the controls and read the front matrix from inside the core.
#pragma once

#include "desktop_i.h"

#include "dolv/core_test.h"

#include <string>
#include <vector>

namespace desktop_board {

// Boots a fresh board in a child process and runs `scenario` in the service "DesktopTestSrv";
// the child ends when the scenario returns. The log runs at the debug level.
dolv::test::CoreResult boot(void (*scenario)(Desktop* desktop), int timeout_seconds = 240);

// Runs a bench command line in the calling thread, as the bench's server does, and waits (at
// most 2 s) for its answer.
std::string bench(const std::string& line);

// The front matrix as the viewer sees it: 16 rows of 72 characters (bench "matrix text").
std::vector<std::string> matrix();

// The one character every LED of the matrix shows ('.' all dark), or '?' for a mixed picture.
char matrix_colour();

// Waits (at most `ms` of the board's time, looking every 10 ms) until the whole matrix shows
// `colour`; true when it did.
bool wait_for_colour(char colour, int ms = 3000);

// Rows (0 to 15) of the matrix in which some LED is lit.
std::vector<int> lit_rows(const std::vector<std::string>& rows);

// Moves the mode switch through the bench ("dolv" ... "settings"); expects "ok".
void move(const char* position);

// True when the output holds the crash report's marker followed by `message`.
bool has_crash(const std::string& output, const std::string& message);

// The log lines written so far that hold `part`.
std::vector<std::string> log_lines_with(const std::string& part);

} // namespace desktop_board
