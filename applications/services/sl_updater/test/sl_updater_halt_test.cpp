// The contract violations of the updater's API halt with the crash report (before anything is
// touched: the port, the link, the co-processor).

#include "firmware_test.h"

#include "sl_updater.h"
#include "storage.h"

#include "tovu/core/record.h"

#include <gtest/gtest.h>

namespace {

// An updater over a stand-in storage record (its files are never opened here).
SlUpdater* updater() {
    static int storage_stand_in = 0;
    tovu_record_create(RECORD_STORAGE, &storage_stand_in);
    return sl_updater_alloc();
}

} // namespace

TEST(SlUpdater, ContractViolationsHalt) {
    static const dolv::test::HaltCase kCases[] = {
        {"run without a path", [] { sl_updater_run(updater(), nullptr, false, 15, 0); },
         "tovu_check failed"},
        {"run with throttle 7", [] { sl_updater_run(updater(), "/ext/fw.rps", false, 15, 7); },
         "tovu_check failed"},
        {"probe with throttle 7",
         [] {
             TovuString* version = tovu_string_alloc();
             sl_update_probe(updater(), 7, version);
         },
         "tovu_check failed"},
        {"probe without a string", [] { sl_update_probe(updater(), 0, nullptr); },
         "tovu_check failed"},
        {"free without an updater", [] { sl_updater_free(nullptr); }, "tovu_check failed"},
    };
    dolv::test::expect_halts(kCases);
}
