// The status lights and Matter services in the whole firmware, booted through main with the
// link and the simulated co-processor: a service of the test's own calls their API as the
// applications do, and reads the co-processor's side through the bench's commands (lights,
// matter, coproc), run in core context as the bench's server runs them.

#include "matter.h"
#include "status_lights.h"

#include "intercom.h"

#include "dolv/bench/protocol.h"
#include "board_bench.h"
#include "board_boot.h"
#include "dolv/coproc/coproc.h"
#include "dolv/core_test.h"

#include "tovu/core/kernel.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "glimmet_tables.h"

namespace {

void (*scenario_body)() = nullptr;

int32_t lights_matter_test_srv(void*) {
    scenario_body();
    dolv::test::finish();
}

} // namespace

// The link, the two services and the test's own service, in the generated table's order.
const GlimmetInternalApplication GLIMMET_SERVICES[] = {
    {intercom_srv, "IntercomSrv", "intercom", 2048, GlimmetInternalApplicationFlagDefault},
    {status_lights_srv, "StatusLightsSrv", "status_lights", 1024,
     GlimmetInternalApplicationFlagDefault},
    {matter_srv, "MatterSrv", "matter", 4096, GlimmetInternalApplicationFlagDefault},
    {lights_matter_test_srv, "LightsMatterTestSrv", "lights_matter_test", 8192,
     GlimmetInternalApplicationFlagDefault},
};
const size_t GLIMMET_SERVICES_COUNT = sizeof(GLIMMET_SERVICES) / sizeof(GLIMMET_SERVICES[0]);

namespace {

dolv::test::CoreResult boot(void (*scenario)(), bool answers_sync = true) {
    scenario_body = scenario;
    dolv::test::BoardOptions options;
    options.timeout_seconds = 120;
    options.coprocessor_sync_answers = answers_sync;
    return dolv::test::boot_board(options);
}

using dolv::test::bench;
using dolv::test::bench_wait_for;

StatusLights* lights() {
    return static_cast<StatusLights*>(tovu_record_open(RECORD_STATUS_LIGHTS));
}

MatterSrv* matter() {
    return static_cast<MatterSrv*>(tovu_record_open(RECORD_MATTER));
}

std::vector<MatterEvent> events;

void count_event(const void* message, void*) {
    events.push_back(*static_cast<const MatterEvent*>(message));
}

MatterVirtualDeviceState state(MatterVirtualDevice device, bool on) {
    return MatterVirtualDeviceState{device, uint8_t(on ? 1 : 0)};
}

} // namespace

