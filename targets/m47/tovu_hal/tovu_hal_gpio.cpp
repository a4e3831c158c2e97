// Pin configuration and the sixteen external-interrupt lines.

#include "tovu_hal_gpio.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

#include <stm32u5xx.h>

namespace {

// One past the highest pin number, so it cannot be mistaken for a pin.
constexpr uint8_t kNoPin = 16U;

// Callbacks by line number (= pin number); at most one port per line.
GpioInterrupt gpio_interrupt[16];

// The order matters: the index is also the port code written to EXTICR and selects the standby
// pull registers. Port B must stay at 1.
GPIO_TypeDef* const kPorts[] = {GPIOA, GPIOB, GPIOC, GPIOD, GPIOE,
                                GPIOF, GPIOG, GPIOH, GPIOI, GPIOJ};

// The port's index (0 for A ... 9 for J), or -1.
int port_index(const GPIO_TypeDef* port) {
    // A linear search, as the table is short; a null port matches no entry and gives -1.
    for (int i = 0; i < (int)(sizeof kPorts / sizeof kPorts[0]); ++i) {
        if (kPorts[i] == port) {
            return i;
        }
    }
    return -1;
}

// The pin's number; halts for a null pin, an unknown port or a mask that is not one bit.
uint8_t checked_pin(const GpioPin* gpio) {
    // The null test comes first, since the others read through the pointer. A single bit has
    // nothing in common with itself minus one: 0x1000 & 0x0FFF is 0, while 0x3000 & 0x2FFF leaves
    // 0x2000 and halts.
    if (gpio == NULL || port_index(gpio->port) < 0 || gpio->pin == 0U ||
        (gpio->pin & (gpio->pin - 1U)) != 0U) {
        tovu_hal_gpio_invalid_argument_crash();
    }
    return tovu_hal_gpio_get_pin_num(gpio);
}

// The standby pull-up and pull-down registers of a port.
struct StandbyPulls {
    decltype(&PWR->PUCRA) up;
    decltype(&PWR->PDCRA) down;
};

// Expects an index already checked to be 0 to 9, so the default stands for port J.
StandbyPulls standby_pulls(int port) {
    switch (port) {
        case 0:
            return {&PWR->PUCRA, &PWR->PDCRA};
        case 1:
            return {&PWR->PUCRB, &PWR->PDCRB};
        case 2:
            return {&PWR->PUCRC, &PWR->PDCRC};
        case 3:
            return {&PWR->PUCRD, &PWR->PDCRD};
        case 4:
            return {&PWR->PUCRE, &PWR->PDCRE};
        case 5:
            return {&PWR->PUCRF, &PWR->PDCRF};
        case 6:
            return {&PWR->PUCRG, &PWR->PDCRG};
        case 7:
            return {&PWR->PUCRH, &PWR->PDCRH};
        case 8:
            return {&PWR->PUCRI, &PWR->PDCRI};
        default:
            return {&PWR->PUCRJ, &PWR->PDCRJ};
    }
}

// Replaces one field of a register packed with equal fields. Width 2, index 12 and value 1 give
// shift 24 and mask 0x03000000, and write 0x01000000. It reads, changes and writes back, so
// callers hold a critical section to keep changes to neighbouring pins from being lost.
void modify_field(decltype(&GPIOA->MODER) reg, uint32_t width, uint32_t index, uint32_t value) {
    uint32_t shift = width * index;
    uint32_t mask = ((1U << width) - 1U) << shift;
    *reg = (*reg & ~mask) | ((value << shift) & mask);
}

uint32_t exti_port(uint8_t line) {
    return (EXTI->EXTICR[line / 4U] >> (8U * (line % 4U))) & 0xFFU;
}

// Relies on the enumeration's order: the interrupt and event modes lie together, the event modes
// last.
bool is_interrupt_mode(GpioMode mode) {
    return mode >= GpioModeInterruptRise && mode <= GpioModeEventRiseFall;
}

// Runs the callback once per pending edge, so a rise and a fall seen in one interrupt call it
// twice, without telling which edge it was. The flag is cleared even with no callback installed,
// or the interrupt would be entered again and again.
void exti_dispatch(uint32_t line) {
    uint32_t bit = 1U << line;
    // Each flag is cleared before its callback runs, so an edge that comes while the callback
    // runs pends the line again instead of being lost.
    if (EXTI->RPR1 & bit) {
        EXTI->RPR1 = bit;
        if (gpio_interrupt[line].callback != NULL) {
            gpio_interrupt[line].callback(gpio_interrupt[line].context);
        }
    }
    if (EXTI->FPR1 & bit) {
        EXTI->FPR1 = bit;
        // Tested again because the first call may have removed the callback.
        if (gpio_interrupt[line].callback != NULL) {
            gpio_interrupt[line].callback(gpio_interrupt[line].context);
        }
    }
}

} // namespace

