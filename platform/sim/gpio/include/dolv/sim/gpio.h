// The chip's GPIO ports A to J, the nets behind their pins, and the external-interrupt controller
// (EXTI).
//
// Ports: the registers read back as the reference manual gives them (MODER, OTYPER, OSPEEDR,
// PUPDR, ODR, AFR, with BSRR and BRR acting on ODR); IDR reads the level of each pin's net (0 for
// an analog pin, whose input is off). Writes need the port's clock (AHB2ENR1 GPIOxEN); a pulse
// of the port's reset returns its registers to their reset values.
//
// Nets: every pin has a net that board models see and drive. The level of a net is resolved from
// its strong drivers (the chip's output: push-pull, or open drain pulling low; a peripheral's
// output on an alternate-function pin; external drivers at Low or High) and, when none drives
// it, its pulls (external pulls first, then the pin's own pull-up or pull-down); a net nobody
// drives or pulls keeps its last level. Contention between strong drivers resolves low (and is
// reported once per pin on the standard error). Watchers hear every change of the level.
//
// EXTI: lines 0 to 15 follow the input of pin n of the port that EXTICR selects; an edge that
// matches RTSR1 / FTSR1 sets RPR1 / FPR1, and a pending line whose IMR1 bit is set asserts its
// interrupt (EXTIn_IRQn) as a level: it stays pending, and a handler that returns without
// clearing RPR1 / FPR1 is entered again. SWIER1 sets RPR1. A level change of an output pin reaches
// its line too.
//
// Host code, core context only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace dolv::sim {

// A pin: port 0 (A) to 9 (J), number 0 to 15.
struct Pin {
    uint8_t port;
    uint8_t number;
    bool operator==(const Pin&) const = default;
};
constexpr Pin pin(char port, unsigned number) {
    return Pin{uint8_t(port - 'A'), uint8_t(number)};
}

// What an external driver does to a net.
enum class Drive : uint8_t {
    None,     // released (high impedance)
    Low,      // strong low
    High,     // strong high
    PullUp,   // weak high (a resistor to the supply)
    PullDown, // weak low
};

// Attaches the ten ports and the EXTI controller (once per process; later calls do nothing).
void attach_gpio();

// The resolved level of a pin's net.
bool pin_level(Pin pin);

// The pin's configuration as programmed (MODER 0-3, OTYPER, PUPDR 0-2, AFR 0-15, OSPEEDR 0-3).
struct PinConfig {
    unsigned mode;
    bool open_drain;
    unsigned pull;
    unsigned alternate;
    unsigned speed;
};
PinConfig pin_config(Pin pin);

// Whether the chip drives the net (an output, or an alternate function whose peripheral drives
// it), and the level it drives.
std::optional<bool> pin_chip_drive(Pin pin);

// An external driver of a net (a chip on the board, a button, a test). Released on destruction.
class PinDriver {
public:
    explicit PinDriver(Pin pin, Drive drive = Drive::None);
    ~PinDriver();
    PinDriver(const PinDriver&) = delete;
    PinDriver& operator=(const PinDriver&) = delete;

    void set(Drive drive);
    Drive drive() const { return drive_; }
    Pin pin() const { return pin_; }

private:
    Pin pin_;
    Drive drive_;
    uint64_t id_;
};

// Calls `fn` with the new level on every change of the net's level; returns a handle for
// unwatch_pin.
uint64_t watch_pin(Pin pin, std::function<void(bool level)> fn);
void unwatch_pin(uint64_t handle);

// Whether the net's level changing to `level` would be seen at once: by an unmasked EXTI line
// of the pin triggered on that edge, or by a model watching the net. (Reads of IDR and of the
// pending flags see it anyway, as a register access first runs what came due.)
bool pin_edge_observed(Pin pin, bool level);

// A peripheral model's output on a pin set to an alternate function (nullopt: it does not drive
// the pin). Takes effect while the pin is in alternate-function mode.
void set_alternate_output(Pin pin, std::optional<bool> level);

} // namespace dolv::sim
