/*
 * Plays a serial boot loader at the far end of USART2: it prints a banner, serves a text menu,
 * changes baud rate and takes a firmware image over Kermit. start() makes on_byte() the port's
 * transmit sink, and received bytes move phase_ from banner to menu, slot choice and transfer; a
 * timer then ends the installation. Replies go through say(), later(), transmit() and pump(),
 * which paces them to the room in the port's receiver. With a relay, a program on a
 * pseudo-terminal answers the Kermit packets instead, and its bytes return to the core through
 * cpu::post. stop() gives the sink back.
 */
#include "dolv/coproc/boot_loader.h"

#include "dolv/cpu.h"
#include "dolv/sim/usart.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace dolv::coproc {

namespace {

constexpr uint32_t kStartRate = 115200;
constexpr uint32_t kGarbageRate = 57600;
constexpr uint64_t kBannerDelayNs = 10'000'000;   // from its start to its banner
constexpr uint64_t kReplyNs = 200'000;            // its turnaround for a menu answer
constexpr uint64_t kEchoNs = 100'000;             // the 0x55 echo at a new rate
constexpr uint64_t kInstallNs = 500'000'000;      // installing the image
constexpr uint64_t kGarbagePeriodNs = 20'000'000; // its banner again, in garbage mode
constexpr size_t kRelayQueueMax = 4u << 20;       // bytes waiting for the pseudo-terminal

const char kBanner[] = "\r\nEnter 'U' to continue\r\n";
const char kMenu[] = "\r\nBootLoader Version 1.0.7\r\n"
                     "B Burn NWP Firmware\r\n"
                     "4 Burn M4 Firmware\r\n"
                     "b Change UART Baud Rate\r\n"
                     "Enter Next Command\r\n";
const char kRates[] = "\r\n0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n5 115200\r\n";

BootLoader*& instance() {
    static BootLoader* bl = nullptr;
    return bl;
}

sim::Usart& line() {
    return sim::attach_usart(sim::UsartPort::Usart2);
}

// Returns 0 for a byte that is no choice, which the caller ignores. The digits must stay in step
// with the text of kRates.
uint32_t menu_rate(uint8_t c) {
    switch (c) {
        case '0':
            return 9600;
        case '1':
            return 38400;
        case '2':
            return 230400;
        case '3':
            return 460800;
        case '4':
            return 921600;
        case '5':
            return 115200;
        default:
            return 0;
    }
}

// The tolerance is 3% of `b`: against 115200 that is 3456, so 112000 matches and 111000 does not.
// A rate of zero matches nothing, not even zero.
bool rates_match(double a, double b) {
    return a > 0 && b > 0 && std::fabs(a - b) <= 0.03 * b;
}

// A frame sent at `tx` baud as a receiver at `rx` baud samples it: the middle of each of its
// bit times, from the start bit's falling edge.
uint8_t garble(uint8_t byte, double tx, double rx) {
    uint8_t out = 0;
    for (int k = 0; k < 8; ++k) {
        // Example: 'U' (0x55) sent at 57600 and read at 115200 gives t = 0.75, 1.25, 1.75 and so
        // on up to 4.25, so the samples fall on the start bit, then bits 0, 0, 1, 1, 2, 2 and 3,
        // and the result is 0x66. At equal rates the indexes are 1 to 8 and the byte comes out
        // unchanged.
        double t = (1.5 + k) * tx / rx; // in the sender's bit times
        int index = int(t);
        // Index 0 is the start bit (low), 1 to 8 are the data bits, least significant first, and
        // beyond that the line is taken as high, as for a stop bit or an idle line.
        int level = index == 0 ? 0 : index <= 8 ? (byte >> (index - 1)) & 1 : 1;
        out = uint8_t(out | (level << k));
    }
    return out;
}

} // namespace

// The port's far end while the boot loader runs, and what it was before.
struct BootLoader::Port {
    std::function<void(uint8_t)> previous_sink;
    bool taken = false;
};

