// The test board of board_test_util.h with the board's own chips attached as well (charger,
// light sensor, OLED controller, amplifier, LED matrix and the others of dolv/sim/board_chips.h).
// Header-only, so that only the tests that use it link sim_board_chips.
#pragma once

#include "board_test_util.h"

#include "dolv/sim/board_chips.h"

#include <functional>
#include <string>
#include <utility>

namespace board_test {

// Options for run_firmware with the body in a thread of the running kernel; `then` attaches more
// models after the chips, before the start-up.
inline dolv::test::FirmwareOptions board_with_chips(const std::string& state_dir = {},
                                                    std::function<void()> then = {}) {
    dolv::test::FirmwareOptions o = board(true, state_dir);
    auto attach_system = o.before_boot;
    o.before_boot = [attach_system, then = std::move(then)] {
        attach_system();
        dolv::sim::attach_board_chips();
        if (then) {
            then();
        }
    };
    return o;
}

} // namespace board_test
