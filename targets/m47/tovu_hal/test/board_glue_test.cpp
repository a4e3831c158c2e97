// Board-level operations on the simulated board: the co-processor reset seen on its pins, the
// debug bits, the front display's power pin and its interrupt, the light sensor through the
// hardware layer's naming and the USB PHY set-up.

#include "board_chips_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/gpio.h"

#include "dolv/sim/system_config.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_debug.h"
#include "tovu_hal_display_power.h"
#include "tovu_hal_i2c.h"
#include "tovu_hal_interrupt.h"
#include "tovu_hal_light_sensor.h"
#include "tovu_hal_power.h"
#include "tovu_hal_usb.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <vector>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;
namespace sim = dolv::sim;
namespace cpu = dolv::cpu;

namespace {

// The body runs in a thread of the running kernel, with the board's chips attached and no further
// models.
FirmwareOptions glue_board() {
    return board_test::board_with_chips();
}

// The common beginning of the test bodies, either called directly or through
// phy_supply_and_clocks(). It brings up the clocks first and the I2C buses after them.
void start() {
    board_test::init_early();
    tovu_hal_clock_init();
    tovu_hal_i2c_init_early();
}

// One recorded change of a pin: the simulated time and the level the pin changed to.
struct Edge {
    uint64_t at_ns;
    bool level;
};

} // namespace

// Application reset: 20 ms low on the reset pin with the boot pin high; boot-loader reset: the
// boot pin low from before the reset until 150 ms after it ends. Both pins analog afterwards.
TEST(BoardGlue, CoprocessorResetTimeline) {
    CoreResult r = run_firmware(
        [] {
            start();
            const sim::Pin boot = sim::pin('C', 7), reset = sim::pin('A', 4);
            // Both kinds of reset run on one board, one after the other, so the second also shows
            // that the first leaves the pins usable.
            for (bool to_dfu : {false, true}) {
                SCOPED_TRACE(to_dfu ? "boot loader" : "application");
                // The co-processor's own pull-ups keep both lines high while released.
                sim::PinDriver pulls[2] = {sim::PinDriver(boot, sim::Drive::PullUp),
                                           sim::PinDriver(reset, sim::Drive::PullUp)};
                // Static, because the watch callbacks below capture nothing and can reach only
                // objects of static storage. They outlive a pass of the loop and are therefore
                // cleared in each.
                static std::vector<Edge> boot_edges, reset_edges;
                boot_edges.clear();
                reset_edges.clear();
                // Watching begins after the pull-ups are attached; a rise caused by them would
                // count as an extra edge.
                uint64_t w1 = sim::watch_pin(boot, [](bool l) {
                    boot_edges.push_back({cpu::now_ns(), l});
                });
                uint64_t w2 = sim::watch_pin(reset, [](bool l) {
                    reset_edges.push_back({cpu::now_ns(), l});
                });
                uint64_t t0 = cpu::now_ns();
                tovu_hal_power_reset_917(to_dfu);
                uint64_t took = cpu::now_ns() - t0;
                // The watches end before the pull-ups go out of scope at the end of the pass.
                sim::unwatch_pin(w1);
                sim::unwatch_pin(w2);

                // Exactly one pulse: down, then up. The assertion also guards the indexing below.
                ASSERT_EQ(reset_edges.size(), 2u);
                EXPECT_FALSE(reset_edges[0].level);
                EXPECT_TRUE(reset_edges[1].level);
                uint64_t low = reset_edges[1].at_ns - reset_edges[0].at_ns;
                EXPECT_GE(low, 20'000'000u);
                EXPECT_LT(low, 21'500'000u);
                if (to_dfu) {
                    ASSERT_EQ(boot_edges.size(), 2u);
                    EXPECT_FALSE(boot_edges[0].level);
                    // The boot pin may fall together with the reset pin, but not after it.
                    EXPECT_LE(boot_edges[0].at_ns, reset_edges[0].at_ns);
                    // Counted from the end of the reset to the release of the boot pin. The values
                    // are unsigned, so a release before the end of the reset wraps to a huge
                    // number and fails the upper limit.
                    uint64_t held = boot_edges[1].at_ns - reset_edges[1].at_ns;
                    EXPECT_GE(held, 150'000'000u) << "boot pin low 150 ms after the reset";
                    EXPECT_LT(held, 152'000'000u);
                    // 20 ms of reset and 150 ms of holding the boot pin, both spent inside the
                    // call.
                    EXPECT_GE(took, 170'000'000u);
                } else {
                    EXPECT_TRUE(boot_edges.empty()) << "boot pin stays high";
                    // The upper limit shows that the application reset does not include the 150 ms
                    // wait.
                    EXPECT_LT(took, 22'000'000u);
                }
                EXPECT_EQ(sim::pin_config(boot).mode, 3u) << "analog";
                EXPECT_EQ(sim::pin_config(reset).mode, 3u) << "analog";
            }
        },
        glue_board());
    EXPECT_CORE_PASSED(r);
}