// A pseudo-terminal whose far end is a real Kermit receiver: a reader thread posts what it
// sends to the core; a writer thread writes what the core hands it.
struct BootLoader::Relay {
    int master = -1;
    int slave = -1; // kept open so that the receiver's close does not hang the line up
    std::string path;
    std::atomic<bool> stopping{false};
    std::thread reader;
    std::thread writer;
    // Guards `out` and `dropped`, which the core fills and the writer thread empties.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<uint8_t> out;
    uint64_t dropped = 0;

    ~Relay() {
        stopping = true;
        wake.notify_all();
        if (reader.joinable()) {
            reader.join();
        }
        if (writer.joinable()) {
            writer.join();
        }
        // The descriptors are closed after both threads have been joined, so neither thread can
        // use a closed one.
        if (slave >= 0) {
            close(slave);
        }
        if (master >= 0) {
            close(master);
        }
    }

    // Called from the core, so a full queue drops the byte and counts it instead of waiting for
    // the pseudo-terminal to drain.
    void write(const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < size; ++i) {
            if (out.size() >= kRelayQueueMax) {
                ++dropped;
            } else {
                out.push_back(data[i]);
            }
        }
        wake.notify_one();
    }
};

BootLoader::BootLoader() : port_(std::make_unique<Port>()) {
    instance() = this;
    line(); // the port's model, whoever else uses the port
}

BootLoader::~BootLoader() {
    // A later instance may have taken the place of this one, and then its registration must stay.
    if (instance() == this) {
        instance() = nullptr;
    }
}

BootLoader* boot_loader() {
    return instance();
}

// Runs `fn` after the delay unless start() or stop() has been called since. Each of them bumps
// generation_: work scheduled under generation 3 finds 4 after a stop and does nothing, so an old
// banner or reply cannot leak into a new session.
template <class F>
void BootLoader::later(uint64_t delay_ns, F fn) {
    uint64_t gen = generation_;
    cpu::after_ns(delay_ns, [this, gen, fn] {
        if (gen == generation_) {
            fn();
        }
    });
}

void BootLoader::start() {
    ++generation_;
    ++sessions_;
    sim::Usart& usart = line();
    // The sink is saved just once per takeover. A second start() without a stop() would otherwise
    // save this object's own sink as the previous one, and stop() could no longer restore the real
    // one.
    if (!port_->taken) {
        port_->previous_sink = usart.tx_sink();
        port_->taken = true;
    }
    usart.set_tx_log(false);
    usart.set_tx_sink([this](uint8_t b) { on_byte(b); });
    rate_ = mode_ == Mode::Garbage ? kGarbageRate : kStartRate;
    usart.set_peer_baud(rate_);
    phase_ = Phase::Banner;
    verdict_ = Verdict::None;
    echoed_leader_ = false;
    image_type_ = 0;
    image_slot_ = 0;
    rates_.clear();
    // 0xFF means that no break packet has been seen; it cannot equal a packet number, which
    // on_relay_bytes() masks to 0 to 63.
    break_seq_ = 0xFF;
    relay_packet_.clear();
    out_.clear();
    // The pump scheduled by an earlier session was dropped with its generation. Were the flag left
    // set, transmit() would wait for that pump and nothing would be sent again.
    pump_due_ = false;
    if (mode_ == Mode::Garbage) {
        later(kBannerDelayNs, [this] { garbage_tick(); });
    } else {
        say(kBanner, kBannerDelayNs);
    }
}

void BootLoader::stop() {
    ++generation_;
    phase_ = Phase::Off;
    // The flag makes a repeated stop(), or one without a start(), leave the port's sink alone.
    if (port_->taken) {
        sim::Usart& usart = line();
        usart.set_tx_sink(port_->previous_sink);
        usart.set_peer_baud(0);
        port_->previous_sink = nullptr;
        port_->taken = false;
    }
}

void BootLoader::garbage_tick() {
    // The chain of ticks reschedules itself, so this test is what ends it when the mode changes
    // during a session.
    if (mode_ != Mode::Garbage) {
        return;
    }
    say(kBanner);
    later(kGarbagePeriodNs, [this] { garbage_tick(); });
}

