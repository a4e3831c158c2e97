// GPIO ports, pin nets and EXTI as the firmware and the board's models see them.

#include "dolv/chip.h"
#include "dolv/core_test.h"
#include "dolv/cpu.h"
#include "dolv/sim/gpio.h"
#include "stm32u5xx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dolv;
using dolv::test::run_on_core;

namespace {

void clock_ports() {
    // Goes first because it attaches the RCC model as well; later calls return at once, so each
    // test can start with this. The mask 0x3FF is bits 0 to 9, one per port, without which the
    // ports would drop the writes that follow.
    sim::attach_gpio();
    RCC->AHB2ENR1 |= 0x3FFu;
}

// Sets pin n of a port: mode, open drain, pull, output level.
void configure(GPIO_TypeDef* port, unsigned n, unsigned mode, bool od, unsigned pull, bool odr) {
    // The shift is 2 * n, as multiplication binds tighter than <<: pin 5 uses bits 10 and 11.
    port->PUPDR = (port->PUPDR & ~(3u << 2 * n)) | (pull << 2 * n);
    port->OTYPER = (port->OTYPER & ~(1u << n)) | (uint32_t(od) << n);
    // Bit n sets the output and bit n + 16 clears it, so the other pins' ODR bits need no read and
    // write back.
    port->BSRR = odr ? 1u << n : 1u << (n + 16);
    // The mode comes last, so that a pin turned into an output drives its final level at once,
    // with no passing edge for watchers or EXTI to record.
    port->MODER = (port->MODER & ~(3u << 2 * n)) | (mode << 2 * n);
}

// Has static storage because the handlers are looked up here after registration; the two EXTI
// tests fill different entries.
chip::VectorHandler vectors[cpu::kExceptions];

// A board chip changes its drive; as from a model's event, pending interrupts are taken after it.
void drive(sim::PinDriver& d, sim::Drive level) {
    // Setting a driver is not a register access by firmware, so the explicit point is what lets a
    // raised interrupt be taken before the next expectation.
    d.set(level);
    cpu::point();
}

} // namespace

TEST(GpioModel, NetLevelFollowsChipDriversExternalDriversAndPulls) {
    struct Case {
        const char* what;
        unsigned mode; // 0 input, 1 output, 3 analog
        bool open_drain;
        unsigned pull; // 0 none, 1 up, 2 down
        bool odr;
        sim::Drive external;
        bool level; // the net
        bool idr;   // what the port reads
    };
    // In each row something drives or pulls the net, so no expected level depends on what an
    // earlier row left behind.
    const Case cases[] = {
        {"push-pull high", 1, false, 0, true, sim::Drive::None, true, true},
        {"push-pull low beats an external pull-up", 1, false, 0, false, sim::Drive::PullUp, false,
         false},
        {"open drain released, external pull-up", 1, true, 0, true, sim::Drive::PullUp, true, true},
        {"open drain pulls low", 1, true, 1, false, sim::Drive::PullUp, false, false},
        {"input with pull-up", 0, false, 1, false, sim::Drive::None, true, true},
        {"input with pull-down", 0, false, 2, true, sim::Drive::None, false, false},
        {"input driven high by a board chip", 0, false, 2, false, sim::Drive::High, true, true},
        {"external pull wins over the pin's pull", 0, false, 1, false, sim::Drive::PullDown, false,
         false},
        {"analog: the input path is off", 3, false, 0, false, sim::Drive::High, true, false},
        {"contention resolves low", 1, false, 0, true, sim::Drive::Low, false, false},
    };
    for (const Case& c : cases) {
        auto r = run_on_core([c] {
            clock_ports();
            configure(GPIOC, 5, c.mode, c.open_drain, c.pull, c.odr);
            // Stays in scope to the end of the lambda; destroying it earlier would release the net
            // before the expectations read it.
            sim::PinDriver board_chip(sim::pin('C', 5), c.external);
            EXPECT_EQ(sim::pin_level(sim::pin('C', 5)), c.level);
            EXPECT_EQ((GPIOC->IDR >> 5) & 1u, uint32_t(c.idr));
            EXPECT_EQ(GPIOD->IDR & (1u << 5), 0u) << "other ports are separate nets";
        });
        EXPECT_CORE_PASSED(r) << c.what;
    }
}

