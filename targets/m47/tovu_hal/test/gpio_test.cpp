// Pin configuration and pin interrupts on the simulated GPIO ports, EXTI and the pins' nets.

#include "board_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/gpio.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_gpio.h"
#include "tovu_hal_resources.h"

#include "tovu/core/kernel.h"
#include "tovu/core/semaphore.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <string>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// Runs the board's pin functions as firmware on the simulated chip, then checks the registers, the
// pin's net and the callback counts they leave. The configuration tests walk case tables: each row
// sets up one pin, and fields_of unpacks that pin's bits from the port and standby pull registers
// into PinFields for comparison with the expected row. The halt test gives each bad call its own
// firmware run. The interrupt test shares the global pi between the test thread, the callback
// on_pin and the model events queued by drive_later, and needs its semaphore and driver set before
// the first edge.
struct PinFields {
    uint32_t mode, open_drain, speed, pull, alternate, standby_up, standby_down;
};

// Mode, speed and pull take two bits per pin, the alternate function four, so pin 12 sits at bits
// 24 and 25 of MODER and at bits 16 to 19 of AFR[1]. The standby pull registers belong to PWR, not
// to the port, so the caller has to pass the pair that matches p.port.
PinFields fields_of(const GpioPin& p, decltype(&PWR->PUCRA) up, decltype(&PWR->PDCRA) down) {
    unsigned n = tovu_hal_gpio_get_pin_num(&p);
    return PinFields{(p.port->MODER >> 2 * n) & 3u,
                     (p.port->OTYPER >> n) & 1u,
                     (p.port->OSPEEDR >> 2 * n) & 3u,
                     (p.port->PUPDR >> 2 * n) & 3u,
                     (p.port->AFR[n / 8] >> 4 * (n % 8)) & 0xFu,
                     (*up >> n) & 1u,
                     (*down >> n) & 1u};
}

} // namespace

TEST(Gpio, ConfigurationWritesModeTypeSpeedPullAndAlternateFunction) {
    CoreResult r = run_firmware(
        [] {
            board_test::init_early();
            struct Case {
                const GpioPin* pin;
                GpioMode mode;
                GpioPull pull;
                GpioSpeed speed;
                GpioAltFn af;
                decltype(&PWR->PUCRA) up;
                decltype(&PWR->PDCRA) down;
                // Values follow the field order of PinFields. The row {2, 1, 1, 1, 4, 1, 0} reads:
                // alternate function, open drain, medium speed, pull-up, function 4, standby
                // pull-up on, standby pull-down off.
                PinFields want;
            };
            const Case cases[] = {
                {&gpio_log_usart_tx,
                 GpioModeAltFunctionPushPull,
                 GpioPullNo,
                 GpioSpeedHigh,
                 GpioAltFn7USART6,
                 &PWR->PUCRC,
                 &PWR->PDCRC,
                 {2, 0, 2, 0, 7, 0, 0}},
                {&gpio_usart1_rx,
                 GpioModeAltFunctionPushPull,
                 GpioPullUp,
                 GpioSpeedVeryHigh,
                 GpioAltFn7USART1,
                 &PWR->PUCRB,
                 &PWR->PDCRB,
                 {2, 0, 3, 1, 7, 1, 0}},
                {&gpio_i2c_sda,
                 GpioModeAltFunctionOpenDrain,
                 GpioPullUp,
                 GpioSpeedMedium,
                 GpioAltFn4I2C1,
                 &PWR->PUCRB,
                 &PWR->PDCRB,
                 {2, 1, 1, 1, 4, 1, 0}},
                {&gpio_sd_card_d3,
                 GpioModeAltFunctionPushPull,
                 GpioPullUp,
                 GpioSpeedVeryHigh,
                 GpioAltFn12SDMMC1,
                 &PWR->PUCRC,
                 &PWR->PDCRC,
                 {2, 0, 3, 1, 12, 1, 0}},
                {&gpio_back_display_cs,
                 GpioModeOutputPushPull,
                 GpioPullNo,
                 GpioSpeedLow,
                 GpioAltFnUnused,
                 &PWR->PUCRA,
                 &PWR->PDCRA,
                 {1, 0, 0, 0, 0, 0, 0}},
                {&gpio_917_rst,
                 GpioModeOutputOpenDrain,
                 GpioPullDown,
                 GpioSpeedMedium,
                 GpioAltFnUnused,
                 &PWR->PUCRA,
                 &PWR->PDCRA,
                 {1, 1, 1, 2, 0, 0, 1}},
                {&gpio_bq25798_irq,
                 GpioModeInput,
                 GpioPullUp,
                 GpioSpeedLow,
                 GpioAltFnUnused,
                 &PWR->PUCRC,
                 &PWR->PDCRC,
                 {0, 0, 0, 1, 0, 1, 0}},
                {&gpio_usb_dp,
                 GpioModeAnalog,
                 GpioPullNo,
                 GpioSpeedLow,
                 GpioAltFnUnused,
                 &PWR->PUCRA,
                 &PWR->PDCRA,
                 {3, 0, 0, 0, 0, 0, 0}},
            };
            for (const Case& c : cases) {
                // Pulls of the other kind set before, to see them replaced.
                *c.up |= c.pin->pin;
                *c.down |= c.pin->pin;
                // Both standby bits are set at this point, so a GpioPullNo row passes only if the
                // call clears the two of them, and a pull-up or pull-down row only if it clears
                // the opposite one.
                tovu_hal_gpio_init_ex(c.pin, c.mode, c.pull, c.speed, c.af);
                PinFields got = fields_of(*c.pin, c.up, c.down);
                // The mask is what identifies the row in a failure message: 4096 is pin 12.
                std::string where = "pin mask " + std::to_string(c.pin->pin);
                EXPECT_EQ(got.mode, c.want.mode) << where;
                EXPECT_EQ(got.open_drain, c.want.open_drain) << where;
                EXPECT_EQ(got.speed, c.want.speed) << where;
                EXPECT_EQ(got.pull, c.want.pull) << where;
                EXPECT_EQ(got.alternate, c.want.alternate) << where;
                EXPECT_EQ(got.standby_up, c.want.standby_up) << where;
                EXPECT_EQ(got.standby_down, c.want.standby_down) << where;
            }
            // A speed beyond very high leaves the speed as it was.
            tovu_hal_gpio_init(&gpio_917_irq, GpioModeInput, GpioPullNo, GpioSpeedHigh);
            tovu_hal_gpio_init(&gpio_917_irq, GpioModeInput, GpioPullNo, GpioSpeed(4));
            // Bits 12 and 13 belong to pin 6, and 2 is the high speed set by the first call. The
            // value 4 does not fit two bits: cut to the field it would read 0 here, and unmasked
            // it would spill into pin 7.
            EXPECT_EQ((GPIOC->OSPEEDR >> 12) & 3u, 2u);
            // The net sees it: an open-drain output released, pulled down by its pin.
            EXPECT_FALSE(dolv::sim::pin_level(dolv::sim::pin('A', 4)));
        },
        board_test::board());
    EXPECT_CORE_PASSED(r);
}

