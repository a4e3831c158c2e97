// The NS4168 class-D amplifier, watching its control pin (PC7 on this board) and listening to
// the audio link of SAI1 block A (dolv/sim/sai.h).
//
// The pin held low for more than 100 us shuts the amplifier down and starts a new count; every
// rising edge after that counts one pulse; once the pin has stayed high for 150 us the count is
// latched as the amplifier's mode (the number of pulses picks its high-pass corner) and it plays.
//
// It decodes the link in the I2S format only: the frame sync low for the left channel (slot 0)
// and high for the right, each half of a 32- or 64-bit frame, changing one bit clock before the
// first data bit, data changing on the falling edge of the bit clock, most significant bit
// first, 16 to 32 data bits a slot, at 8 to 96 kHz. It plays the left channel. While it is on
// and the link is such, every frame's left sample (its top 16 bits) is recorded, at most
// kMaxRecordedSamples of them (further ones are counted as dropped); a link in another format
// plays nothing.
//
// Host code, core context only.
#pragma once

#include "dolv/cpu.h"
#include "dolv/sim/gpio.h"
#include "dolv/sim/sai.h"

#include <cstdint>
#include <vector>

namespace dolv::sim {

class Ns4168 final : public AudioLinkListener {
public:
    static constexpr uint64_t kShutdownNs = 100'000;
    static constexpr uint64_t kLatchNs = 150'000;
    static constexpr size_t kMaxRecordedSamples = 30u * 48'000u; // 30 s at 48 kHz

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
    // The pulses of the last latched mode (0: none yet).
    unsigned last_pulses() const { return latches_.empty() ? 0 : latches_.back().pulses; }

    // The link as the amplifier hears it.
    enum class Link { None, I2s, Other };
    Link link() const { return link_; }
    uint32_t link_rate_hz() const { return format_.frame_rate_hz; }

    // What it played since the last clear_recording (16-bit samples of the left channel), and
    // the frames it played beyond the recording's limit.
    const std::vector<int16_t>& recording() const { return recording_; }
    uint32_t recording_rate_hz() const { return recording_rate_hz_; }
    uint64_t dropped() const { return dropped_; }
    void clear_recording();

    void link_started(const AudioLinkFormat& format) override;
    void link_frame(int32_t slot0, int32_t slot1) override;
    void link_stopped() override;

private:
    void level(bool high);
    static bool decodable(const AudioLinkFormat& f);

    uint64_t watch_ = 0;
    bool high_ = false;
    bool on_ = false;
    unsigned mode_ = 0;
    unsigned edges_ = 0;
    uint64_t fell_ns_ = 0;
    cpu::EventId latch_ = 0;
    cpu::EventId shutdown_ = 0;
    std::vector<Latch> latches_;
    Link link_ = Link::None;
    AudioLinkFormat format_;
    std::vector<int16_t> recording_;
    uint32_t recording_rate_hz_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace dolv::sim
