// Start-up in "Init": the version block, the boot mode, the services started in table order,
// each running ahead of "Init" until it blocks.

#include "board_test_util.h"

#include "glimmet.h"
#include "glimmet_tables.h"

#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/thread.h"

#include <gtest/gtest.h>
#include <tovu_hal_nvm.h>

#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// Shared by both tests, which read it from index 0 without clearing it, so each needs it empty at
// its start.
std::vector<std::string> events; // log lines (message part) and service steps, in order

// Log output may arrive in pieces, so text gathers in a static buffer until "\r\n" completes a
// line; one call can yield no line or several.
void capture(const uint8_t* data, size_t size, void*) {
    static std::string line;
    line.append(reinterpret_cast<const char*>(data), size);
    size_t end;
    while ((end = line.find("\r\n")) != std::string::npos) {
        std::string whole = line.substr(0, end);
        line.erase(0, end + 2);
        // The colour reset is four characters long (ESC, "[", "0", "m"), so reset + 4 is where the
        // message begins. Lines without a reset, such as the later lines of the version block, are
        // kept whole.
        size_t reset = whole.find("\033[0m");
        if (reset != std::string::npos && whole.find("[", 0) != std::string::npos) {
            events.push_back(whole.substr(reset + 4));
        } else {
            events.push_back(whole);
        }
    }
}

// Records its step before it first blocks, so the event's position shows when the thread ran. The
// appid is read back from the running thread, which proves it was set before the start. It never
// returns.
int32_t service(const char* name) {
    events.push_back(std::string(name) + " runs as " +
                     tovu_thread_get_appid(tovu_thread_get_current_id()));
    for (;;) {
        tovu_delay_tick(1000); // blocks: "Init" goes on
    }
}

} // namespace

int32_t first_srv(void*) {
    return service("first");
}
int32_t second_srv(void*) {
    return service("second");
}

// The second row has an appid unlike its label, so "SecondSrv" in the log and "second_id" in the
// service's own event show which field went where.
const GlimmetInternalApplication GLIMMET_SERVICES[] = {
    {first_srv, "FirstSrv", "first", 2048, GlimmetInternalApplicationFlagDefault},
    {second_srv, "SecondSrv", "second_id", 2048, GlimmetInternalApplicationFlagDefault},
};
// Must match the number of rows above, as it bounds the loop in glimmet_init_services.
const size_t GLIMMET_SERVICES_COUNT = 2;

TEST(Glimmet, StartUpLogAndServiceOrder) {
    dolv::test::FirmwareOptions options = board_test::board(true);
    options.task_priority = TovuThreadPriorityInit; // the body plays "Init"
    CoreResult r = run_firmware(
        [] {
            tovu_hal_nvm_init_early();
            tovu_log_add_handler(TovuLogHandler{capture, nullptr});
            // The "Starting service" lines are logged at debug level and would be missing from the
            // events at a lower one.
            tovu_log_set_level(TovuLogLevelDebug);
            glimmet_init();
            std::vector<std::string> want = {
                "Boot mode 0",         "Starting 2 services",        "Starting service FirstSrv",
                "first runs as first", "Starting service SecondSrv", "second runs as second_id",
                "Startup complete",
            };
            // Guards the indexing below and begin() + 5, which needs at least five events.
            ASSERT_GE(events.size(), 6u);
            EXPECT_EQ(events[0], ""); // the version block starts on a line of its own
            EXPECT_EQ(events[1].rfind("\tFirmware version:\t", 0), 0u) << events[1];
            // The version block takes events 0 to 4: the empty line, version, build date, commit
            // and branch. The boot mode is therefore event 5.
            std::vector<std::string> rest(events.begin() + 5, events.end());
            EXPECT_EQ(rest, want);
        },
        options);
    EXPECT_CORE_PASSED(r);
}

TEST(Glimmet, VersionBlock) {
    CoreResult r = run_firmware([] {
        tovu_log_add_handler(TovuLogHandler{capture, nullptr});
        // A copy, so the edits stay local. The branch number is not overridden, and the expected
        // "(0)" comes from the build's own value.
        Version v = *version_get();
        v.build_is_dirty = true;
        v.git_hash = "0123abcd";
        v.git_branch = "feature";
        v.build_date = "2025-10-01";
        v.version = "1.2.3";
        glimmet_print_version("Firmware", &v);
        glimmet_print_version("Firmware", nullptr);
        std::vector<std::string> want = {"",
                                         "\tFirmware version:\t1.2.3",
                                         "\tBuild date:\t\t2025-10-01",
                                         "\tGit Commit:\t\t0123abcd (0) (dirty)",
                                         "\tGit Branch:\t\tfeature",
                                         "No build info for Firmware"};
        EXPECT_EQ(events, want);
    });
    EXPECT_CORE_PASSED(r);
}
