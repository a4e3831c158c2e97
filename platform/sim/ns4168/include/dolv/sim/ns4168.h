// The NS4168 class-D amplifier, watching its control pin (PC7 on this board).
//
// The pin held low for more than 100 us shuts the amplifier down and starts a new count; every
// rising edge after that counts one pulse; once the pin has stayed high for 150 us the count is
// latched as the amplifier's mode (the number of pulses picks its high-pass corner) and it plays.
//
// Host code, core context only.
#pragma once

#include "dolv/cpu.h"
#include "dolv/sim/gpio.h"

#include <cstdint>
#include <vector>

namespace dolv::sim {

class Ns4168 {
public:
    static constexpr uint64_t kShutdownNs = 100'000;
    static constexpr uint64_t kLatchNs = 150'000;

    explicit Ns4168(Pin control = pin('C', 7));
    ~Ns4168();
    Ns4168(const Ns4168&) = delete;
    Ns4168& operator=(const Ns4168&) = delete;

    bool on() const { return on_; }
    unsigned mode() const { return on_ ? mode_ : 0; } // latched pulse count
    unsigned edges() const { return edges_; }         // rising edges of the count under way
    // Every latched mode, in order, with the core time at which it latched.
    struct Latch {
        unsigned pulses;
        uint64_t at_ns;
    };
    const std::vector<Latch>& latches() const { return latches_; }

private:
    void level(bool high);

    uint64_t watch_ = 0;
    bool high_ = false;
    bool on_ = false;
    unsigned mode_ = 0;
    unsigned edges_ = 0;
    uint64_t fell_ns_ = 0;
    cpu::EventId latch_ = 0;
    cpu::EventId shutdown_ = 0;
    std::vector<Latch> latches_;
};

} // namespace dolv::sim