// Sends text at its rate; what the port does not listen at that rate for arrives garbled.
void BootLoader::say(const std::string& text, uint64_t delay_ns) {
    if (mode_ == Mode::Silent) {
        return;
    }
    later(delay_ns, [this, text] {
        // The rates are compared when the text is due, not when say() was called, so a rate change
        // by the microcontroller during the delay counts.
        double port = line().baud_rate();
        if (rates_match(port, rate_)) {
            transmit(text, 0);
            return;
        }
        std::string g;
        for (char c : text) {
            // A port rate of zero would divide by zero in garble(), so the start rate stands in
            // for it.
            g.push_back(char(garble(uint8_t(c), rate_, port > 0 ? port : kStartRate)));
        }
        transmit(g, sim::kUsartFramingError);
    });
}

void BootLoader::say_menu() {
    say(kMenu, kReplyNs);
}

void BootLoader::on_byte(uint8_t byte) {
    if (mode_ == Mode::Silent || phase_ == Phase::Off) {
        return;
    }
    double port = line().baud_rate();
    // The mismatch is applied before the byte is interpreted, so a command sent at the wrong rate
    // usually reads as another value and is ignored by the current phase.
    if (!rates_match(port, rate_)) {
        byte = garble(byte, port, rate_);
    }
    if (mode_ == Mode::Garbage) {
        return; // it hears nothing it understands
    }
    switch (phase_) {
        case Phase::Banner:
            if (byte == 'U') {
                phase_ = Phase::Menu;
                say_menu();
            }
            return;
        case Phase::Menu:
            if (byte == 'b') {
                phase_ = Phase::Rates;
                say(kRates, kReplyNs);
            } else if (byte == 'B' || byte == '4') {
                image_type_ = char(byte);
                phase_ = Phase::Slot;
                say(byte == 'B' ? "\r\nEnter Wireless Image No(0-f)" : "\r\nEnter M4 Image No(1-f)",
                    kReplyNs);
            }
            return;
        case Phase::Rates: {
            uint32_t rate = menu_rate(byte);
            if (rate != 0) {
                // Its new rate from the end of this frame on.
                rate_ = rate;
                rates_.push_back(rate);
                echoed_leader_ = false;
                line().set_peer_baud(rate_);
                phase_ = Phase::RateConfirm;
            }
            return;
        }
        case Phase::RateConfirm:
            // The new rate needs two 'U' bytes: the first is echoed, the second confirms and
            // brings the menu back. A 'U' still sent at 115200 after a change to 921600 is sampled
            // as 0x80, so it does not count and the phase keeps waiting.
            if (byte == 'U') {
                if (!echoed_leader_) {
                    echoed_leader_ = true;
                    say("U", kEchoNs);
                } else {
                    phase_ = Phase::Menu;
                    say(std::string("\r\nBaud Rate was updated successfully!\r\n") + kMenu,
                        kReplyNs);
                }
            }
            return;
        case Phase::Slot: {
            bool stack = image_type_ == 'B';
            bool hex = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f');
            // Slot 0 exists for the 'B' image only, and hexadecimal letters must be lower case.
            // Another byte leaves the phase waiting for a valid slot.
            if (hex && (stack || byte != '0')) {
                image_slot_ = char(byte);
                say(stack ? "\r\nSend NWP firmware(*.rps) " : "\r\nSend MCU firmware(*.rps)",
                    kReplyNs);
                // The phase changes at once, while the prompt is still to be sent: from here on
                // each received byte belongs to the Kermit receiver.
                begin_kermit();
            }
            return;
        }
        case Phase::Kermit:
            receiver_->feed(byte);
            if (relay_) {
                relay_->write(&byte, 1);
                // With a relay, the end of the file transfer is not yet the end of the phase: the
                // real receiver's acknowledgement has still to pass, and on_relay_bytes() discards
                // what comes outside the Kermit phase. The last good packet's number is kept here,
                // once, to recognise that acknowledgement.
                if (receiver_->state() == KermitReceiver::State::Done && break_seq_ == 0xFF &&
                    !receiver_->packets().empty()) {
                    break_seq_ = receiver_->packets().back().seq;
                }
            } else if (receiver_->state() == KermitReceiver::State::Done) {
                kermit_ended(true);
            } else if (receiver_->state() == KermitReceiver::State::Failed) {
                kermit_ended(false);
            }
            return;
        default:
            return;
    }
}

