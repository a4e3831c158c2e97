/*
 * Simulates the peer at the far end of the USART1 link. Bytes transmitted by the firmware enter
 * on_line_byte(), fill a frame, pass a CRC check and reach their channel's handler; outgoing
 * frames wait in a queue that pump() feeds to the line once linked. Pin watchers drive the state:
 * reset low holds the peer, its release starts the application or the boot loader, and a low pulse
 * on the interrupt line starts synchronisation, which the last leader byte completes.
 * attach_coprocessor() must run first, since it attaches the USART and creates the pins the other
 * methods use.
 */
#include "dolv/coproc/coproc.h"

#include "dolv/coproc/boot_loader.h"

#include "dolv/cpu.h"
#include "dolv/sim/gpio.h"
#include "dolv/sim/usart.h"

#include "channels.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dolv::coproc {

namespace {

constexpr sim::Pin kIrqPin = sim::pin('C', 6);
constexpr sim::Pin kResetPin = sim::pin('A', 4);
constexpr sim::Pin kBootPin = sim::pin('C', 7);

constexpr uint64_t kEchoDelayNs = 2'000;            // turnaround of a leader echo
constexpr uint64_t kRequestPulseNs = 20'000;        // its re-synchronisation request
constexpr uint64_t kQuietAfterLinkNs = 150'000'000; // before its first frame on a new link
constexpr uint64_t kBootTimeNs = 50'000'000;        // application start after a reset
constexpr uint64_t kPumpPeriodNs = 100'000;         // how often it looks at its line while sending
constexpr size_t kMaxQueuedFrames = 16384;          // its send queue (16 MB)

// Dereferences the port directly, so it may be called only after attach_coprocessor() has attached
// USART1.
sim::Usart& line() {
    return *sim::usart(sim::UsartPort::Usart1);
}

Coprocessor*& instance() {
    static Coprocessor* peer = nullptr;
    return peer;
}

} // namespace

// Bitwise CRC, most significant bit first, starting from 0 with no final inversion. The single
// byte 0x01 enters as 0x0100, reaches 0x8000 after seven shifts, and the eighth shifts that bit
// out and leaves 0x0007.
uint16_t crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint16_t(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x0007) : uint16_t(crc << 1);
        }
    }
    return crc;
}

// The length and the checksum are stored low byte first, and the checksum sits in the last two
// bytes whatever the data size. Oversized data is cut to kFrameDataMax here; send() refuses it
// beforehand.
RawFrame encode_frame(uint8_t channel, const uint8_t* data, size_t size) {
    if (size > kFrameDataMax) {
        size = kFrameDataMax;
    }
    // Zero-fills the frame, so the gap between short data and the checksum is defined; the
    // checksum does not cover that gap.
    RawFrame f{};
    f[0] = channel;
    f[1] = uint8_t(size);
    f[2] = uint8_t(size >> 8);
    // With no data the pointer may be null, which memcpy does not allow even for a size of 0.
    if (size != 0) {
        std::memcpy(&f[3], data, size);
    }
    uint16_t check = crc16(f.data(), 3 + size);
    f[kFrameSize - 2] = uint8_t(check);
    f[kFrameSize - 1] = uint8_t(check >> 8);
    return f;
}

bool frame_is_valid(const RawFrame& f) {
    uint16_t size = frame_size(f);
    // The length comes from the line, so it is bounded before crc16() uses it to decide how far to
    // read.
    if (size > kFrameDataMax) {
        return false;
    }
    uint16_t check = uint16_t(f[kFrameSize - 2] | (f[kFrameSize - 1] << 8));
    return crc16(f.data(), 3 + size) == check;
}

// The co-processor's side of its pins: a pull-up and an open-drain output on the interrupt line,
// its reset input's pull-up, and the watchers.
struct Coprocessor::Pins {
    sim::PinDriver irq{kIrqPin, sim::Drive::PullUp};
    sim::PinDriver reset_pull{kResetPin, sim::Drive::PullUp};
    uint64_t irq_watch = 0;
    uint64_t reset_watch = 0;
};

