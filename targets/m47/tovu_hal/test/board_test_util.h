// Shared set-up of the hardware-layer tests: the firmware on a fresh simulated board with the
// chip's system models attached, and the early initialisation steps of the drivers under test.
#pragma once

#include "firmware_test.h"

#include <functional>
#include <string>

namespace board_test {

// Options for run_firmware: the system models attached before the start-up (on `state_dir`
// when given, so that the backup domain persists there), the body in the reset path or, with
// `kernel`, in a thread of the running kernel.
dolv::test::FirmwareOptions board(bool kernel = false, const std::string& state_dir = {});

// The early steps of the drivers, in the order of the early initialisation: core timing, clock,
// buses, DMA, pins, real-time clock, persistent record. The clock's early step takes the tick's
// interrupt away: a test that runs the kernel follows with tovu_hal_clock_init.
void init_early();

// A new, empty state folder (a fresh board).
std::string fresh_state_dir();

// Polls `done` for at most `us` microseconds of core time (each poll costs core time).
bool within_us(uint32_t us, const std::function<bool()>& done);

} // namespace board_test