void tovu_hal_gpio_invalid_argument_crash(void) {
    tovu_crash("Invalid argument");
}

uint8_t tovu_hal_gpio_get_pin_num(const GpioPin* gpio) {
    // The count of trailing zeros is undefined for 0, so an empty mask is answered here. A mask of
    // 0x1000 gives 12.
    if (gpio->pin == 0U) {
        return kNoPin;
    }
    return (uint8_t)__builtin_ctz(gpio->pin);
}

// Configures one pin in a single critical section, because its port, power and EXTI registers are
// shared with other pins. Speed, pull, alternate function and output type are set before the mode,
// so the pin does not start driving with old settings.
void tovu_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn) {
    uint8_t n = checked_pin(gpio);
    int port = port_index(gpio->port);
    GPIO_TypeDef* regs = gpio->port;
    uint32_t bit = 1U << n;

    TOVU_CRITICAL_ENTER();
    // 1. Speed (a value above 3 leaves it as it is).
    if (speed <= GpioSpeedVeryHigh) {
        modify_field(&regs->OSPEEDR, 2U, n, speed);
    }

    // 2. Pull, in the pin's field and in the power controller's standby pulls.
    StandbyPulls pulls = standby_pulls(port);
    // The two standby bits of a pin are kept exclusive: choosing one direction clears the other,
    // and no pull clears both.
    switch (pull) {
        case GpioPullUp:
            modify_field(&regs->PUPDR, 2U, n, 1U);
            *pulls.up |= bit;
            *pulls.down &= ~bit;
            break;
        case GpioPullDown:
            modify_field(&regs->PUPDR, 2U, n, 2U);
            *pulls.down |= bit;
            *pulls.up &= ~bit;
            break;
        case GpioPullNo:
            modify_field(&regs->PUPDR, 2U, n, 0U);
            *pulls.up &= ~bit;
            *pulls.down &= ~bit;
            break;
        default:
            tovu_crash("Incorrect GpioPull");
    }

    if (is_interrupt_mode(mode)) {
        // 3. An input whose line follows this port; the interrupt stays masked until a callback
        //    is added. Triggers set earlier stay set.
        modify_field(&regs->MODER, 2U, n, 0U);
        // For pin 12 of port B this puts 1 into the lowest byte of EXTICR[3]. A line follows one
        // port at a time, so this takes it from any port that had it.
        uint32_t shift = 8U * (n % 4U);
        EXTI->EXTICR[n / 4U] =
            (EXTI->EXTICR[n / 4U] & ~(0xFFU << shift)) | ((uint32_t)port << shift);
        bool event = mode >= GpioModeEventRise;
        bool rise = mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall ||
                    mode == GpioModeEventRise || mode == GpioModeEventRiseFall;
        bool fall = mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall ||
                    mode == GpioModeEventFall || mode == GpioModeEventRiseFall;
        // Event modes also open the event mask; the interrupt mask is left alone in both cases.
        if (event) {
            EXTI->EMR1 |= bit;
        }
        if (rise) {
            EXTI->RTSR1 |= bit;
        }
        if (fall) {
            EXTI->FTSR1 |= bit;
        }
    } else {
        // 4. A line that this pin drives and that is unmasked is shut down first.
        if (exti_port(n) == (uint32_t)port && (EXTI->IMR1 & bit) != 0U) {
            // Masked first, so no new interrupt comes while flags and triggers are cleared. The
            // callback stays in the table and has to be removed before another can be added. A
            // line that is still masked skips this block and keeps its triggers, which lets a pin
            // be set up as interrupt first and output second.
            EXTI->IMR1 &= ~bit;
            EXTI->RPR1 = bit;
            EXTI->FPR1 = bit;
            EXTI->RTSR1 &= ~bit;
            EXTI->FTSR1 &= ~bit;
        }
        if (mode == GpioModeAltFunctionPushPull || mode == GpioModeAltFunctionOpenDrain) {
            tovu_check(alt_fn < GpioAltFnUnused);
            // Eight pins of 4 bits share a register: pin 12 uses AFR[1], bits 16 to 19. It is
            // chosen before the mode changes, so the pin never carries another peripheral's signal
            // in between.
            modify_field(&regs->AFR[n / 8U], 4U, n % 8U, alt_fn);
        }
        // Input and analog modes do not drive the pin, so their output type is left as it is.
        switch (mode) {
            case GpioModeOutputPushPull:
            case GpioModeAltFunctionPushPull:
                regs->OTYPER &= ~bit;
                break;
            case GpioModeOutputOpenDrain:
            case GpioModeAltFunctionOpenDrain:
                regs->OTYPER |= bit;
                break;
            default:
                break;
        }
        // Last step, as this puts the pin into use: 0 is input, 1 output, 2 alternate function and
        // 3 analog.
        switch (mode) {
            case GpioModeInput:
                modify_field(&regs->MODER, 2U, n, 0U);
                break;
            case GpioModeOutputPushPull:
            case GpioModeOutputOpenDrain:
                modify_field(&regs->MODER, 2U, n, 1U);
                break;
            case GpioModeAltFunctionPushPull:
            case GpioModeAltFunctionOpenDrain:
                modify_field(&regs->MODER, 2U, n, 2U);
                break;
            case GpioModeAnalog:
                modify_field(&regs->MODER, 2U, n, 3U);
                break;
            default:
                tovu_crash("Incorrect GpioMode");
        }
    }
    TOVU_CRITICAL_EXIT();
}