TEST(StatusLights, CommandsReachTheCoprocessorUnchanged) {
    dolv::test::CoreResult r = boot([] {
        StatusLights* s = lights();
        EXPECT_EQ(bench("lights"), "ok off red 0 green 0 blue 0 bytes 00 00 00 00 commands 0 ignored 0");
        status_lights_send_command(s, StatusLightsCommand{StatusLightsPresetStaticColor, {0, 0, 150}});
        EXPECT_EQ(bench_wait_for("lights", "commands 1"),
                  "ok static-color red 150 green 0 blue 0 bytes 01 00 00 96 commands 1 ignored 0");
        // The rest preset: red 10, green 150, blue 5
        status_lights_send_command(s, StatusLightsCommand{StatusLightsPresetStaticColor, {5, 150, 10}});
        EXPECT_EQ(bench_wait_for("lights", "commands 2"),
                  "ok static-color red 10 green 150 blue 5 bytes 01 05 96 0A commands 2 ignored 0");
        // A burst while the link is fine: every command arrives, in order, the last one shown
        for (uint8_t i = 0; i < 12; ++i) {
            status_lights_send_command(s, StatusLightsCommand{StatusLightsPresetFade, {i, 0, 0}});
        }
        EXPECT_EQ(bench_wait_for("lights", "commands 14"),
                  "ok fade red 0 green 0 blue 11 bytes 02 0B 00 00 commands 14 ignored 0");
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Matter, SwitchesBothWays) {
    dolv::test::CoreResult r = boot([] {
        MatterSrv* m = matter();
        tovu_pubsub_subscribe(matter_get_pubsub(m), count_event, nullptr);
        EXPECT_EQ(matter_get_state(m, MatterVirtualDeviceSwitch1).bool_val, 0);

        // Set from this side: 01 01 01 on the link, stored at once, no hub event
        matter_set_state(m, state(MatterVirtualDeviceSwitch2, true));
        EXPECT_EQ(matter_get_state(m, MatterVirtualDeviceSwitch2).bool_val, 1);
        EXPECT_EQ(bench_wait_for("matter", "requests 1"),
                  "ok switch1 off switch2 on requests 1 resets 0 ignored 0 last 01 01 01");

        // Set on the Matter side: one StateUpdate event, and the stored state follows
        EXPECT_EQ(bench("matter set 1 on"), "ok");
        for (int i = 0; i < 100 && events.empty(); ++i) {
            tovu_delay_ms(10);
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, MatterEventTypeStateUpdate);
        EXPECT_EQ(events[0].update.new_state.device, MatterVirtualDeviceSwitch1);
        EXPECT_EQ(events[0].update.new_state.bool_val, 1);
        EXPECT_EQ(matter_get_state(m, MatterVirtualDeviceSwitch1).bool_val, 1);

        // Frames the service must not take: 2 and 4 bytes, type 3, device 2
        for (const char* frame : {"coproc send 7 00 00", "coproc send 7 00 00 00 00",
                                  "coproc send 7 03 00 00", "coproc send 7 00 02 01",
                                  "coproc send 7 01 00 00"}) {
            EXPECT_EQ(bench(frame), "ok") << frame;
        }
        tovu_delay_ms(200);
        EXPECT_EQ(events.size(), 1u);
        EXPECT_EQ(matter_get_state(m, MatterVirtualDeviceSwitch1).bool_val, 1);

        // A bool_val of 2 is on, stored and published as 1
        EXPECT_EQ(bench("matter set 1 off"), "ok");
        EXPECT_EQ(bench("coproc send 7 00 01 02"), "ok");
        for (int i = 0; i < 100 && events.size() < 3; ++i) {
            tovu_delay_ms(10);
        }
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[2].update.new_state.device, MatterVirtualDeviceSwitch2);
        EXPECT_EQ(events[2].update.new_state.bool_val, 1);
        EXPECT_EQ(matter_get_state(m, MatterVirtualDeviceSwitch2).bool_val, 1);
        EXPECT_EQ(matter_get_state(m, MatterVirtualDeviceSwitch1).bool_val, 0);

        // Factory reset: 02 00 00, the stored states kept
        matter_factory_reset(m);
        EXPECT_EQ(bench_wait_for("matter", "resets 1"),
                  "ok switch1 off switch2 on requests 1 resets 1 ignored 0 last 02 00 00");
        EXPECT_EQ(matter_get_state(m, MatterVirtualDeviceSwitch2).bool_val, 1);
    });
    EXPECT_CORE_PASSED(r);
}

namespace {

// 20 light commands and 20 switch changes while the link takes nothing: each call returns at
// once (within a few ticks, not the link's time).
void calls_while_the_link_is_down() {
    StatusLights* s = lights();
    MatterSrv* m = matter();
    uint32_t t0 = tovu_get_tick();
    for (uint8_t i = 1; i <= 20; ++i) {
        status_lights_send_command(s, StatusLightsCommand{StatusLightsPresetStaticColor, {i, 0, 0}});
        matter_set_state(m, state(i % 2 ? MatterVirtualDeviceSwitch1 : MatterVirtualDeviceSwitch2,
                                  i % 4 < 2));
        uint32_t spent = tovu_get_tick() - t0;
        EXPECT_LT(spent, 100u * i) << "call " << int(i) << " waited for the link";
    }
    EXPECT_LT(tovu_get_tick() - t0, 200u);
    // The stored states answer at once too: the last changes were switch1 off (19), switch2 on (20)
    EXPECT_EQ(matter_get_state(m, MatterVirtualDeviceSwitch1).bool_val, 0);
    EXPECT_EQ(matter_get_state(m, MatterVirtualDeviceSwitch2).bool_val, 1);
}

} // namespace

TEST(LightsAndMatter, NeverWaitForALinkThatDoesNotAnswer) {
    // The co-processor answers no synchronisation from power-up: the link never comes up until
    // it does; then the newest command and each switch's newest state arrive.
    dolv::test::CoreResult r = boot(
        [] {
            tovu_delay_ms(300);
            calls_while_the_link_is_down();
            EXPECT_EQ(bench("lights"), "ok off red 0 green 0 blue 0 bytes 00 00 00 00 commands 0 ignored 0");
            EXPECT_EQ(bench("coproc sync-answers on"), "ok");
            // Only the newest of each: one light command, one request per switch
            EXPECT_EQ(bench_wait_for("lights", "commands 1"),
                      "ok static-color red 0 green 0 blue 20 bytes 01 14 00 00 commands 1 ignored 0");
            EXPECT_EQ(bench_wait_for("matter", "requests 2"),
                      "ok switch1 off switch2 on requests 2 resets 0 ignored 0 last 01 01 01");
            tovu_delay_ms(500);
            EXPECT_EQ(bench("lights"),
                      "ok static-color red 0 green 0 blue 20 bytes 01 14 00 00 commands 1 ignored 0");
        },
        false);
    EXPECT_CORE_PASSED(r);

    // A stall that makes the link give up ("TX inhibited for too long"): the calls still
    // return at once.
    r = boot([] {
        MatterSrv* m = matter();
        matter_set_state(m, state(MatterVirtualDeviceSwitch1, true));
        EXPECT_EQ(bench_wait_for("matter", "requests 1"),
                  "ok switch1 on switch2 off requests 1 resets 0 ignored 0 last 01 00 01");
        EXPECT_EQ(bench("coproc stall on"), "ok");
        // Frames pile up behind the stall until the link reports it
        StatusLights* s = lights();
        for (int i = 0; i < 200; ++i) {
            status_lights_send_command(s, StatusLightsCommand{StatusLightsPresetFade, {0, 0, 1}});
            tovu_delay_ms(50);
        }
        calls_while_the_link_is_down();
        matter_factory_reset(m);
    });
    EXPECT_CORE_PASSED(r);
    EXPECT_NE(r.output.find("TX inhibited for too long"), std::string::npos) << r.output;
}
