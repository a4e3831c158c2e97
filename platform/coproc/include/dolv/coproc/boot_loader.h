// The co-processor's boot loader on USART2: what runs after a reset with the boot pin low.
//
// It starts at 115200 baud and prints its banner ("Enter 'U'"); a 'U' brings its menu (its
// "BootLoader Version" line, the commands, "Change UART Baud Rate" and "Enter Next Command");
// 'b' lists the rates (the menu characters 0 to 5, the last row "5 115200"); a rate character
// switches it to that rate, where it echoes the first 'U' (the 0x55 frame the microcontroller
// measures) and answers the next 'U' with "Baud Rate was updated successfully!" and the menu.
// 'B' (stack image) asks "Enter Wireless Image No(0-f)", '4' (application image) "Enter M4
// Image No(1-f)"; a slot character asks for the file ("Send NWP firmware(*.rps) " / "Send MCU
// firmware(*.rps)") and starts the Kermit phase. After the file's transfer ends with the break
// packet it installs for a while and answers "Upgradation Successful", or "Upgradation Failed"
// when no file came, the file was empty, or it is told to fail.
//
// A byte sent at another rate than the one the far side listens at arrives garbled (the bits
// sampled at the wrong rate), in both directions.
//
// Modes (kept until changed): normal; silent (it sends nothing); garbage (it talks at 57600 baud
// whatever it is asked: the microcontroller reads garbage, and it repeats its banner without
// end); fail (the verdict is "Upgradation Failed").
//
// The Kermit phase is its own receiver's (dolv/coproc/kermit_receiver.h), or, once a relay is
// set up, a real receiver's on a pseudo-terminal: the bytes pass unchanged both ways while the
// model watches the packets, keeps the file and gives the verdict once the break packet is
// acknowledged.
//
// While the boot loader runs, USART2's far end is its own; the port's earlier far end (a console)
// gets it back when the co-processor restarts. Host code, core context only.
#pragma once

#include "dolv/coproc/kermit_receiver.h"

#include <cstdint>
#include <deque>
#include <utility>
#include <memory>
#include <string>
#include <vector>

namespace dolv::coproc {

class BootLoader {
public:
    enum class Mode { Normal, Silent, Garbage, Fail };
    enum class Phase { Off, Banner, Menu, Rates, RateConfirm, Slot, Kermit, Installing, Done };
    enum class Verdict { None, Success, Failed };

    BootLoader();
    ~BootLoader();
    BootLoader(const BootLoader&) = delete;
    BootLoader& operator=(const BootLoader&) = delete;

    // Called by the co-processor's model on a restart into the boot loader, and when it is held.
    void start();
    void stop();

    void set_mode(Mode mode) { mode_ = mode; }
    Mode mode() const { return mode_; }
    Phase phase() const { return phase_; }
    uint32_t baud_rate() const { return rate_; }
    Verdict verdict() const { return verdict_; }
    // The image type ('B' or '4') and slot chosen in the last session (0 when none).
    char image_type() const { return image_type_; }
    char image_slot() const { return image_slot_; }
    // The file kept by the last Kermit phase (empty when none).
    const std::vector<uint8_t>& image() const { return image_; }
    const std::string& image_name() const { return image_name_; }
    // The rates it switched to, in order, since the last start.
    const std::vector<uint32_t>& rates() const { return rates_; }
    // The sessions started (each restart into the boot loader).
    uint64_t sessions() const { return sessions_; }
    // The Kermit receiver of the current or last session (null before the first).
    const KermitReceiver* receiver() const { return receiver_.get(); }

    // Hands the Kermit phase to a receiver on a new pseudo-terminal; returns its slave's path
    // (empty with `error` set when none could be made). One relay at a time: a second call
    // replaces the first.
    std::string relay_to_pty(std::string& error);
    void end_relay();
    const std::string& relay_path() const;

    // Data from the relay's reader (core context).
    void on_relay_bytes(const std::string& bytes);

private:
    void on_byte(uint8_t byte);
    void say(const std::string& text, uint64_t delay_ns = 0);
    void say_menu();
    void begin_kermit();
    void kermit_ended(bool ok);
    void garbage_tick();
    void transmit(const std::string& bytes, unsigned errors);
    void pump();
    template <class F>
    void later(uint64_t delay_ns, F fn);

    Mode mode_ = Mode::Normal;
    Phase phase_ = Phase::Off;
    Verdict verdict_ = Verdict::None;
    uint32_t rate_ = 115200;
    bool echoed_leader_ = false;
    char image_type_ = 0;
    char image_slot_ = 0;
    std::vector<uint8_t> image_;
    std::string image_name_;
    std::vector<uint32_t> rates_;
    uint64_t sessions_ = 0;
    uint64_t generation_ = 0;
    std::unique_ptr<KermitReceiver> receiver_;
    std::vector<uint8_t> relay_packet_;            // the real receiver's packet on its way, watched
    std::deque<std::pair<uint8_t, unsigned>> out_; // bytes (and line errors) to send
    bool pump_due_ = false;
    uint8_t break_seq_ = 0xFF; // the sender's break packet, once seen

    struct Port;
    std::unique_ptr<Port> port_;
    struct Relay;
    std::unique_ptr<Relay> relay_;
};

// The co-processor's boot loader (made with the co-processor; null before).
BootLoader* boot_loader();

} // namespace dolv::coproc