void tovu_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    // Alternate modes need a function number, which this form cannot pass on, so they must use the
    // extended call.
    tovu_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    tovu_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void tovu_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    tovu_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

void tovu_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback callback, void* context) {
    tovu_check(gpio != NULL && callback != NULL);
    uint8_t n = checked_pin(gpio);
    TOVU_CRITICAL_ENTER();
    // Pins with the same number on different ports share one entry. Even the same pin must remove
    // its callback before adding a new one.
    tovu_check(gpio_interrupt[n].callback == NULL); // one pin per line number
    gpio_interrupt[n].callback = callback;
    gpio_interrupt[n].context = context;
    // Unmasked after the entry is filled, so the first interrupt finds both callback and context.
    EXTI->IMR1 |= 1U << n;
    TOVU_CRITICAL_EXIT();
}

// Does not require a callback: the dispatcher clears the flags of a line without one.
void tovu_hal_gpio_enable_int_callback(const GpioPin* gpio) {
    uint8_t n = checked_pin(gpio);
    TOVU_CRITICAL_ENTER();
    EXTI->IMR1 |= 1U << n;
    TOVU_CRITICAL_EXIT();
}

void tovu_hal_gpio_disable_int_callback(const GpioPin* gpio) {
    uint8_t n = checked_pin(gpio);
    TOVU_CRITICAL_ENTER();
    // Masking before clearing keeps an old edge from firing when the line is enabled again. The
    // callback stays installed for that.
    EXTI->IMR1 &= ~(1U << n);
    EXTI->RPR1 = 1U << n;
    EXTI->FPR1 = 1U << n;
    TOVU_CRITICAL_EXIT();
}

void tovu_hal_gpio_remove_int_callback(const GpioPin* gpio) {
    uint8_t n = checked_pin(gpio);
    TOVU_CRITICAL_ENTER();
    // The same shutdown as disabling, after which the entry is emptied and the line number is free
    // for another pin. Port selection and triggers stay set.
    EXTI->IMR1 &= ~(1U << n);
    EXTI->RPR1 = 1U << n;
    EXTI->FPR1 = 1U << n;
    gpio_interrupt[n].callback = NULL;
    gpio_interrupt[n].context = NULL;
    TOVU_CRITICAL_EXIT();
}

// Gives each line its own handler with the line number fixed, so the dispatcher need not search
// for the source.
#define DOLV_EXTI_HANDLER(n)                                                                       \
    void EXTI##n##_IRQHandler(void) {                                                              \
        exti_dispatch(n);                                                                          \
    }
extern "C" {
// C linkage keeps the plain names that the vector table refers to; mangled names would not replace
// the default handlers.
DOLV_EXTI_HANDLER(0)
DOLV_EXTI_HANDLER(1)
DOLV_EXTI_HANDLER(2)
DOLV_EXTI_HANDLER(3)
DOLV_EXTI_HANDLER(4)
DOLV_EXTI_HANDLER(5)
DOLV_EXTI_HANDLER(6)
DOLV_EXTI_HANDLER(7)
DOLV_EXTI_HANDLER(8)
DOLV_EXTI_HANDLER(9)
DOLV_EXTI_HANDLER(10)
DOLV_EXTI_HANDLER(11)
DOLV_EXTI_HANDLER(12)
DOLV_EXTI_HANDLER(13)
DOLV_EXTI_HANDLER(14)
DOLV_EXTI_HANDLER(15)
}
