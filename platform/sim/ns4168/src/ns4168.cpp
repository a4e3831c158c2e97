/*
 * Turns edges on the control pin into a latched pulse count, and frames on the audio link into a
 * recording. Pin changes enter level(), which arms or cancels two timed events: one after a long
 * low shuts the amplifier down, one after a long high latches the count and turns it on.
 * link_frame() keeps a sample only while the amplifier is on and link_started() has found the
 * format decodable.
 */
#include "dolv/sim/ns4168.h"

namespace dolv::sim {

Ns4168::Ns4168(Pin control) {
    high_ = pin_level(control);
    fell_ns_ = cpu::is_running() ? cpu::now_ns() : 0;
    watch_ = watch_pin(control, [this](bool high) { level(high); });
}

Ns4168::~Ns4168() {
    unwatch_pin(watch_);
    cpu::cancel(latch_);
    cpu::cancel(shutdown_);
}

void Ns4168::level(bool high) {
    if (high == high_) {
        return;
    }
    high_ = high;
    uint64_t now = cpu::now_ns();
    if (!high) {
        fell_ns_ = now;
        // A fall within 150 us of the rise cancels the latch, so the count keeps growing: three
        // short pulses and then a steady high latch mode 3.
        cpu::cancel(latch_);
        latch_ = 0;
        shutdown_ = cpu::after_ns(kShutdownNs, [this] {
            shutdown_ = 0;
            on_ = false;
            edges_ = 0;
        });
        return;
    }
    cpu::cancel(shutdown_);
    shutdown_ = 0;
    if (now - fell_ns_ > kShutdownNs) {
        edges_ = 0; // the long low already shut the amplifier down: a new count begins
        on_ = false;
    }
    ++edges_;
    latch_ = cpu::after_ns(kLatchNs, [this] {
        latch_ = 0;
        mode_ = edges_;
        on_ = true;
        latches_.push_back({mode_, cpu::now_ns()});
    });
}

bool Ns4168::decodable(const AudioLinkFormat& f) {
    return (f.frame_bits == 32 || f.frame_bits == 64) && f.sync_active_bits == f.frame_bits / 2 &&
           f.sync_active_low && f.sync_channel_side && f.sync_one_bit_early &&
           f.data_on_falling_edge && !f.lsb_first && f.slots == 2 &&
           f.slot_bits == f.frame_bits / 2 && f.data_bits >= 16 && f.data_bits <= f.slot_bits &&
           f.first_bit_offset == 0 && f.frame_rate_hz >= 8'000 && f.frame_rate_hz <= 96'000;
}

void Ns4168::link_started(const AudioLinkFormat& format) {
    format_ = format;
    link_ = decodable(format) ? Link::I2s : Link::Other;
}

void Ns4168::link_frame(int32_t slot0, int32_t) {
    if (!on_ || link_ != Link::I2s) {
        return;
    }
    if (recording_.size() >= kMaxRecordedSamples) {
        ++dropped_;
        return;
    }
    if (recording_.empty()) {
        recording_rate_hz_ = format_.frame_rate_hz;
    }
    // Keeps the top 16 bits: 24-bit data is shifted right by 8. decodable() requires at least 16
    // data bits, so the shift cannot be negative.
    recording_.push_back(int16_t(slot0 >> (format_.data_bits - 16)));
}

void Ns4168::link_stopped() {
    link_ = Link::None;
}

void Ns4168::clear_recording() {
    recording_.clear();
    recording_.shrink_to_fit();
    recording_rate_hz_ = 0;
    dropped_ = 0;
}

} // namespace dolv::sim