Coprocessor::Coprocessor() {
    rx_buf_.reserve(kFrameSize);
}

template <class F>
void Coprocessor::later(uint64_t delay_ns, F fn) {
    uint64_t gen = generation_;
    cpu::after_ns(delay_ns, [this, gen, fn] {
        if (gen == generation_) {
            fn();
        }
    });
}

uint64_t Coprocessor::byte_time_ns() const {
    uint64_t ps = line().frame_time_ps();
    // Picoseconds to nanoseconds, rounded down; 1000 ns stands in while the line reports no frame
    // time.
    return ps == 0 ? 1000 : ps / 1000;
}

// ---- Channels ----------------------------------------------------------------------------------

void Coprocessor::set_handler(uint8_t channel, std::unique_ptr<ChannelHandler> handler) {
    // A wrong channel here is a programming error and aborts, whereas handler() returns null for
    // one, because there the number arrives in a received frame.
    if (channel >= kChannels) {
        std::fprintf(stderr, "coproc: no channel %u\n", unsigned(channel));
        std::abort();
    }
    handlers_[channel] = std::move(handler);
}

ChannelHandler* Coprocessor::handler(uint8_t channel) const {
    return channel < kChannels ? handlers_[channel].get() : nullptr;
}

// ---- Sending -----------------------------------------------------------------------------------

bool Coprocessor::send(uint8_t channel, const uint8_t* data, size_t size) {
    if (size > kFrameDataMax) {
        return false;
    }
    send_raw(encode_frame(channel, data, size));
    return true;
}

void Coprocessor::send_raw(const RawFrame& frame) {
    if (state_ == State::Held || state_ == State::BootLoader) {
        return; // nothing runs that could send
    }
    if (out_queue_.size() >= kMaxQueuedFrames) {
        std::fprintf(stderr, "coproc: more than %zu frames queued for the link\n",
                     kMaxQueuedFrames);
        std::abort();
    }
    out_queue_.push_back(frame);
    schedule_pump(0);
}

void Coprocessor::send_damaged(uint8_t channel, const uint8_t* data, size_t size) {
    RawFrame f = encode_frame(channel, data, size);
    // Flipping one checksum bit leaves the header and data intact but makes frame_is_valid() fail
    // for this frame.
    f[kFrameSize - 2] ^= 0x01;
    send_raw(f);
}

// Keeps one effective pump() call pending. pump_at_ps_ is its due time, 0 when there is none; an
// earlier request replaces a later one.
void Coprocessor::schedule_pump(uint64_t delay_ns) {
    uint64_t at = cpu::now_ps() + delay_ns * 1000;
    if (pump_at_ps_ != 0 && pump_at_ps_ <= at) {
        return; // an earlier look is due anyway
    }
    pump_at_ps_ = at;
    later(delay_ns, [this, at] {
        // A call that was replaced by an earlier one finds a different time here and does nothing.
        if (pump_at_ps_ == at) {
            pump_at_ps_ = 0;
            pump();
        }
    });
}

// Feeds its frames to the line, at most two ahead, so they leave back to back; makes a wanted
// re-synchronisation request once its last frame has left.
void Coprocessor::pump() {
    sim::Usart& usart = line();
    // A wanted request goes ahead of queued frames. Those stay in out_queue_ and leave after the
    // next link_up(), while bytes already fed to the line are allowed to finish first.
    if (resync_wanted_) {
        if (usart.feed_pending() == 0) {
            resync_wanted_ = false;
            start_resync_request();
        } else {
            schedule_pump(kPumpPeriodNs);
        }
        return;
    }
    if (state_ != State::Linked || out_queue_.empty()) {
        return;
    }
    uint64_t now = cpu::now_ps();
    if (now < quiet_until_ps_) {
        // Rounded up to whole nanoseconds so that the next look does not fall inside the quiet
        // time: 1500 ps left gives 2 ns, not 1.
        schedule_pump((quiet_until_ps_ - now + 999) / 1000);
        return;
    }
    // Feeding with up to one frame still pending is what gives the limit of two.
    while (!out_queue_.empty() && usart.feed_pending() <= kFrameSize) {
        const RawFrame& f = out_queue_.front();
        usart.feed(std::string_view(reinterpret_cast<const char*>(f.data()), f.size()));
        out_queue_.pop_front();
        ++stats_.frames_out;
    }
    if (!out_queue_.empty()) {
        schedule_pump(kPumpPeriodNs);
    }
}