TEST(Gpio, InterruptModesRouteTheLineToThePortAndSetItsTriggersMasked) {
    CoreResult r = run_firmware(
        [] {
            board_test::init_early();
            struct Case {
                const GpioPin* pin;
                GpioMode mode;
                // The port is the index EXTI uses to select a line's source: 0 for A, 1 for B, 2
                // for C. The other three are single bits expected in the rising trigger, falling
                // trigger and event mask registers.
                uint32_t port, rise, fall, event;
            };
            const Case cases[] = {
                {&gpio_back_display_fr, GpioModeInterruptFall, 2, 0, 1, 0},
                {&gpio_front_display_power_en, GpioModeInterruptRiseFall, 1, 1, 1, 0},
                {&gpio_back_display_vcc_en, GpioModeEventRise, 0, 1, 0, 1},
                {&gpio_917_irq, GpioModeEventRiseFall, 2, 1, 1, 1},
            };
            for (const Case& c : cases) {
                unsigned n = tovu_hal_gpio_get_pin_num(c.pin);
                tovu_hal_gpio_init(c.pin, c.mode, GpioPullUp, GpioSpeedLow);
                EXPECT_EQ((c.pin->port->MODER >> 2 * n) & 3u, 0u) << n << ": an input";
                EXPECT_EQ((EXTI->EXTICR[n / 4] >> 8 * (n % 4)) & 0xFFu, c.port) << n;
                EXPECT_EQ((EXTI->RTSR1 >> n) & 1u, c.rise) << n;
                EXPECT_EQ((EXTI->FTSR1 >> n) & 1u, c.fall) << n;
                // Only the event modes set this bit; the interrupt modes leave it clear and wait
                // for a callback to open IMR1.
                EXPECT_EQ((EXTI->EMR1 >> n) & 1u, c.event) << n;
                EXPECT_EQ((EXTI->IMR1 >> n) & 1u, 0u) << n << ": masked until a callback is added";
            }
            EXPECT_EQ(NVIC_GetPriority(EXTI5_IRQn), 10u);
            // The vector is enabled in the NVIC although this test adds no callback, so the IMR1
            // bit checked above is what holds a line back.
            EXPECT_TRUE(NVIC_GetEnableIRQ(EXTI15_IRQn));
        },
        board_test::board());
    EXPECT_CORE_PASSED(r);
}

