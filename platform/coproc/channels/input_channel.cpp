/*
 * Turns simulated button, switch and encoder actions into four-byte frames for the
 * microcontroller. press, release, turn and set_switch all go through report, which sends one
 * frame and counts it. Button and switch states are remembered, so an action that changes nothing
 * sends nothing and returns false. The newest channel registers itself in a static pointer that
 * input_channel() reads.
 */
#include "dolv/coproc/input_channel.h"

#include <cstdio>
#include <cstdlib>

namespace dolv::coproc {

namespace {

constexpr uint8_t kDeviceButton = 0;
constexpr uint8_t kDeviceSwitch = 1;
constexpr uint8_t kDeviceEncoder = 2;
constexpr uint8_t kActionPress = 0;
constexpr uint8_t kActionRelease = 1;

InputChannel*& current() {
    static InputChannel* channel = nullptr;
    return channel;
}

} // namespace

InputChannel::InputChannel(Coprocessor& peer) : peer_(peer) {
    current() = this;
}

InputChannel::~InputChannel() {
    // An older channel may be destroyed after a newer one has registered; the test keeps the newer
    // one reachable.
    if (current() == this) {
        current() = nullptr;
    }
}

void InputChannel::report(uint8_t device, uint8_t a, uint8_t b) {
    const uint8_t bytes[4] = {device, 0, a, b};
    peer_.send(kChannelInput, bytes, sizeof(bytes));
    ++reports_;
}

bool InputChannel::press(Button button) {
    bool& h = held_[unsigned(button)];
    if (h) {
        return false;
    }
    h = true;
    report(kDeviceButton, uint8_t(button), kActionPress);
    return true;
}

bool InputChannel::release(Button button) {
    bool& h = held_[unsigned(button)];
    if (!h) {
        return false;
    }
    h = false;
    report(kDeviceButton, uint8_t(button), kActionRelease);
    return true;
}

bool InputChannel::held(Button button) const {
    return held_[unsigned(button)];
}

// Each step is a frame of its own, not a total: turn(-3) sends three frames ending in FF FF, and
// turn(0) sends none.
void InputChannel::turn(int steps) {
    // +1 and -1 as signed 16-bit little-endian.
    const uint8_t lo = steps > 0 ? 0x01 : 0xFF;
    const uint8_t hi = steps > 0 ? 0x00 : 0xFF;
    for (int i = 0, n = steps > 0 ? steps : -steps; i < n; ++i) {
        report(kDeviceEncoder, lo, hi);
    }
}

bool InputChannel::set_switch(unsigned position) {
    // Positions run from 0 to kSwitchPositions - 1; another value ends the process before it can
    // be stored or sent.
    if (position >= kSwitchPositions) {
        std::fprintf(stderr, "coproc: the mode switch has no position %u (0 to %u)\n", position,
                     kSwitchPositions - 1);
        std::abort();
    }
    if (position == switch_position_) {
        return false;
    }
    switch_position_ = position;
    report(kDeviceSwitch, uint8_t(position), 0);
    return true;
}

void InputChannel::on_frame(Coprocessor&, const uint8_t*, size_t) {
    // The channel only goes to the microcontroller: nothing to do with what comes back.
}

std::unique_ptr<ChannelHandler> make_input_channel(Coprocessor& peer) {
    return std::make_unique<InputChannel>(peer);
}

InputChannel* input_channel() {
    return current();
}

} // namespace dolv::coproc
