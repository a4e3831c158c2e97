/*
 * Keeps the status-light bytes last sent by the microcontroller and the Matter switch states
 * shared with it. Light frames only come in and are copied whole. Matter goes both ways:
 * set_from_matter stores a state and sends an update, while on_frame takes in requests and resets
 * without answering them. Frames that do not fit are only counted.
 */
#include "dolv/coproc/lights_matter_channels.h"

namespace dolv::coproc {

namespace {

constexpr uint8_t kMatterUpdate = 0;
constexpr uint8_t kMatterRequest = 1;
constexpr uint8_t kMatterReset = 2;

StatusLightsChannel*& current_lights() {
    static StatusLightsChannel* channel = nullptr;
    return channel;
}

MatterChannel*& current_matter() {
    static MatterChannel* channel = nullptr;
    return channel;
}

} // namespace

StatusLightsChannel::StatusLightsChannel() {
    current_lights() = this;
}

StatusLightsChannel::~StatusLightsChannel() {
    if (current_lights() == this) {
        current_lights() = nullptr;
    }
}

void StatusLightsChannel::on_frame(Coprocessor&, const uint8_t* data, size_t size) {
    // The frame must hold exactly one byte per entry of shown_; otherwise the lights keep their
    // earlier values.
    if (size != shown_.size()) {
        ++ignored_;
        return;
    }
    for (size_t i = 0; i < shown_.size(); ++i) {
        shown_[i] = data[i];
    }
    ++commands_;
}

MatterChannel::MatterChannel(Coprocessor& peer) : peer_(peer) {
    current_matter() = this;
}

MatterChannel::~MatterChannel() {
    if (current_matter() == this) {
        current_matter() = nullptr;
    }
}

// The index must be below kSwitches, as it is used directly as a subscript.
void MatterChannel::set_from_matter(unsigned index, bool on) {
    switches_[index] = on;
    const uint8_t frame[3] = {kMatterUpdate, uint8_t(index), uint8_t(on ? 1 : 0)};
    peer_.send(kChannelMatter, frame, sizeof frame);
}

void MatterChannel::on_frame(Coprocessor&, const uint8_t* data, size_t size) {
    if (size != 3) {
        ++ignored_;
        return;
    }
    // Recorded before the type is looked at, so last_ can also hold a three-byte frame that is
    // then counted as ignored.
    last_ = {data[0], data[1], data[2]};
    // A request with an index out of range falls through to ignored_. Any nonzero third byte means
    // on, and a reset leaves the switches as they are.
    if (data[0] == kMatterRequest && data[1] < kSwitches) {
        switches_[data[1]] = data[2] != 0;
        ++requests_;
    } else if (data[0] == kMatterReset) {
        ++resets_;
    } else {
        ++ignored_;
    }
}

std::unique_ptr<ChannelHandler> make_status_lights_channel() {
    return std::make_unique<StatusLightsChannel>();
}

std::unique_ptr<ChannelHandler> make_matter_channel(Coprocessor& peer) {
    return std::make_unique<MatterChannel>(peer);
}

StatusLightsChannel* status_lights_channel() {
    return current_lights();
}

MatterChannel* matter_channel() {
    return current_matter();
}

} // namespace dolv::coproc