TEST(GpioModel, WatchersSeeOutputChangesAndFloatingNetsKeepTheirLevel) {
    auto r = run_on_core([] {
        clock_ports();
        std::vector<bool> seen;
        sim::watch_pin(sim::pin('B', 12), [&seen](bool level) { seen.push_back(level); });
        // Adds nothing to `seen`: the undriven net was low and the output now drives it low, which
        // is no change.
        configure(GPIOB, 12, 1, false, 0, false);
        GPIOB->BSRR = 1u << 12;
        GPIOB->BRR = 1u << 12;
        GPIOB->BSRR = (1u << 12) | (1u << 28); // set wins
        // The three writes give high, low, then high again, the last because bit 12 (set) wins
        // over bit 28 (reset). Compared here, since the watcher remains registered and later steps
        // add more.
        EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
        GPIOB->MODER &= ~(3u << 24); // input, no pull: nobody drives the net
        // The output had left the net high, and with no driver or pull it stays so.
        EXPECT_TRUE(GPIOB->IDR & (1u << 12));

        // An alternate-function pin carries its peripheral's output.
        GPIOB->MODER = (GPIOB->MODER & ~(3u << 24)) | (2u << 24);
        // Until this call the pin is in alternate mode with no peripheral output, so the net is
        // still floating high; the low can come only from here.
        sim::set_alternate_output(sim::pin('B', 12), false);
        EXPECT_FALSE(sim::pin_level(sim::pin('B', 12)));
        EXPECT_EQ(sim::pin_config(sim::pin('B', 12)).mode, 2u);

        // Without the port's clock the port ignores writes; a reset pulse restores it.
        RCC->AHB2ENR1 &= ~(1u << 1);
        // Bit 1 of the enable register is port B, so this write is lost, yet the read below still
        // returns the configured value.
        GPIOB->MODER = 0;
        EXPECT_NE(GPIOB->MODER, 0u);
        // The pulse works with the clock still off, as the reset callback does not go through the
        // port's clock check.
        RCC->AHB2RSTR1 = 1u << 1;
        RCC->AHB2RSTR1 = 0;
        EXPECT_EQ(GPIOB->MODER, 0xFFFFFEBFu);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(GpioModel, ExtiLatchesSelectedEdgesAndPendsTheLineInterrupt) {
    auto r = run_on_core([] {
        // Static because the handler is a plain function without captures and can reach nothing
        // local.
        static std::vector<std::string> trace;
        chip::register_vector_table(SRAM1_BASE, vectors, cpu::kExceptions);
        SCB->VTOR = SRAM1_BASE;
        vectors[cpu::kExcIrq0 + EXTI12_IRQn] = [] {
            trace.push_back("irq " + std::to_string(__get_IPSR() - 16) + " rpr " +
                            std::to_string(EXTI->RPR1 >> 12 & 1) + " fpr " +
                            std::to_string(EXTI->FPR1 >> 12 & 1));
            // Both bits are cleared by writing 1; leaving either set would keep the line asserted
            // and enter the handler again.
            EXTI->RPR1 = 1u << 12;
            EXTI->FPR1 = 1u << 12;
        };
        NVIC_EnableIRQ(EXTI12_IRQn);
        clock_ports();
        configure(GPIOC, 12, 0, false, 0, false); // PC12 input
        configure(GPIOB, 12, 0, false, 0, false); // PB12 input: the same line number
        EXTI->EXTICR[3] = 2u << 0;                // line 12 follows port C
        EXTI->RTSR1 = 1u << 12;
        // Both nets are low already, so creating these drivers causes no edge.
        sim::PinDriver pc12(sim::pin('C', 12), sim::Drive::Low);
        sim::PinDriver pb12(sim::pin('B', 12), sim::Drive::Low);

        drive(pc12, sim::Drive::High); // masked line: latched, no interrupt
        EXPECT_TRUE(trace.empty());
        EXPECT_TRUE(EXTI->RPR1 & (1u << 12));
        // The mask write makes the model re-evaluate its lines, so the edge latched earlier fires
        // without another change of the pin.
        EXTI->IMR1 = 1u << 12; // unmasking a pending line raises it
        EXPECT_EQ(trace, std::vector<std::string>{"irq 23 rpr 1 fpr 0"});

        // FTSR1 is still 0 here, so the fall is not latched at all and enabling it later does not
        // bring it back.
        drive(pc12, sim::Drive::Low);  // falling edge not selected
        // Port B has index 1 while the line's field holds 2, so the rise is dropped although RTSR1
        // selects it.
        drive(pb12, sim::Drive::High); // another port on line 12
        EXPECT_EQ(trace.size(), 1u);
        EXTI->FTSR1 = 1u << 12;
        // The rise gives the second entry with rpr 1, the fall the third with fpr 1, which shows
        // that the edges latch separately.
        drive(pc12, sim::Drive::High);
        drive(pc12, sim::Drive::Low);
        EXPECT_EQ(trace, (std::vector<std::string>{"irq 23 rpr 1 fpr 0", "irq 23 rpr 1 fpr 0",
                                                   "irq 23 rpr 0 fpr 1"}));
        // Sets RPR1 without any pin moving, hence a fourth entry.
        EXTI->SWIER1 = 1u << 12;
        EXPECT_EQ(trace.size(), 4u);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(GpioModel, AnExtiLineInterruptIsALevelUntilItsPendingBitIsCleared) {
    auto r = run_on_core([] {
        static int entries = 0;
        chip::register_vector_table(SRAM1_BASE, vectors, cpu::kExceptions);
        SCB->VTOR = SRAM1_BASE;
        vectors[cpu::kExcIrq0 + EXTI13_IRQn] = [] {
            // The first two returns leave RPR1 set, so the line is still asserted and the handler
            // runs again; the third clears it and ends the sequence.
            if (++entries == 3) {
                EXTI->RPR1 = 1u << 13;
            }
        };
        NVIC_EnableIRQ(EXTI13_IRQn);
        clock_ports();
        // No port or trigger is selected, as a software trigger needs only the mask bit to
        // interrupt.
        EXTI->IMR1 = 1u << 13;
        EXTI->SWIER1 = 1u << 13;
        cpu::point();
        EXPECT_EQ(entries, 3) << "entered again while the pending bit stays set";

        // Cleared while masked: the request is withdrawn.
        __disable_irq();
        EXTI->SWIER1 = 1u << 13;
        EXPECT_TRUE(NVIC_GetPendingIRQ(EXTI13_IRQn));
        EXTI->RPR1 = 1u << 13;
        EXPECT_FALSE(NVIC_GetPendingIRQ(EXTI13_IRQn));
        __enable_irq();
        EXPECT_EQ(entries, 3);
    });
    EXPECT_CORE_PASSED(r);
}
