/*
 * Boots a simulated board whose service table ends with a service that runs a test's scenario.
 * boot() stores the scenario in a file-level pointer and starts the board; the last service opens
 * the GUI record, calls the scenario with it and ends the run. The pointer must therefore be set
 * before the board starts.
 */
#include "gui_board.h"

#include "back_display.h"
#include "front_display.h"
#include "input.h"
#include "intercom.h"
#include "l10n.h"
#include "light_sensor.h"
#include "power.h"

#include "dolv/bench/protocol.h"
#include "board_bench.h"
#include "board_boot.h"
#include "dolv/coproc/coproc.h"
#include "dolv/sim/sdmmc.h"

#include "tovu/core/kernel.h"
#include "tovu/core/record.h"

#include "glimmet_tables.h"

int32_t storage_srv(void* context);

namespace {

void (*scenario_body)(Gui* gui) = nullptr;

// Passes the scenario the opened GUI record and finishes the run once it returns, so a scenario
// has to do all its waiting and checking before returning.
int32_t gui_test_srv(void*) {
    Gui* gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    scenario_body(gui);
    dolv::test::finish();
}

} // namespace

// The firmware's services that the GUI builds on, in the order of the generated table, then the
// GUI and the test's own service.
const GlimmetInternalApplication GLIMMET_SERVICES[] = {
    {l10n_srv, "L10nSrv", "l10n", 2048, GlimmetInternalApplicationFlagDefault},
    {storage_srv, "StorageSrv", "storage", 8192, GlimmetInternalApplicationFlagDefault},
    {intercom_srv, "IntercomSrv", "intercom", 2048, GlimmetInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, GlimmetInternalApplicationFlagDefault},
    {input_srv, "InputSrv", "input", 1024, GlimmetInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, GlimmetInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, GlimmetInternalApplicationFlagDefault},
    {light_sensor_srv, "LightSensorSrv", "light_sensor", 1024, GlimmetInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, GlimmetInternalApplicationFlagDefault},
    {gui_test_srv, "GuiTestSrv", "gui_test_srv", 8192, GlimmetInternalApplicationFlagDefault},
};
// Derived from the table, so a service added above is counted without a change here.
const size_t GLIMMET_SERVICES_COUNT = sizeof(GLIMMET_SERVICES) / sizeof(GLIMMET_SERVICES[0]);

namespace gui_board {

dolv::test::CoreResult boot(void (*scenario)(Gui* gui), dolv::cpu::TimeMode mode, int timeout_seconds) {
    scenario_body = scenario;
    dolv::test::BoardOptions options;
    options.mode = mode;
    options.timeout_seconds = timeout_seconds;
    // The card is attached through this hook while the board is being set up, not by the scenario.
    options.after_chips = [] { dolv::sim::attach_sdmmc(); };
    return dolv::test::boot_board(options);
}

std::string bench(const std::string& line) {
    return dolv::test::bench(line);
}

} // namespace gui_board