TEST(BoardGlue, DebugBitsKeepTheDebugPortInLowPowerModes) {
    CoreResult r = run_firmware(
        [] {
            start();
            const uint32_t bits = DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY;
            tovu_hal_debug_enable();
            EXPECT_EQ(DBGMCU->CR & bits, bits);
            // The register bits alone would not show their effect, so the simulator's view of both
            // modes is checked too.
            EXPECT_TRUE(sim::debug_in_stop_mode() && sim::debug_in_standby_mode());
            tovu_hal_debug_disable();
            EXPECT_EQ(DBGMCU->CR & bits, 0u);
            EXPECT_FALSE(sim::debug_in_stop_mode() || sim::debug_in_standby_mode());
        },
        glue_board());
    EXPECT_CORE_PASSED(r);
}

namespace {
// Volatile because the interrupt callback changes it while the test's thread reads it.
volatile unsigned power_pin_calls;
void on_power_pin(void* context) {
    power_pin_calls = power_pin_calls + 1;
    // The counter's address serves as a context that can be recognised; it has to arrive
    // unchanged.
    EXPECT_EQ(context, (void*)&power_pin_calls);
}
} // namespace

TEST(BoardGlue, DisplayPowerPinSwitchesAndRaisesItsLine) {
    CoreResult r = run_firmware(
        [] {
            start();
            tovu_hal_display_power_pin_init();
            const sim::Pin pb12 = sim::pin('B', 12);
            EXPECT_EQ(sim::pin_config(pb12).mode, 1u) << "push-pull output";
            tovu_hal_display_power_pin_attach_callback(on_power_pin, (void*)&power_pin_calls);
            cpu::point(); // the edges of the set-up itself (pull-up, then output low) arrive
            power_pin_calls = 0;
            tovu_hal_display_power_enable();
            // The pin's interrupt is delivered at this point, so the count is read only after it.
            cpu::point();
            EXPECT_TRUE(tovu_hal_display_power_pin_read());
            EXPECT_TRUE(sim::pin_level(pb12));
            EXPECT_EQ(power_pin_calls, 1u) << "rising edge";
            tovu_hal_display_power_disable();
            cpu::point();
            EXPECT_FALSE(tovu_hal_display_power_pin_read());
            EXPECT_EQ(power_pin_calls, 2u) << "falling edge";
            tovu_hal_display_power_pin_interrupt_disable();
            // With the line masked the pin still rises and the edge becomes pending, but the count
            // stays at 2. Bit 12 of the pending register belongs to PB12.
            tovu_hal_display_power_enable();
            cpu::point();
            EXPECT_EQ(power_pin_calls, 2u) << "masked";
            EXPECT_TRUE(EXTI->RPR1 & (1u << 12)) << "the line still notes the edge";
            tovu_hal_display_power_pin_interrupt_disable(); // masking again clears it
            EXPECT_EQ(EXTI->RPR1 & (1u << 12), 0u);
            // The pending edge was cleared while masked, so unmasking must not deliver it late:
            // the count is still 2.
            tovu_hal_display_power_pin_interrupt_enable();
            cpu::point();
            EXPECT_EQ(power_pin_calls, 2u);
            // The pin was left high by the masked switch-on, so this gives a real falling edge and
            // the third call.
            tovu_hal_display_power_disable();
            cpu::point();
            EXPECT_EQ(power_pin_calls, 3u);
        },
        glue_board());
    EXPECT_CORE_PASSED(r);
}

