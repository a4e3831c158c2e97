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

} // namespace dolv::sim
