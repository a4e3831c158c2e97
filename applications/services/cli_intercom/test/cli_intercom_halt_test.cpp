// The contract violations of the bridge's API halt with the crash report.

#include "firmware_test.h"

#include "cli_intercom.h"

#include <gtest/gtest.h>

TEST(CliIntercom, ContractViolationsHalt) {
    static const dolv::test::HaltCase kCases[] = {
        {"spawn without a pipe",
         [] { cli_intercom_spawn(reinterpret_cast<CliIntercom*>(8), nullptr); },
         "tovu_check failed"},
        {"spawn without the service",
         [] { cli_intercom_spawn(nullptr, reinterpret_cast<PipeSide*>(8)); }, "tovu_check failed"},
        {"join without the service", [] { cli_intercom_join(nullptr); }, "tovu_check failed"},
    };
    dolv::test::expect_halts(kCases);
}