// The choice between answering and watching is made here, for the whole transfer. Without a relay
// the receiver's answers take the same path as the menu texts, so they too are garbled on a rate
// mismatch.
void BootLoader::begin_kermit() {
    phase_ = Phase::Kermit;
    image_.clear();
    image_name_.clear();
    if (relay_) {
        receiver_ = std::make_unique<KermitReceiver>(); // watches only
    } else {
        receiver_ = std::make_unique<KermitReceiver>(
            [this](const std::vector<uint8_t>& p) { say(std::string(p.begin(), p.end())); });
    }
}

void BootLoader::kermit_ended(bool ok) {
    // Leaving the Kermit phase first makes on_byte() ignore further input while the image
    // installs. An answer already queued by say() still goes out, as the generation does not
    // change.
    phase_ = Phase::Installing;
    image_ = receiver_->file();
    image_name_ = receiver_->file_name();
    // An empty file counts as a failure even after a complete transfer. The result is settled now,
    // so a mode change during the installation time does not alter it.
    bool good = ok && !image_.empty() && mode_ != Mode::Fail;
    later(kInstallNs, [this, good] {
        verdict_ = good ? Verdict::Success : Verdict::Failed;
        phase_ = Phase::Done;
        say(good ? "\r\nUpgradation Successful\r\n" : "\r\nUpgradation Failed\r\n");
    });
}

// Its bytes reach the port at the line rate, no faster than the port's receiver takes them: in
// real time the host's delays (and the real receiver, a program) must not overrun it.
void BootLoader::transmit(const std::string& bytes, unsigned errors) {
    for (char c : bytes) {
        // The error flags travel with each byte, so garbled and intact texts can share the queue
        // in order.
        out_.push_back({uint8_t(c), errors});
    }
    // When a pump is already scheduled, the new bytes only join the queue; pumping at once would
    // break the pacing.
    if (!pump_due_) {
        pump();
    }
}

