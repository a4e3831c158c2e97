// The contract violations of the status lights and Matter APIs halt with the crash report.

#include "firmware_test.h"

#include "matter.h"
#include "status_lights.h"

#include <gtest/gtest.h>

// Makes four calls that break a precondition and expects each to halt with "tovu_check failed".
// Three pass a null service. The fourth passes the dummy pointer 8, which gets past the null
// check, so that device 2 fails the range check before the pointer is used.
TEST(LightsAndMatter, ContractViolationsHalt) {
    static const dolv::test::HaltCase kCases[] = {
        {"lights without the service",
         [] { status_lights_send_command(nullptr, StatusLightsCommand{}); }, "tovu_check failed"},
        {"matter without the service",
         [] { matter_get_state(nullptr, MatterVirtualDeviceSwitch1); }, "tovu_check failed"},
        {"matter reset without the service", [] { matter_factory_reset(nullptr); },
         "tovu_check failed"},
        {"a third switch",
         [] {
             matter_set_state(reinterpret_cast<MatterSrv*>(8),
                              MatterVirtualDeviceState{MatterVirtualDevice(2), 1});
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(kCases);
}
