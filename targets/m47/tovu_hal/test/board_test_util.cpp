/*
 * Builds the simulated board's start options and runs the driver steps that tests share: a hook
 * run before boot picks the state folder and attaches the system models, a second helper performs
 * the early steps in a fixed order, and a polling loop takes its limit from the simulated core's
 * clock.
 */
#include "board_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/board.h"
#include "dolv/sim/system.h"

#include "tovu_hal_bus.h"
#include "tovu_hal_clock.h"
#include "tovu_hal_cortex.h"
#include "tovu_hal_dma.h"
#include "tovu_hal_nvm.h"
#include "tovu_hal_resources.h"
#include "tovu_hal_rtc.h"

#include <cstdlib>

namespace board_test {

dolv::test::FirmwareOptions board(bool kernel, const std::string& state_dir) {
    dolv::test::FirmwareOptions o;
    o.start_kernel = kernel;
    o.before_boot = [state_dir] {
        // An empty path skips the call, so no state folder is chosen for that board.
        if (!state_dir.empty()) {
            dolv::sim::set_state_dir(state_dir);
        }
        dolv::sim::attach_system_models();
    };
    return o;
}

void init_early() {
    tovu_hal_cortex_init_early();
    tovu_hal_clock_init_early();
    tovu_hal_bus_init_early();
    tovu_hal_dma_init_early();
    tovu_hal_resources_init_early();
    tovu_hal_rtc_init_early();
    tovu_hal_nvm_init_early();
}

std::string fresh_state_dir() {
    return dolv::test::temporary_dir("dolv_board");
}

bool within_us(uint32_t us, const std::function<bool()>& done) {
    uint64_t end = dolv::cpu::now_ns() + uint64_t(us) * 1000;
    while (!done()) {
        // The condition is tested before the deadline, so one that already holds succeeds even
        // with a limit of 0.
        if (dolv::cpu::now_ns() > end) {
            return false;
        }
        dolv::cpu::point();
    }
    return true;
}

} // namespace board_test
