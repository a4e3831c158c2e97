// The bench's "wifi": the co-processor's Wi-Fi side, the networks around it and the shape of its
// next answers. Runs in core context and checks everything before it changes anything.

#include "coproc_commands.h"

#include "dolv/bench/protocol.h"

#include "dolv/coproc/coproc.h"
#include "dolv/coproc/wifi_channel.h"
#include "dolv/sim/board_chips.h"

#include <cstdio>
#include <string>

namespace dolv::bench {

namespace {

// A security number is a position in this table: parse_security stores the index it finds, and the
// networks listing indexes the table with it. The order is therefore fixed. The 11 names give 0 to
// 10, the range parse_security also takes as digits.
constexpr std::string_view kSecurityNames[] = {
    "open", "wpa", "wpa2", "wep", "wpa_enterprise", "wpa2_enterprise", "wpa_wpa2_mixed", "wpa3",
    "wpa3_transition", "wpa3_enterprise", "wpa3_transition_enterprise"};

// Tries the names first, then a plain number, so "wpa2" and "2" both give 2. The upper bound 10 is
// written by hand and has to follow the table's size. On failure out keeps its value.
bool parse_security(std::string_view word, uint8_t& out) {
    for (size_t i = 0; i < std::size(kSecurityNames); ++i) {
        if (word == kSecurityNames[i]) {
            out = uint8_t(i);
            return true;
        }
    }
    int64_t n = 0;
    if (!parse_integer(word, 0, 10, n)) {
        return false;
    }
    out = uint8_t(n);
    return true;
}

// Cuts the word at its first three dots and takes the rest as the fourth part. "1.2.3.4.5"
// therefore fails, as its last part would be "4.5". Parts are stored as they are read, so a
// failure can leave out half written; use it only after true.
bool parse_address(std::string_view word, std::array<uint8_t, 4>& out) {
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        size_t end = i < 3 ? word.find('.', at) : word.size();
        int64_t n = 0;
        // The test for a missing dot comes first, so the length is never computed from npos. After
        // a trailing dot, as in "1.2.3.", at equals the word's size and the last part is empty,
        // which is refused.
        if (end == std::string_view::npos || !parse_integer(word.substr(at, end - at), 0, 255, n)) {
            return false;
        }
        out[size_t(i)] = uint8_t(n);
        at = end + 1;
    }
    return true;
}

// A negative value marks a field of the next answer that nobody has shaped.
std::string shown(int value) {
    return value < 0 ? "own" : std::to_string(value);
}

void state(Call& call, const coproc::WifiChannel& w) {
    const coproc::WifiChannel::Stats& s = w.stats();
    const coproc::WifiChannel::Next& n = w.next();
    call.ok("joined " + (w.joined() ? w.joined_ssid() : std::string("none")) + " networks " +
            std::to_string(w.networks().size()) + " scan-count " +
            (w.scan_count() < 0 ? std::string("auto") : std::to_string(w.scan_count())) +
            " answers " + (w.answers() ? "on" : "off") + " delay " + std::to_string(w.delay_ms()) +
            " next status " + shown(n.status) + " type " + shown(n.type) + " size " +
            shown(n.size) + " requests " + std::to_string(s.requests) + " responses " +
            std::to_string(s.responses) + " ignored " + std::to_string(s.ignored) + " data-in " +
            std::to_string(s.data_in) + " data-out " + std::to_string(s.data_out) +
            " data-dropped " + std::to_string(s.data_dropped));
}

// The words are counted with "network" itself, so 4 is without a passphrase and 5 with one.
// Everything is gathered in a local first, and the channel sees it only once the words agree with
// each other.
void network(Call& call, coproc::WifiChannel& w) {
    coproc::WifiChannel::Network n;
    int64_t rssi = 0;
    if (call.count() < 4 || call.count() > 5 || !parse_security(call.arg(2), n.security) ||
        !parse_integer(call.arg(3), 0, 255, rssi)) {
        call.usage();
        return;
    }
    n.ssid = std::string(call.arg(1));
    n.rssi = uint8_t(rssi);
    n.passphrase = std::string(call.arg(4));
    // The two sides must match: security 0 goes with an empty passphrase, any other number with
    // one that isn't empty.
    if ((n.security == 0) != n.passphrase.empty()) {
        call.error(n.security == 0 ? "an open network has no passphrase"
                                   : "a secured network needs a passphrase");
        return;
    }
    // The length limits and the number of networks are left to set_network, whose refusal is
    // reported here.
    if (!w.set_network(n)) {
        call.error("the SSID takes 1 to 34 bytes, the passphrase at most 64, and at most 255 "
                   "networks are around");
        return;
    }
    call.ok();
}

void wifi(Call& call) {
    coproc::Coprocessor* peer = coproc::coprocessor();
    // Asked before the null test below, so a board that is off gets its own message rather than
    // the one about a missing co-processor.
    if (sim::board_off()) {
        call.error(kBoardOff);
        return;
    }
    coproc::WifiChannel* w = coproc::wifi_channel();
    if (peer == nullptr || w == nullptr) {
        call.error("the board has no co-processor with Wi-Fi");
        return;
    }
    if (call.count() == 0) {
        state(call, *w);
        return;
    }
    // The position in this list is the case number below ("delay" is 4), so the two must change
    // together.
    int what = pick(call.arg(0), {"network", "networks", "scan-count", "next", "delay", "answers",
                                  "info-address", "history"});
    int64_t n = 0;
    // In every case return means the call has been answered, and break leads to the usage error
    // after the switch.
    switch (what) {
        case 0:
            network(call, *w);
            return;
        case 1:
            if (call.count() == 2 && call.arg(1) == "clear") {
                w->clear_networks();
                call.ok();
                return;
            }
            // fill doesn't clear the networks first, so those already there count towards the
            // limit.
            if (call.count() == 3 && call.arg(1) == "fill" &&
                parse_integer(call.arg(2), 1, coproc::WifiChannel::kNetworksMax, n)) {
                // Open networks "net-1" to "net-N", the signal falling with the number
                for (int64_t i = 1; i <= n; ++i) {
                    // Starting at 1 keeps 256 - i within a byte: net-1 gets 255, net-10 gets 246.
                    if (!w->set_network({"net-" + std::to_string(i), 0, uint8_t(256 - i), ""})) {
                        call.error("at most 255 networks are around");
                        return;
                    }
                }
                call.ok();
                return;
            }
            if (call.count() == 1) {
                std::string out;
                for (const auto& net : w->networks()) {
                    // Each entry reads SSID:SECURITY:RSSI, for example "net-1:open:255".
                    out += (out.empty() ? "" : " ") + net.ssid + ":" +
                           std::string(kSecurityNames[net.security]) + ":" +
                           std::to_string(net.rssi);
                }
                call.ok(out.empty() ? "none" : out);
                return;
            }
            break;
        case 2:
            if (call.count() == 2 && call.arg(1) == "auto") {
                // -1 lies outside the 0 to 255 a user can give; state shows it as "auto".
                w->set_scan_count(-1);
            } else if (call.count() == 2 && parse_integer(call.arg(1), 0, 255, n)) {
                w->set_scan_count(int(n));
            } else {
                break;
            }
            call.ok();
            return;
        case 3: {
            // Any number of FIELD VALUE pairs, all checked before the next answer changes
            coproc::WifiChannel::Next next = w->next();
            // The word "next" is counted too, so whole pairs make an odd count: "next status 1
            // type 2" has 5 words.
            if (call.count() < 3 || call.count() % 2 == 0) {
                break;
            }
            bool good = true;
            for (size_t i = 1; good && i < call.count(); i += 2) {
                int field = pick(call.arg(i), {"status", "type", "size"});
                // Only the size can exceed a byte; its limit is the frame's data maximum.
                int64_t max = field == 2 ? int64_t(coproc::kFrameDataMax) : 255;
                // A failed pair ends the loop. What the line below then writes goes to the local
                // copy, which is dropped. Fields not named keep what was set before.
                good = field >= 0 && parse_integer(call.arg(i + 1), 0, max, n);
                (field == 0 ? next.status : field == 1 ? next.type : next.size) = int(n);
            }
            if (!good) {
                break;
            }
            w->set_next(next);
            call.ok();
            return;
        }
        case 4:
            // The longest delay is 600000 ms, ten minutes.
            if (call.count() != 2 || !parse_integer(call.arg(1), 0, 600000, n)) {
                break;
            }
            w->set_delay_ms(uint32_t(n));
            call.ok();
            return;
        case 5: {
            // "off" is 0 and "on" is 1; a wrong number of words gives -1, so it ends in the same
            // usage error as an unknown word.
            int on = call.count() == 2 ? pick(call.arg(1), {"off", "on"}) : -1;
            if (on < 0) {
                break;
            }
            w->set_answers(on == 1);
            call.ok();
            return;
        }
        case 6: {
            std::array<uint8_t, 4> a{};
            if (call.count() != 2 || !parse_address(call.arg(1), a)) {
                break;
            }
            w->set_info_address(a);
            call.ok();
            return;
        }
        case 7: {
            if (call.count() != 1) {
                break;
            }
            std::string out;
            for (const std::string& h : w->history()) {
                out += (out.empty() ? "" : " ") + h;
            }
            call.ok(out.empty() ? "none" : out);
            return;
        }
        default:
            break;
    }
    // Reached by every break above, before anything was changed.
    call.usage();
}

// One row: the name, the argument syntax, the help text and the function. The texts don't drive
// the parsing, so a new case in wifi has to be written here as well.
const Command kWifiCommands[] = {
    {"wifi",
     "[network SSID SECURITY RSSI [PASSPHRASE]|networks [clear|fill N]|scan-count auto|N"
     "|next status N|type N|size N...|delay MS|answers on|off|info-address A.B.C.D|history]",
     "the co-processor's Wi-Fi: the network joined, the networks around, what it answered and "
     "the Ethernet frames each way; adds or replaces a network (security by name or 0 to 10, "
     "signal 0 to 255), lists, clears or fills the networks (net-1 to net-N, open), sets the "
     "count a scan reports, shapes the next answer (its status, type or size), delays every "
     "answer, stays silent (answers off), sets the IPv4 address its information reports, or "
     "lists the requests that came",
     wifi},
};

} // namespace

void add_wifi_commands() {
    add_commands(kWifiCommands);
}

} // namespace dolv::bench
