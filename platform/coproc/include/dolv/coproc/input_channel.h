// The co-processor's input channel (channel 0): it reads the board's three buttons, its encoder
// and its five-position mode switch, and reports each change to the microcontroller in one
// 4-byte report: byte 0 the device (0 button, 1 switch, 2 encoder), byte 1 padding, then for a
// button its number (0 OK, 1 Back, 2 Start) and its action (0 press, 1 release), for the switch
// its position (0 to 4), for the encoder the step as a signed 16-bit little-endian delta.
//
// The bench acts on the controls through this interface. A change that changes nothing (pressing
// a held button, moving the switch to where it is) sends no report. The controls keep their
// state across a restart of the co-processor, as the physical ones do; reports made while it is
// held in reset or in its boot loader are lost; reports made before the link is up wait for it.
//
// Host code, core context only (host threads go through dolv::cpu::post).
#pragma once

#include "dolv/coproc/coproc.h"

#include <cstdint>
#include <memory>

namespace dolv::coproc {

constexpr uint8_t kChannelInput = 0;

enum class Button : uint8_t { Ok = 0, Back = 1, Start = 2 };
constexpr unsigned kButtons = 3;
constexpr unsigned kSwitchPositions = 5;

class InputChannel : public ChannelHandler {
public:
    explicit InputChannel(Coprocessor& peer);
    ~InputChannel() override;

    // A button goes down or up: true when that changed it (and a report was made).
    bool press(Button button);
    bool release(Button button);
    bool held(Button button) const;

    // The encoder turns by `steps` detents (positive: up): one report of +1 or -1 per step.
    void turn(int steps);

    // The mode switch moves to `position` (0 to 4): true when that changed it. A position out of
    // range stops the simulation with a message.
    bool set_switch(unsigned position);
    unsigned switch_position() const { return switch_position_; }

    // Reports made so far.
    uint64_t reports() const { return reports_; }

    void on_frame(Coprocessor& peer, const uint8_t* data, size_t size) override;

private:
    void report(uint8_t device, uint8_t a, uint8_t b);

    Coprocessor& peer_;
    bool held_[kButtons] = {};
    unsigned switch_position_ = 0;
    uint64_t reports_ = 0;
};

// The input channel's handler for `peer`.
std::unique_ptr<ChannelHandler> make_input_channel(Coprocessor& peer);

// The input channel of the attached co-processor, or null (none attached, or its handler was
// replaced).
InputChannel* input_channel();

} // namespace dolv::coproc
