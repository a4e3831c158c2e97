// The co-processor's status lights (channel 3) and Matter switches (channel 7).
//
// Status lights: each 4-byte command (preset, blue, green, red) is what the lights show from
// then on; the channel keeps the last one and counts them. Frames of another size are counted
// and change nothing.
//
// Matter: the two virtual switches as the Matter side sees them. A 3-byte Request frame
// (type 1, device 0 or 1, state) sets a switch; a Reset frame (type 2) is counted (the
// switches keep their states, as the firmware's do). Anything else on the channel is counted
// as ignored. A change made on the Matter side (the bench) sets the switch and sends an Update
// frame (type 0, device, state) to the microcontroller.
//
// Both channels keep their state across a restart of the co-processor.
//
// Host code, core context only (host threads go through dolv::cpu::post).
#pragma once

#include "dolv/coproc/coproc.h"

#include <array>
#include <cstdint>
#include <memory>

namespace dolv::coproc {

constexpr uint8_t kChannelStatusLights = 3;
constexpr uint8_t kChannelMatter = 7;

class StatusLightsChannel : public ChannelHandler {
public:
    StatusLightsChannel();
    ~StatusLightsChannel() override;

    // The last command as it came (preset, blue, green, red); zeros before the first.
    const std::array<uint8_t, 4>& shown() const { return shown_; }
    uint64_t commands() const { return commands_; }
    uint64_t ignored() const { return ignored_; }

    void on_frame(Coprocessor& peer, const uint8_t* data, size_t size) override;

private:
    std::array<uint8_t, 4> shown_{};
    uint64_t commands_ = 0;
    uint64_t ignored_ = 0;
};

class MatterChannel : public ChannelHandler {
public:
    explicit MatterChannel(Coprocessor& peer);
    ~MatterChannel() override;

    static constexpr unsigned kSwitches = 2;

    bool switch_on(unsigned index) const { return switches_[index]; }
    uint64_t requests() const { return requests_; }
    uint64_t resets() const { return resets_; }
    uint64_t ignored() const { return ignored_; }
    // The last 3-byte frame that came, as it came (zeros before the first).
    const std::array<uint8_t, 3>& last_frame() const { return last_; }

    // A change on the Matter side: sets switch `index` (0 or 1) and tells the microcontroller.
    void set_from_matter(unsigned index, bool on);

    void on_frame(Coprocessor& peer, const uint8_t* data, size_t size) override;

private:
    Coprocessor& peer_;
    bool switches_[kSwitches] = {};
    std::array<uint8_t, 3> last_{};
    uint64_t requests_ = 0;
    uint64_t resets_ = 0;
    uint64_t ignored_ = 0;
};

std::unique_ptr<ChannelHandler> make_status_lights_channel();
std::unique_ptr<ChannelHandler> make_matter_channel(Coprocessor& peer);

// The channels of the attached co-processor, or null.
StatusLightsChannel* status_lights_channel();
MatterChannel* matter_channel();

} // namespace dolv::coproc