TEST(BoardGlue, LightSensorNaming) {
    CoreResult r = run_firmware(
        [] {
            start();
            TovuHalI2cBusHandle* h = &tovu_hal_i2c_handle_1;
            ASSERT_TRUE(tovu_hal_light_sensor_init(h));
            tovu_delay_ms(110);
            // Two different values, so that exchanged channels would show: 100 has to come back
            // for 600 nm and 20 for 840 nm.
            sim::board_chips()->light_sensor->set_raw(100, 20);
            sim::I2c& bus = *sim::board_chips()->i2c;
            // Drops the traffic of the initialisation, so that the list holds only what the
            // following reads cause.
            bus.clear_events();
            bus.record_events(true);
            uint16_t v = 7;
            // The value 2 is no known wavelength. The call has to refuse it before it uses the bus
            // and leave the output at 7.
            EXPECT_FALSE(tovu_hal_light_sensor_read_raw(h, (TovuHalLightSensorLightWavelength)2, &v));
            EXPECT_EQ(v, 7);
            EXPECT_TRUE(bus.events().empty()) << "no bus traffic";
            EXPECT_TRUE(tovu_hal_light_sensor_read_raw(h, TovuHalLightSensorLightWavelength600nm, &v));
            EXPECT_EQ(v, 100);
            EXPECT_TRUE(tovu_hal_light_sensor_read_raw(h, TovuHalLightSensorLightWavelength840nm, &v));
            EXPECT_EQ(v, 20);
            float lux = 0;
            EXPECT_TRUE(tovu_hal_light_sensor_read_lux(h, &lux));
            EXPECT_NEAR(lux, 74.36, 0.01);
        },
        glue_board());
    EXPECT_CORE_PASSED(r);
}

namespace {
// Does nothing: the test looks only at the interrupt's priority and enable bit.
void usb_isr(void*) {}
} // namespace

TEST(BoardGlue, UsbPhySetUp) {
    CoreResult r = run_firmware(
        [] {
            start();
            // Checked before the set-up, so that the valid session seen later is known to come
            // from it.
            EXPECT_FALSE(sim::board_chips()->usb->b_session_valid());
            tovu_hal_usb_init();
            // The two selections must agree: 0 here feeds the PHY from the undivided HSE, and 3 in
            // CLKSEL names 16 MHz. The next test shows the mismatch, where HSE / 2 gives 8 MHz.
            EXPECT_EQ((RCC->CCIPR2 & RCC_CCIPR2_USBPHYCSEL) >> RCC_CCIPR2_USBPHYCSEL_Pos, 0u);
            EXPECT_EQ((SYSCFG->OTGHSPHYCR & SYSCFG_OTGHSPHYCR_CLKSEL) >>
                          SYSCFG_OTGHSPHYCR_CLKSEL_Pos,
                      3u);
            EXPECT_TRUE(SYSCFG->OTGHSPHYCR & SYSCFG_OTGHSPHYCR_EN);
            // PA11 and PA12, the data lines, are in alternate function mode without a pull
            // resistor.
            for (unsigned n : {11u, 12u}) {
                sim::PinConfig p = sim::pin_config(sim::pin('A', n));
                EXPECT_EQ(p.mode, 2u);
                EXPECT_EQ(p.alternate, 10u);
                EXPECT_EQ(p.speed, 2u);
                EXPECT_EQ(p.pull, 0u);
            }
            EXPECT_EQ(RCC->AHB2ENR1 & (3u << 14), 3u << 14) << "OTG_HS and USB PHY clocks";
            EXPECT_TRUE(PWR->SVMCR & PWR_SVMCR_USV);
            EXPECT_EQ(PWR->VOSR & (PWR_VOSR_USBPWREN | PWR_VOSR_USBBOOSTEN),
                      PWR_VOSR_USBPWREN | PWR_VOSR_USBBOOSTEN);
            // VBUS detection is off, so the valid session below cannot come from sensing the pin.
            EXPECT_FALSE(USB_OTG_HS->GCCFG & USB_OTG_GCCFG_VBDEN);
            EXPECT_TRUE(sim::board_chips()->usb->b_session_valid()) << "VBUS taken as valid";
            EXPECT_TRUE(USB_OTG_HS->GOTGCTL & (1u << 19));

            tovu_hal_usb_set_irq(usb_isr, nullptr);
            // Priority 10 lies within 5..15, the range the kernel masks in its critical sections,
            // so the handler may use the kernel's interrupt-safe calls.
            EXPECT_EQ(NVIC_GetPriority(OTG_HS_IRQn), 10u);
            EXPECT_EQ(NVIC_GetEnableIRQ(OTG_HS_IRQn), 1u);
        },
        glue_board());
    EXPECT_CORE_PASSED(r);
}