void BootLoader::pump() {
    pump_due_ = false;
    sim::Usart& usart = line();
    usart.set_peer_baud(rate_);
    // The room is read once and counted down per byte. What does not fit stays queued, and another
    // attempt follows one frame time later, or 10 microseconds later when the port reports no
    // frame time.
    for (size_t room = usart.rx_room(); room > 0 && !out_.empty(); --room) {
        usart.feed_byte(out_.front().first, out_.front().second);
        out_.pop_front();
    }
    if (!out_.empty()) {
        pump_due_ = true;
        uint64_t frame_ns = usart.frame_time_ps() / 1000;
        later(frame_ns == 0 ? 10'000 : frame_ns, [this] { pump(); });
    }
}

void BootLoader::on_relay_bytes(const std::string& bytes) {
    if (phase_ != Phase::Kermit || !relay_) {
        return; // the real receiver speaks only in the Kermit phase
    }
    transmit(bytes, 0);
    // The real receiver's acknowledgement of the break packet ends the phase.
    for (char ch : bytes) {
        // Packets are rebuilt across calls, since one read may end in the middle of a packet. 0x01
        // starts a packet afresh, and bytes before the first one are skipped.
        uint8_t c = uint8_t(ch);
        if (c == 0x01) {
            relay_packet_.assign(1, c);
        } else if (!relay_packet_.empty()) {
            relay_packet_.push_back(c);
            if (c == 0x0D) {
                // The positions are 0 the start mark, 1 the length, 2 the number plus 32, and 3
                // the type. With break_seq_ 5, the acknowledgement carries '%' (37), as 37 - 32 =
                // 5. Numbers repeat every 64 packets, but break_seq_ stays 0xFF until the sender's
                // last packet, so an earlier acknowledgement with the same number does not end the
                // phase.
                if (relay_packet_.size() >= 5 && relay_packet_[3] == 'Y' && break_seq_ != 0xFF &&
                    ((relay_packet_[2] - 32) & 63) == break_seq_) {
                    kermit_ended(true);
                    return;
                }
                // An error packet from the real receiver ends the transfer as failed, whatever its
                // number.
                if (relay_packet_.size() >= 5 && relay_packet_[3] == 'E') {
                    kermit_ended(false);
                    return;
                }
                relay_packet_.clear();
            }
        }
    }
}

std::string BootLoader::relay_to_pty(std::string& error) {
    // The former relay's threads are joined and its descriptors closed before a new one is opened.
    // On each failure below the result is an empty path with `error` set, and the relay built so
    // far cleans up after itself.
    end_relay();
    auto relay = std::make_unique<Relay>();
    relay->master = posix_openpt(O_RDWR | O_NOCTTY);
    if (relay->master < 0 || grantpt(relay->master) != 0 || unlockpt(relay->master) != 0) {
        error = std::string("no pseudo-terminal: ") + std::strerror(errno);
        return {};
    }
    const char* name = ptsname(relay->master);
    if (name == nullptr) {
        error = std::string("no pseudo-terminal name: ") + std::strerror(errno);
        return {};
    }
    relay->path = name;
    relay->slave = open(name, O_RDWR | O_NOCTTY);
    if (relay->slave < 0) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        return {};
    }
    termios t{};
    // Raw mode keeps the terminal layer from echoing, translating carriage returns or acting on
    // control bytes, which would corrupt the Kermit packets and the binary data.
    if (tcgetattr(relay->slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(relay->slave, TCSANOW, &t);
    }
    // The threads use this plain pointer because relay_ takes ownership only at the end; the
    // object stays where it is, and its destructor joins them before its members go.
    Relay* r = relay.get();
    r->reader = std::thread([r, this] {
        uint8_t buf[4096];
        while (!r->stopping) {
            pollfd p{r->master, POLLIN, 0};
            // The 50 ms limit lets the thread notice `stopping` when no data comes, so that the
            // join in the destructor can finish.
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            ssize_t n = read(r->master, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
                    return;
                }
                usleep(10000);
                continue;
            }
            std::string bytes(reinterpret_cast<char*>(buf), size_t(n));
            // The bytes are copied into the posted call, since the buffer is reused by the next
            // read and the phase and the port belong to the core.
            cpu::post([this, bytes] { on_relay_bytes(bytes); });
        }
    });
    r->writer = std::thread([r] {
        std::vector<uint8_t> chunk;
        while (true) {
            {
                std::unique_lock<std::mutex> lock(r->mutex);
                r->wake.wait(lock, [r] { return r->stopping || !r->out.empty(); });
                if (r->stopping) {
                    return;
                }
                // The queue is emptied into a local chunk under the lock, and written after its
                // release, so a slow pseudo-terminal does not hold up the core in Relay::write().
                chunk.assign(r->out.begin(), r->out.end());
                r->out.clear();
            }
            size_t done = 0;
            while (done < chunk.size() && !r->stopping) {
                ssize_t n = ::write(r->master, chunk.data() + done, chunk.size() - done);
                if (n < 0) {
                    if (errno == EINTR || errno == EAGAIN) {
                        usleep(1000);
                        continue;
                    }
                    return;
                }
                // A write may take only part of the chunk; the loop goes on from there, so bytes
                // are neither lost nor repeated.
                done += size_t(n);
            }
        }
    });
    relay_ = std::move(relay);
    return relay_->path;
}

void BootLoader::end_relay() {
    relay_.reset();
}

const std::string& BootLoader::relay_path() const {
    // The function returns a reference, so the case without a relay needs a string that outlives
    // the call. A path obtained from a relay is valid until that relay ends.
    static const std::string none;
    return relay_ ? relay_->path : none;
}

} // namespace dolv::coproc
