// The bench's commands of the computer on the board's USB port (the host model that --usb-net
// bridges to a network): its cable, the speed its port offers, suspend and resume, and control
// requests of its own. Each handler runs in core context and checks everything before it changes
// anything.

#include "computer_commands.h"

#include "coproc_commands.h"

#include "dolv/bench/protocol.h"

#include "dolv/sim/board_chips.h"
#include "dolv/sim/usb_host.h"
#include "dolv/sim/usb_net.h"

#include <cstdio>
#include <string>
#include <vector>

namespace dolv::bench {

namespace {

// The largest IN data a request may ask for: its bytes come back on one answer line.
constexpr int64_t kMaxInLength = 4096;

// On a null return the error has already been answered, so the caller must return without
// answering again.
sim::UsbHost* computer_or_error(Call& call) {
    if (sim::board_off()) {
        call.error(kBoardOff);
        return nullptr;
    }
    sim::UsbHost* host = sim::usb_net_host();
    if (host == nullptr) {
        call.error("no computer on the USB port: start the simulator with --usb-net");
    }
    return host;
}

const char* speed_name(bool high) {
    return high ? "high" : "full";
}

// The order of the tests decides the word. An enumeration error is looked at before `configured`,
// so a device with an error reads "refused" whatever else is set, and "enumerating" or "waiting"
// remains only for a plugged host with neither an error nor a configuration.
std::string state_of(const sim::UsbHost& host) {
    const sim::UsbEnumeration& e = host.enumeration();
    if (!host.plugged()) {
        return "no-link";
    }
    if (!e.error.empty()) {
        return "refused";
    }
    if (e.configured) {
        return "configured";
    }
    return host.connected() ? "enumerating" : "waiting";
}

// A number as 0xHEX or decimal, within [0, max].
bool parse_number(std::string_view w, int64_t max, int64_t& out) {
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
        // At most eight digits after the prefix, so the value stays within 0xFFFFFFFF and the sum
        // below can't overflow its 64 bits. Leading zeros count as digits too.
        if (w.size() > 10) {
            return false;
        }
        int64_t v = 0;
        for (char c : w.substr(2)) {
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) {
                return false;
            }
            v = v * 16 + d;
        }
        // The range is checked once, after the last digit: "0x1FF" with a max of 255 becomes 511
        // and is refused. `out` is written only on success.
        if (v > max) {
            return false;
        }
        out = v;
        return true;
    }
    // A bare "0x" is too short for the branch above and comes here as well.
    return parse_integer(w, 0, max, out);
}

// Takes exactly two digits without a prefix: "7F" gives 127, while "7" and "0x7F" are refused by
// their length. The prefix is added here so that `parse_number` reads the digits as hex; "0x"
// itself fails because x is no digit.
bool parse_hex_byte(std::string_view w, uint8_t& out) {
    int64_t v = 0;
    if (w.size() != 2 || !parse_number(std::string("0x") + std::string(w), 255, v)) {
        return false;
    }
    out = uint8_t(v);
    return true;
}

void status(Call& call, sim::UsbHost& host) {
    const sim::UsbEnumeration& e = host.enumeration();
    std::string text = std::string(host.attached() ? "attached" : "detached") + " power " +
                       (host.powered() ? "on" : "off") + " state " + state_of(host) +
                       " offers " + speed_name(host.offers_high_speed());
    // "offers" is what the port is set to, "speed" what the enumeration ended with. The two can
    // differ, and the second has a meaning only once the device is configured.
    if (e.configured) {
        text += std::string(" speed ") + speed_name(e.high_speed);
    }
    text += std::string(" suspended ") + (host.suspended() ? "on" : "off") + " frames-in " +
            std::to_string(host.frames_in()) + " frames-out " + std::to_string(host.frames_out()) +
            " bad-blocks " + std::to_string(host.bad_blocks());
    if (!e.error.empty()) {
        text += " reason " + e.error;
    }
    call.ok(text);
}

