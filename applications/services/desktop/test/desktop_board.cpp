/*
 * Boots a simulated board with the desktop and the services it builds on, runs one test scenario
 * there and gives the tests helpers to drive and observe it. boot() stores the scenario in a
 * file-level pointer, prepares a small card and a state folder, and starts the board; the last
 * service in the table then opens the desktop record, calls the scenario and finishes the run. The
 * scenario moves the switch and reads the front display through text commands to the bench, and
 * searches the log lines that the capture handler gathers.
 */
#include "desktop_board.h"

#include "back_display.h"
#include "front_display.h"
#include "gui.h"
#include "input.h"
#include "intercom.h"
#include "l10n.h"
#include "light_sensor.h"
#include "loader.h"
#include "power.h"

#include "card_format.h"

#include "dolv/bench/protocol.h"
#include "board_bench.h"
#include "board_boot.h"
#include "dolv/coproc/coproc.h"
#include "dolv/sim/board.h"
#include "dolv/sim/sdmmc.h"
#include "dolv/sim/state_folder.h"

#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "glimmet_tables.h"

int32_t storage_srv(void* context);

namespace {

// Handed over through a variable because the table row of the test service has no place for a
// scenario. It is called without a null check, so boot() must set it before the board starts.
void (*scenario_body)(Desktop* desktop) = nullptr;

std::vector<std::string> log_lines;

// One entry per log line, without its time and colours: "[L][Tag] message".
void capture(const uint8_t* data, size_t size, void*) {
    // Holds an unfinished line between calls: a chunk may end mid-line, and text moves on to
    // log_lines only once its "\r\n" has arrived.
    static std::string pending;
    pending.append(reinterpret_cast<const char*>(data), size);
    size_t end;
    while ((end = pending.find("\r\n")) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 2);
        std::string plain;
        for (size_t i = 0; i < line.size(); i++) {
            if (line[i] == '\033') {
                // Jumps to the 'm' that ends the colour sequence, and the loop's own increment
                // steps past it. An unterminated sequence drops the rest of the line.
                i = line.find('m', i);
                if (i == std::string::npos) break;
                continue;
            }
            plain.push_back(line[i]);
        }
        // The search comes after the colours are gone, since an escape sequence such as "\033[0m"
        // contains a '[' itself.
        size_t tag = plain.find('[');
        log_lines.push_back(tag == std::string::npos ? plain : plain.substr(tag));
    }
}

int32_t desktop_test_srv(void*) {
    tovu_log_set_level(TovuLogLevelDebug);
    // Installed before the scenario runs, so that its log output is recorded from the start.
    tovu_log_add_handler(TovuLogHandler{capture, nullptr});
    Desktop* desktop = static_cast<Desktop*>(tovu_record_open(RECORD_DESKTOP));
    scenario_body(desktop);
    dolv::test::finish();
}

// A card assets manifest with only the desktop's two animations, from the build's manifest.
std::string desktop_assets_manifest() {
    static std::string path;
    if (!path.empty()) return path;
    std::ifstream all(DOLV_CARD_ASSETS_MANIFEST);
    // The header is written by hand because the filter below keeps only lines that start with the
    // desktop's path.
    std::string line, kept = "dolv-card-assets 1\n";
    while (std::getline(all, line)) {
        if (line.rfind("/ext/apps_assets/desktop/", 0) == 0) kept += line + "\n";
    }
    path = dolv::test::temporary_dir("desktop_assets") + "/card_assets.manifest";
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path) << kept;
    return path;
}

} // namespace