// The OTG core runs on its PHY's clock: the PHY must be set up in the order the chip needs
// (reference clock selected before the PHY is enabled, its clock on and its supply valid) before
// the core's registers are used.
namespace {
// Everything the PHY needs except its reference clock selection and its enable bit; each case
// below adds these in its own way, so only that part can be the cause of the failure.
void phy_supply_and_clocks() {
    start();
    RCC->AHB2ENR1 = RCC->AHB2ENR1 | (3u << 14); // OTG_HS and USB PHY
    PWR->SVMCR = PWR->SVMCR | PWR_SVMCR_USV;
    PWR->VOSR = PWR->VOSR | PWR_VOSR_USBPWREN | PWR_VOSR_USBBOOSTEN;
}
} // namespace

TEST(BoardGlue, OtgCoreNeedsItsPhyRunning) {
    struct Case {
        const char* name;
        void (*body)();
        const char* message;
    };
    static const Case cases[] = {
        {"phy enabled before its reference clock is selected",
         [] {
             phy_supply_and_clocks();
             // Enables the PHY with CLKSEL still 0. The next write selects 3, but too late, and
             // the first access to the core reports it.
             SYSCFG->OTGHSPHYCR = SYSCFG_OTGHSPHYCR_EN;
             SYSCFG->OTGHSPHYCR = SYSCFG_OTGHSPHYCR_EN | (3u << SYSCFG_OTGHSPHYCR_CLKSEL_Pos);
             USB_OTG_HS->GCCFG = 0;
         },
         "OTG_HS used while its PHY does not run: the USB PHY's reference clock selection is "
         "not a valid one (SYSCFG OTGHSPHYCR CLKSEL 0)"},
        {"reference clock of another frequency",
         [] {
             phy_supply_and_clocks();
             RCC->CCIPR2 = (RCC->CCIPR2 & ~RCC_CCIPR2_USBPHYCSEL) |
                           (1u << RCC_CCIPR2_USBPHYCSEL_Pos); // HSE / 2
             // The order is right this time, selection first and enable second; only the frequency
             // differs from the one named.
             SYSCFG->OTGHSPHYCR = 3u << SYSCFG_OTGHSPHYCR_CLKSEL_Pos;
             SYSCFG->OTGHSPHYCR = SYSCFG_OTGHSPHYCR_EN | (3u << SYSCFG_OTGHSPHYCR_CLKSEL_Pos);
             USB_OTG_HS->GOTGCTL = USB_OTG_GOTGCTL_BVALOEN;
         },
         "the USB PHY's reference clock runs at 8000000 Hz, its selection names 16000000 Hz"},
        {"phy never enabled",
         [] {
             phy_supply_and_clocks();
             // A valid selection, but the enable bit is left out.
             SYSCFG->OTGHSPHYCR = 3u << SYSCFG_OTGHSPHYCR_CLKSEL_Pos;
             USB_OTG_HS->GCCFG = 0;
         },
         "the USB PHY is not enabled (SYSCFG OTGHSPHYCR EN)"},
    };
    // Each case gets a fresh board, because its run ends at the failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreResult r = run_firmware(c.body, glue_board());
        // The exit code is the same for all three causes, so the message tells which condition was
        // reported.
        EXPECT_EQ(r.exit_code, 70) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}