// ---- Link control ------------------------------------------------------------------------------

void Coprocessor::request_resync() {
    if (state_ == State::Held || state_ == State::BootLoader) {
        return;
    }
    resync_wanted_ = true;
    schedule_pump(0);
}

void Coprocessor::start_resync_request() {
    ++stats_.resync_requests;
    // rx_buf_ is kept, so a frame that is partly received can still complete while syncing;
    // enter_sync() drops it when the firmware's own pulse comes.
    state_ = State::Syncing;
    // Set before the pin goes low, because on_irq_level() would otherwise take this pulse for the
    // firmware's and call enter_sync().
    driving_line_ = true;
    pins_->irq.set(sim::Drive::Low);
    later(kRequestPulseNs, [this] {
        pins_->irq.set(sim::Drive::PullUp);
        driving_line_ = false;
    });
}

void Coprocessor::stall(bool on) {
    stalled_ = on;
    update_cts();
}

void Coprocessor::update_cts() {
    bool busy = cpu::now_ps() < busy_until_ps_;
    // CTS is withheld while either reason holds, so the end of a busy time does not release a
    // stalled line.
    line().set_cts(!(stalled_ || busy));
}

// ---- Receiving ---------------------------------------------------------------------------------

void Coprocessor::on_line_byte(uint8_t byte) {
    switch (state_) {
        case State::Held:
        case State::BootLoader:
        case State::WaitingSync:
            return;
        case State::Syncing:
            // Between frames a leader byte is a synchronisation step (no channel has those
            // numbers); anything else, or anything inside a frame, is a frame still on its way.
            if (rx_buf_.empty() && (byte == kLeaderFirst || byte == kLeaderLast)) {
                if (!answers_sync_) {
                    return;
                }
                // The echo is delayed, so link_up() below runs before the last leader's echo is
                // fed; the quiet time then keeps frames from following it at once.
                later(kEchoDelayNs, [this, byte] { line().feed_byte(byte); });
                if (byte == kLeaderLast) {
                    link_up();
                }
                return;
            }
            break;
        case State::Linked:
            break;
    }
    rx_buf_.push_back(byte);
    if (rx_buf_.size() == kFrameSize) {
        on_frame_complete();
    }
}

void Coprocessor::on_frame_complete() {
    RawFrame f;
    std::memcpy(f.data(), rx_buf_.data(), kFrameSize);
    // Emptied before the handler runs, so that the next byte starts a new frame.
    rx_buf_.clear();
    // Logged before validation, so damaged frames appear in the log too.
    raw_log_.push_back(f);
    if (raw_log_.size() > kRawLogFrames) {
        raw_log_.pop_front();
    }
    if (busy_ns_ != 0) {
        busy_until_ps_ = cpu::now_ps() + busy_ns_ * 1000;
        update_cts();
        // The comparison in update_cts() is strict, so at exactly busy_until_ps_ the line is free
        // again. If another frame has moved that time on, this call leaves CTS withheld.
        later(busy_ns_, [this] { update_cts(); });
    }
    if (!frame_is_valid(f)) {
        ++stats_.bad_frames;
        return;
    }
    ++stats_.frames_in;
    ChannelHandler* h = handler(f[0]);
    if (h == nullptr) {
        ++stats_.unhandled;
        return;
    }
    h->on_frame(*this, &f[3], frame_size(f));
}

void Coprocessor::enter_sync() {
    state_ = State::Syncing;
    rx_buf_.clear();
    resync_wanted_ = false;
}