TEST(Gpio, InvalidPinsModesAndPullsHaltWithTheirMessage) {
    struct Case {
        // A plain function pointer takes only lambdas without captures, which is why the pins they
        // use below have static storage.
        void (*steps)();
        const char* message;
    };
    // A pin mask must name exactly one pin; this one names pins 0 and 1, the next names none.
    static const GpioPin two_bits = {GPIOA, 0x0003};
    static const GpioPin no_bit = {GPIOA, 0};
    // The mask is valid here, so the port address is the only thing left to refuse.
    static const GpioPin not_a_port = {reinterpret_cast<GPIO_TypeDef*>(uintptr_t(SPI1_BASE)), 1};
    const Case cases[] = {
        {[] { tovu_hal_gpio_init_simple(&two_bits, GpioModeInput); }, "Invalid argument"},
        {[] { tovu_hal_gpio_init_simple(&no_bit, GpioModeInput); }, "Invalid argument"},
        {[] { tovu_hal_gpio_init_simple(&not_a_port, GpioModeInput); }, "Invalid argument"},
        {[] { tovu_hal_gpio_enable_int_callback(&two_bits); }, "Invalid argument"},
        {[] {
             // The pin, mode and speed are valid, so the message has to come from the pull.
             tovu_hal_gpio_init_ex(&gpio_i2s_sd, GpioModeInput, GpioPull(3), GpioSpeedLow,
                                   GpioAltFnUnused);
         },
         "Incorrect GpioPull"},
        {[] {
             tovu_hal_gpio_init_ex(&gpio_i2s_sd, GpioMode(12), GpioPullNo, GpioSpeedLow,
                                   GpioAltFnUnused);
         },
         "Incorrect GpioMode"},
        {[] {
             // This form of the call has no parameter for the alternate function, so an alternate
             // mode is refused.
             tovu_hal_gpio_init(&gpio_i2s_sd, GpioModeAltFunctionPushPull, GpioPullNo,
                                GpioSpeedLow);
         },
         "tovu_check failed"},
        {[] {
             tovu_hal_gpio_add_int_callback(
                 nullptr, [](void*) {}, nullptr);
         },
         "tovu_check failed"},
        {[] {
             // PC12 and PB12 share line 12.
             tovu_hal_gpio_add_int_callback(
                 &gpio_sd_card_ck, [](void*) {}, nullptr);
             // Callbacks are kept per line, not per pin, so the second one halts even though its
             // pin is on another port.
             tovu_hal_gpio_add_int_callback(
                 &gpio_front_display_power_en, [](void*) {}, nullptr);
         },
         "tovu_check failed"},
    };
    for (const Case& c : cases) {
        // A halt ends the firmware run, so each case starts on a board of its own.
        CoreResult r = run_firmware(
            [&c] {
                board_test::init_early();
                c.steps();
            },
            board_test::board());
        EXPECT_CRASH(r, c.message);
    }
}

namespace {

struct PinInterrupts {
    // Released once per callback; the test thread sleeps on it to prove that an interrupt can wake
    // a thread.
    TovuSemaphore* wake = nullptr;
    int calls = 0;
    // The exception number seen inside the callback, which for a device interrupt is 16 plus its
    // IRQ number.
    uint32_t ipsr = 0;
    bool masked = false;
    dolv::sim::PinDriver* board_chip = nullptr; // the charger's interrupt output on PC12
    // Works once: on_pin clears it before driving the net, since otherwise each new pair of edges
    // would cause another pair without end.
    bool redrive_in_callback = false;
};
// Global because the firmware lambdas capture nothing and the model events run after drive_later
// has returned.
PinInterrupts pi;

void on_pin(void* context) {
    auto* state = static_cast<PinInterrupts*>(context);
    ++state->calls;
    state->ipsr = __get_IPSR();
    state->masked = tovu_kernel_is_irq_or_masked();
    if (state->redrive_in_callback) {
        // A new pair of edges arrives while the callback runs.
        state->redrive_in_callback = false;
        state->board_chip->set(dolv::sim::Drive::High);
        state->board_chip->set(dolv::sim::Drive::Low);
    }
    // Released last, so a thread woken by it finds the fields above already filled in.
    tovu_semaphore_release(state->wake);
}

// The board chip changes its output at `delay_us` from now, as a model event.
void drive_later(uint32_t delay_us, std::initializer_list<dolv::sim::Drive> levels) {
    // The array behind an initializer list dies with the caller's statement, while the event runs
    // later, so the levels are copied and the closure owns its copy.
    std::vector<dolv::sim::Drive> steps(levels);
    // Widened before the multiplication, so delays above 4,294,967 microseconds do not wrap. All
    // levels are driven inside one event with no simulated time between them, which is how the
    // test gets two edges pending together.
    dolv::cpu::after_ns(uint64_t(delay_us) * 1000, [steps] {
        for (dolv::sim::Drive d : steps) {
            pi.board_chip->set(d);
        }
    });
}

// Gives the running total since the start of the run, not the calls made during the wait. The wait
// must be longer than the delay given to drive_later, as 10 ms is against 1 ms.
int calls_after(uint32_t wait_ms) {
    tovu_delay_ms(wait_ms);
    return pi.calls;
}

} // namespace