// The firmware's services that the desktop builds on, in the order of the generated table, the
// desktop, and the test's own service.
const GlimmetInternalApplication GLIMMET_SERVICES[] = {
    {l10n_srv, "L10nSrv", "l10n", 2048, GlimmetInternalApplicationFlagDefault},
    {storage_srv, "StorageSrv", "storage", 8192, GlimmetInternalApplicationFlagDefault},
    {intercom_srv, "IntercomSrv", "intercom", 2048, GlimmetInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, GlimmetInternalApplicationFlagDefault},
    {input_srv, "InputSrv", "input", 1024, GlimmetInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, GlimmetInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, GlimmetInternalApplicationFlagDefault},
    {light_sensor_srv, "LightSensorSrv", "light_sensor", 1024, GlimmetInternalApplicationFlagDefault},
    {loader_srv, "LoaderSrv", "loader", 2048, GlimmetInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, GlimmetInternalApplicationFlagDefault},
    {desktop_srv, "DesktopSrv", "desktop", 8192, GlimmetInternalApplicationFlagDefault},
    {desktop_test_srv, "DesktopTestSrv", "desktop_test_srv", 8192, GlimmetInternalApplicationFlagDefault},
};
const size_t GLIMMET_SERVICES_COUNT = sizeof(GLIMMET_SERVICES) / sizeof(GLIMMET_SERVICES[0]);

namespace desktop_board {

dolv::test::CoreResult boot(void (*scenario)(Desktop* desktop), int timeout_seconds) {
    // Static, so that the captureless lambdas below can use them.
    static std::string manifest, state;
    scenario_body = scenario;
    manifest = desktop_assets_manifest();
    state = dolv::test::temporary_dir("desktop_state");
    dolv::test::BoardOptions options;
    options.timeout_seconds = timeout_seconds;
    // A new board's card, as the simulator makes it, in a state folder of the test's own.
    options.before_models = [] {
        std::string error;
        if (!dolv::sim::open_state_folder(state, true, error)) {
            std::fprintf(stderr, "the state folder: %s\n", error.c_str());
            std::_Exit(2);
        }
        dolv::sim::set_state_dir(state);
    };
    options.after_chips = [] {
        dolv::sim::prepare_card_image(dolv::sim::CardConfig{}.bytes, manifest);
        dolv::sim::attach_sdmmc();
    };
    return dolv::test::boot_board(options);
}

std::string bench(const std::string& line) {
    return dolv::test::bench(line);
}

std::vector<std::string> matrix() {
    std::istringstream in(bench("matrix text"));
    std::string line;
    // The first line of the reply is the status; the rows follow it.
    std::getline(in, line);
    EXPECT_EQ(line, "ok 16 lines");
    std::vector<std::string> rows;
    while (std::getline(in, line)) {
        rows.push_back(line);
    }
    EXPECT_EQ(rows.size(), 16u);
    return rows;
}

// Returns the character that fills all 72 columns of every row, or '?' when the picture is mixed
// or empty.
char matrix_colour() {
    std::vector<std::string> rows = matrix();
    char colour = rows.empty() || rows[0].empty() ? '?' : rows[0][0];
    for (const std::string& row : rows) {
        if (row != std::string(72, colour)) return '?';
    }
    return colour;
}

bool wait_for_colour(char colour, int ms) {
    // Looks once more at the limit: 50 ms gives six looks, at 0, 10 and so on to 50. Time spent
    // reading the matrix is not counted.
    for (int waited = 0; waited <= ms; waited += 10) {
        if (matrix_colour() == colour) return true;
        tovu_delay_ms(10);
    }
    return false;
}

std::vector<int> lit_rows(const std::vector<std::string>& rows) {
    std::vector<int> lit;
    for (size_t y = 0; y < rows.size(); y++) {
        // A '.' counts as dark, so a row is lit as soon as it holds one other character.
        if (rows[y].find_first_not_of('.') != std::string::npos) lit.push_back(int(y));
    }
    return lit;
}

void move(const char* position) {
    EXPECT_EQ(bench(std::string("switch ") + position), "ok") << position;
}

bool has_crash(const std::string& output, const std::string& message) {
    const size_t crash = output.find("[CRASH]");
    // Searches from the first crash marker onwards, so the same text logged earlier does not
    // count.
    return crash != std::string::npos && output.find(message, crash) != std::string::npos;
}

std::vector<std::string> log_lines_with(const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& line : log_lines) {
        if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
}

} // namespace desktop_board