// Handlers may send from on_linked(); their frames are queued, and pump() holds them back until
// quiet_until_ps_.
void Coprocessor::link_up() {
    state_ = State::Linked;
    rx_buf_.clear();
    ++stats_.syncs;
    quiet_until_ps_ = cpu::now_ps() + kQuietAfterLinkNs * 1000;
    for (auto& h : handlers_) {
        if (h) {
            h->on_linked(*this);
        }
    }
    schedule_pump(kQuietAfterLinkNs);
}

// ---- Pins --------------------------------------------------------------------------------------

void Coprocessor::on_irq_level(bool level) {
    if (level || driving_line_) {
        return;
    }
    // The microcontroller's synchronisation pulse.
    if (state_ == State::Held || state_ == State::BootLoader) {
        return;
    }
    enter_sync();
}

void Coprocessor::on_reset_level(bool level) {
    if (!level) {
        if (state_ != State::Held) {
            hold();
        }
    } else if (state_ == State::Held) {
        restart();
    }
}

// Puts the peer in reset: drops partial input, queued output and pending delayed work, and
// releases the interrupt line.
void Coprocessor::hold() {
    ++generation_;
    state_ = State::Held;
    rx_buf_.clear();
    out_queue_.clear();
    resync_wanted_ = false;
    stalled_ = false;
    busy_until_ps_ = 0;
    // The delayed calls that would have cleared this and driving_line_ are now void, so both are
    // reset here; a stale time could make schedule_pump() wait for a call that never acts.
    pump_at_ps_ = 0;
    driving_line_ = false;
    pins_->irq.set(sim::Drive::PullUp);
    update_cts();
    if (BootLoader* bl = boot_loader()) {
        bl->stop();
    }
    // The state is already Held, so whatever a handler sends from on_restart() is dropped.
    for (auto& h : handlers_) {
        if (h) {
            h->on_restart(*this);
        }
    }
}

void Coprocessor::restart(Start start) {
    ++stats_.restarts;
    // A low boot pin selects the boot loader, but only for Start::ByBootPin; the other values
    // decide without reading it.
    if (start == Start::BootLoader || (start == Start::ByBootPin && !sim::pin_level(kBootPin))) {
        state_ = State::BootLoader;
        if (BootLoader* bl = boot_loader()) {
            bl->start();
        }
        return;
    }
    state_ = State::WaitingSync;
    later(kBootTimeNs, [this] {
        // If the firmware has started synchronisation during the boot time, the state has moved on
        // and no request is needed.
        if (state_ == State::WaitingSync) {
            request_resync();
        }
    });
}

bool Coprocessor::restart_now(bool into_boot_loader) {
    // While the reset pin is low the peer must stay held, so the restart is refused.
    if (state_ == State::Held) {
        return false;
    }
    hold();
    restart(into_boot_loader ? Start::BootLoader : Start::Application);
    return true;
}

// ---- Attaching ---------------------------------------------------------------------------------

Coprocessor& attach_coprocessor() {
    Coprocessor*& peer = instance();
    if (peer != nullptr) {
        return *peer;
    }
    sim::Usart& usart = sim::attach_usart(sim::UsartPort::Usart1);
    peer = new Coprocessor();
    Coprocessor* p = peer;
    // Created before the watchers are registered, since hold() and the request pulse drive the
    // line through pins_.
    p->pins_ = std::make_unique<Coprocessor::Pins>();
    usart.set_tx_log(false);
    usart.set_tx_sink([p](uint8_t byte) { p->on_line_byte(byte); });
    p->pins_->irq_watch = sim::watch_pin(kIrqPin, [p](bool level) { p->on_irq_level(level); });
    p->pins_->reset_watch =
        sim::watch_pin(kResetPin, [p](bool level) { p->on_reset_level(level); });
    install_channels(*p);
    new BootLoader(); // on USART2, while the co-processor runs it
    return *p;
}

Coprocessor* coprocessor() {
    return instance();
}

} // namespace dolv::coproc