// Checks the words, then the data against the direction and LENGTH, then the link, and only then
// hands the transfer to the host. For example, `request 0x80 6 0x0100 0 18` asks a device for its
// 18-byte device descriptor.
void request(Call& call, sim::UsbHost& host) {
    constexpr const char* kUsage =
        "usage: computer request TYPE REQUEST VALUE INDEX LENGTH [HEX...] (TYPE and REQUEST 0 "
        "to 0xFF, VALUE and INDEX 0 to 0xFFFF, LENGTH up to 4096 for IN, the OUT data's bytes "
        "after it)";
    int64_t type = 0, req = 0, value = 0, index = 0, length = 0;
    // Word 0 is "request" itself, so the five numbers need a count of at least 6. Each is held to
    // the width of its field, which is why the narrowing casts in the call to `control` lose
    // nothing.
    if (call.count() < 6 || !parse_number(call.arg(1), 0xFF, type) ||
        !parse_number(call.arg(2), 0xFF, req) || !parse_number(call.arg(3), 0xFFFF, value) ||
        !parse_number(call.arg(4), 0xFFFF, index) || !parse_number(call.arg(5), 0xFFFF, length)) {
        call.error(kUsage);
        return;
    }
    // Bit 7 of the request type gives the direction in USB: set means device to host.
    bool in = (type & 0x80) != 0;
    std::vector<uint8_t> out;
    for (size_t i = 6; i < call.count(); i++) {
        uint8_t b = 0;
        if (!parse_hex_byte(call.arg(i), b)) {
            call.error(std::string("not a byte in hex: ") + std::string(call.arg(i)));
            return;
        }
        out.push_back(b);
    }
    if (in && !out.empty()) {
        call.error("an IN request (TYPE bit 7 set) takes no data");
        return;
    }
    // LENGTH may be up to 0xFFFF for OUT, so the smaller IN limit needs its own test after the
    // direction is known.
    if (in && length > kMaxInLength) {
        call.error("an IN request reads at most 4096 bytes here");
        return;
    }
    if (out.size() > size_t(length)) {
        call.error("more data than LENGTH (" + std::to_string(length) + ")");
        return;
    }
    if (!host.plugged() || !host.connected()) {
        call.error("the computer has no link to the device");
        return;
    }
    if (host.suspended()) {
        call.error("the bus is suspended: resume it first");
        return;
    }
    // From here the answer belongs to the callback, so every check that uses `call.error` must
    // come before this line. The lambda holds its own copy of `answer` and doesn't refer to
    // `call`, and so doesn't depend on this function still running.
    Answer answer = call.defer();
    host.control(uint8_t(type), uint8_t(req), uint16_t(value), uint16_t(index), uint16_t(length),
                 std::move(out),
                 [answer](sim::UsbHandshake h, const std::vector<uint8_t>& data) {
                     // A stall or a NAK is a result the user asked to see, so both are answered as
                     // ok. Only the loss of the device counts as an error of the command.
                     switch (h) {
                     case sim::UsbHandshake::Ack: {
                         std::string text = "ack " + std::to_string(data.size());
                         // Room for a space, two hex digits and the terminating NUL.
                         char t[4];
                         for (uint8_t b : data) {
                             std::snprintf(t, sizeof t, " %02X", b);
                             text += t;
                         }
                         answer.ok(text);
                         break;
                     }
                     case sim::UsbHandshake::Stall:
                         answer.ok("stall");
                         break;
                     case sim::UsbHandshake::Nak:
                         answer.ok("nak (no answer within 5 s)");
                         break;
                     case sim::UsbHandshake::NoDevice:
                         answer.error("the device went before the request ended");
                         break;
                     }
                 });
}

// The command's own name is not among the arguments, so a count of 0 is the bare `computer` and
// word 0 is the subcommand. Each branch answers and returns; a known word with the wrong number of
// words mostly matches no branch and reaches the general usage at the end.
void computer(Call& call) {
    sim::UsbHost* host = computer_or_error(call);
    if (host == nullptr) {
        return;
    }
    if (call.count() == 0) {
        status(call, *host);
        return;
    }
    std::string_view what = call.arg(0);
    if (what == "request") {
        request(call, *host);
        return;
    }
    if (what == "attach") {
        // Without a speed word this is 0, the same as "high", so a plain `attach` offers high
        // speed even if `speed full` was set before.
        int speed = call.count() == 1 ? 0 : pick(call.arg(1), {"high", "full"});
        if (call.count() > 2 || speed < 0) {
            call.error("usage: computer attach [high|full]");
            return;
        }
        if (host->attached()) {
            call.error("the computer is already attached: detach it first");
            return;
        }
        // The cable is refused without power, since the host's port is what supplies it.
        if (!host->powered()) {
            call.error("no USB power: plug USB first (the computer's port gives it)");
            return;
        }
        host->plug(speed == 0);
        call.ok();
        return;
    }
    if (call.count() == 1 && what == "detach") {
        if (!host->attached()) {
            call.error("the computer is not attached");
            return;
        }
        host->unplug();
        call.ok();
        return;
    }
    if (what == "speed" && call.count() <= 2) {
        if (call.count() == 1) {
            call.ok(speed_name(host->offers_high_speed()));
            return;
        }
        int speed = pick(call.arg(1), {"high", "full"});
        if (speed < 0) {
            call.error("usage: computer speed [high|full]");
            return;
        }
        // The speed must be set before the bus reset, because the reset is what starts the
        // enumeration that uses it.
        host->set_high_speed(speed == 0);
        // A live link enumerates again at the new speed
        host->reset_bus();
        call.ok();
        return;
    }
    if (call.count() == 1 && what == "suspend") {
        // One test covers two refusals; the message then asks again which one applies, and
        // "already suspended" wins when both do.
        if (!host->enumeration().configured || host->suspended()) {
            call.error(host->suspended() ? "the bus is already suspended"
                                         : "the device is not configured");
            return;
        }
        host->suspend();
        call.ok();
        return;
    }
    if (call.count() == 1 && what == "resume") {
        if (!host->suspended()) {
            call.error("the bus is not suspended");
            return;
        }
        host->resume();
        call.ok();
        return;
    }
    call.usage();
}

// The help text repeats the words that `computer` compares by hand, so a new subcommand has to be
// added in both places.
const Command kComputerCommands[] = {
    {"computer",
     "[attach [high|full]|detach|speed [high|full]|suspend|resume|request TYPE REQUEST VALUE "
     "INDEX LENGTH [HEX...]]",
     "the computer on the USB port (--usb-net): attaches its cable at a speed or detaches it, "
     "sets the speed its port offers (a new enumeration), suspends or resumes the bus, makes a "
     "control request of its own; alone: its state",
     computer},
};

} // namespace

// Makes the table above known to the bench; the handlers themselves stay private to this file.
void add_computer_commands() {
    add_commands(kComputerCommands);
}

} // namespace dolv::bench