TEST(Gpio, DrivingTheNetRunsTheCallbackInItsInterruptWhichMayWakeAThread) {
    CoreResult r = run_firmware(
        [] {
            // The early steps, then the full clock set-up as "Init" runs it (it gives the
            // kernel's tick back its interrupt).
            board_test::init_early();
            tovu_hal_clock_init();
            // The test ends with eight callbacks and a single acquire, so the count peaks at 7,
            // under its limit of 16.
            pi.wake = tovu_semaphore_alloc(16, 0);
            // Driven low before the pin's triggers are set up, so the first High is a true rising
            // edge and the first call counted.
            pi.board_chip =
                new dolv::sim::PinDriver(dolv::sim::pin('C', 12), dolv::sim::Drive::Low);
            tovu_hal_gpio_init(&gpio_sd_card_ck, GpioModeInterruptRiseFall, GpioPullNo,
                               GpioSpeedLow);
            tovu_hal_gpio_add_int_callback(&gpio_sd_card_ck, on_pin, &pi);

            // A rising edge two milliseconds from now wakes this thread through the callback.
            drive_later(2000, {dolv::sim::Drive::High});
            ASSERT_EQ(tovu_semaphore_acquire(pi.wake, 100), TovuStatusOk);
            EXPECT_EQ(pi.calls, 1);
            EXPECT_EQ(pi.ipsr, 16u + EXTI12_IRQn);
            EXPECT_TRUE(pi.masked) << "runs in interrupt context";

            // Both edges pending at once: two calls.
            drive_later(1000, {dolv::sim::Drive::Low, dolv::sim::Drive::High});
            // One call before plus one for each of the two edges: a single interrupt must serve
            // the rising and the falling side separately.
            EXPECT_EQ(calls_after(10), 3);
            // Edges that come while the callback runs are not lost.
            pi.redrive_in_callback = true;
            drive_later(1000, {dolv::sim::Drive::Low});
            // The falling edge makes call 4, and the High and Low driven from inside that callback
            // make calls 5 and 6. The net ends low.
            EXPECT_EQ(calls_after(10), 6);

            // Masked: no calls (and pending edges cleared on masking).
            tovu_hal_gpio_disable_int_callback(&gpio_sd_card_ck);
            drive_later(1000, {dolv::sim::Drive::High});
            EXPECT_EQ(calls_after(10), 6);
            // Masking a second time drops the rising edge that came while the line was masked.
            // Left pending, it could fire on the enable below and make the next count 8 instead of
            // 7.
            tovu_hal_gpio_disable_int_callback(&gpio_sd_card_ck);
            tovu_hal_gpio_enable_int_callback(&gpio_sd_card_ck);
            drive_later(1000, {dolv::sim::Drive::Low});
            EXPECT_EQ(calls_after(10), 7);

            // Reconfiguring the other port's pin 12 leaves the line alone; this pin's own
            // reconfiguration shuts the line down.
            tovu_hal_gpio_init_simple(&gpio_front_display_power_en, GpioModeAnalog);
            drive_later(1000, {dolv::sim::Drive::High});
            EXPECT_EQ(calls_after(10), 8);
            tovu_hal_gpio_init_simple(&gpio_sd_card_ck, GpioModeAnalog);
            EXPECT_FALSE(EXTI->IMR1 & (1u << 12));
            EXPECT_FALSE((EXTI->RTSR1 | EXTI->FTSR1) & (1u << 12));
            drive_later(1000, {dolv::sim::Drive::Low});
            // The net still falls, but with mask and triggers cleared the count stays at 8.
            EXPECT_EQ(calls_after(10), 8);

            // Removed: the slot takes another callback, from any port.
            tovu_hal_gpio_remove_int_callback(&gpio_sd_card_ck);
            tovu_hal_gpio_add_int_callback(&gpio_front_display_power_en, on_pin, &pi);
        },
        board_test::board(true));
    EXPECT_CORE_PASSED(r);
}
