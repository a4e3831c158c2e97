// The NS4168 driver against the amplifier's model, which counts the rising edges of its pin.

#include "board_chips_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"

#include "ns4168.h"
#include "tovu_hal_clock.h"
#include "tovu_hal_resources.h"

#include <gtest/gtest.h>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;
namespace sim = dolv::sim;
namespace cpu = dolv::cpu;

namespace {

FirmwareOptions amp_board() {
    return board_test::board_with_chips();
}

} // namespace

// Goes through eleven modes without powering off in between, so the first call starts from a
// freshly initialised amplifier and the other ten switch from a running one. A mode's enum value
// doubles as its pulse count, so the model's edge count and its decoded mode are both compared
// with it.
TEST(Ns4168, PowerOnGivesOneRisingEdgePerPulseOfTheMode) {
    CoreResult r = run_firmware(
        [] {
            board_test::init_early();
            tovu_hal_clock_init();
            sim::Ns4168& amp = *sim::board_chips()->amplifier;
            NS4168* ns = ns4168_alloc(&gpio_audio_en);
            ns4168_init(ns);
            EXPECT_EQ(sim::pin_config(sim::pin('C', 7)).mode, 1u) << "push-pull output";
            EXPECT_FALSE(sim::pin_level(sim::pin('C', 7)));
            const Ns4168Hpf modes[] = {Ns4168Hpf_28Hz,   Ns4168Hpf_40Hz,   Ns4168Hpf_65Hz,
                                       Ns4168Hpf_120Hz,  Ns4168Hpf_240Hz,  Ns4168Hpf_458Hz,
                                       Ns4168Hpf_910Hz,  Ns4168Hpf_1820Hz, Ns4168Hpf_3500Hz,
                                       Ns4168Hpf_6600Hz, Ns4168Hpf_20Hz};
            unsigned latched = 0;
            for (Ns4168Hpf mode : modes) {
                SCOPED_TRACE(unsigned(mode));
                uint64_t t0 = cpu::now_ns();
                ns4168_power_on(ns, mode); // from on (a previous mode) or off
                EXPECT_GE(cpu::now_ns() - t0, 10'000'000u) << "settling";
                // Must equal this mode's value alone: pulses still counted from the mode before
                // would make it too high.
                EXPECT_EQ(amp.edges(), unsigned(mode));
                EXPECT_TRUE(amp.on());
                EXPECT_EQ(amp.mode(), unsigned(mode));
                // An ASSERT, since the next check calls back(), which needs a non-empty list.
                ASSERT_EQ(amp.latches().size(), ++latched) << "one latch per power-on";
                EXPECT_LT(amp.latches().back().at_ns - t0, 1'000'000u) << "before the settling ends";
            }
            ns4168_power_off(ns);
            cpu::point();
            // The predicate never holds, so this waits out the 500 us before the amplifier is
            // expected to be off.
            board_test::within_us(500, [] { return false; });
            EXPECT_FALSE(amp.on());
        },
        amp_board());
    EXPECT_CORE_PASSED(r);
}
