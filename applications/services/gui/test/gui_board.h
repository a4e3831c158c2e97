// The whole firmware for the GUI's tests and benchmark: the board boots through main with the
// firmware's services that the GUI builds on, the GUI, and a last service of the test's own that
// runs a scenario once the record "gui" is published, as an application would. The bench's
// board commands act on the controls and read the panels from inside the core.
#pragma once

#include "gui.h"

#include "dolv/core_test.h"
#include "dolv/cpu.h"

#include <string>

namespace gui_board {

// Boots a fresh board in a child process and runs `scenario` in the service "GuiTestSrv"; the
// child ends when the scenario returns.
dolv::test::CoreResult boot(void (*scenario)(Gui* gui),
                            dolv::cpu::TimeMode mode = dolv::cpu::TimeMode::Virtual,
                            int timeout_seconds = 120);

// Runs a bench command line in the calling thread, as the bench's server does, and waits (at
// most 2 s) for its answer.
std::string bench(const std::string& line);

} // namespace gui_board
