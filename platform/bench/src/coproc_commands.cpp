// The bench's commands of the co-processor: its link state and link faults, raw frames on any
// channel, the status lights it drives, the Matter switches and the Bluetooth LE services it
// hosts. Each handler runs in
// core context and checks everything before it changes anything.

#include "coproc_commands.h"
#include "png.h"

#include "dolv/bench/protocol.h"

#include "dolv/coproc/backup_channel.h"
#include "dolv/coproc/ble_channel.h"
#include "dolv/coproc/cli_channel.h"
#include "dolv/coproc/coproc.h"
#include "dolv/coproc/input_channel.h"
#include "dolv/coproc/lights_matter_channels.h"
#include "dolv/coproc/wifi_channel.h"
#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"

#include <cstdio>
#include <string>
#include <vector>

namespace dolv::bench {

namespace {

// Frames the co-processor may have waiting for the link before raw sends are refused (its
// queue stops the simulation far beyond this).
constexpr size_t kMaxWaitingFrames = 1024;

// Gives upper-case pairs with one space between them and none at the ends: bytes 0x0A and 0xFF
// become "0A FF". With size 0 the loop does not run and the result is empty, so data is not read.
// The buffer of 4 just fits a space, two digits and the closing zero.
std::string hex_bytes(const uint8_t* data, size_t size) {
    std::string out;
    char t[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(t, sizeof t, "%s%02X", i ? " " : "", data[i]);
        out += t;
    }
    return out;
}

// Takes exactly two hex digits in either case, with no prefix, and leaves out untouched when it
// returns false. "fA" goes 15, then 15 * 16 + 10 = 250.
bool parse_hex_byte(std::string_view w, uint8_t& out) {
    if (w.size() != 2) {
        return false;
    }
    unsigned v = 0;
    for (char c : w) {
        // Makes room for the next digit. The length test above allows only two digits, so v cannot
        // grow past 255 and the cast at the end loses nothing.
        v <<= 4;
        if (c >= '0' && c <= '9') {
            v |= unsigned(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            v |= unsigned(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            v |= unsigned(c - 'A' + 10);
        } else {
            return false;
        }
    }
    out = uint8_t(v);
    return true;
}

// Answers the call itself when it returns null, so a caller must simply return and not report a
// second error. An unpowered board is reported first, whether or not it has a co-processor.
coproc::Coprocessor* peer_or_error(Call& call) {
    coproc::Coprocessor* peer = coproc::coprocessor();
    if (sim::board_off()) {
        call.error(kBoardOff);
        return nullptr;
    }
    if (peer == nullptr) {
        call.error("the board has no co-processor");
    }
    return peer;
}

// Declared ahead because coprocessor() hands its longer subcommands to these handlers, which are
// defined further down. Their definitions must stay inside this unnamed namespace to match.
void coproc_cli(Call& call);
void coproc_per(Call& call);
void coproc_wifi(Call& call);
void coproc_backup(Call& call);

// "on" or "off" as the call's argument i.
bool on_off(Call& call, size_t i, bool& on) {
    // The word's position in the list is its value, so "off" must stay at 0 and "on" at 1. A word
    // that matches neither leaves on unchanged and reports nothing; the caller has to answer with
    // its usage.
    int v = pick(call.arg(i), {"off", "on"});
    if (v < 0) {
        return false;
    }
    on = v == 1;
    return true;
}

// Without arguments it reports the link state. Otherwise the first word selects a subcommand, and
// a branch that recognises its arguments answers and returns. Whatever matches no branch, such as
// an unknown word or a wrong argument count for stall, drops through to the usage at the end.
void coprocessor(Call& call) {
    coproc::Coprocessor* peer = peer_or_error(call);
    if (peer == nullptr) {
        return;
    }
    if (call.count() == 0) {
        // Indexed directly by the numeric value of peer->state(), so the names must follow the
        // order of that enumeration, and a new state needs a name here.
        static const char* const kStates[] = {"held", "waiting-sync", "syncing", "linked",
                                              "boot-loader"};
        const coproc::Coprocessor::Stats& s = peer->stats();
        // May be null; the report then shows 0 input reports instead of failing.
        coproc::InputChannel* input = coproc::input_channel();
        call.ok(std::string("state ") + kStates[unsigned(peer->state())] + " frames-in " +
                std::to_string(s.frames_in) + " frames-out " + std::to_string(s.frames_out) +
                " queued " + std::to_string(peer->queued()) + " input-reports " +
                std::to_string(input ? input->reports() : 0));
        return;
    }
    // The branches below compare what with positions in this list: send is 0, wifi is 9. Add new
    // words at the end, or renumber every comparison.
    int what = pick(call.arg(0),
                    {"send", "stall", "sync-answers", "damage", "resync", "cli", "bootloader",
                     "backup", "per", "wifi"});
    if (what == 9) {
        coproc_wifi(call);
        return;
    }
    if (what == 8) {
        coproc_per(call);
        return;
    }
    if (what == 5) {
        coproc_cli(call);
        return;
    }
    if (what == 6) {
        coproc_bootloader(call);
        return;
    }
    if (what == 7) {
        coproc_backup(call);
        return;
    }
    if (what == 0) {
        int64_t channel = 0;
        // The count is tested first so that the channel argument is read only when it exists.
        if (call.count() < 2 || !parse_integer(call.arg(1), 0, coproc::kChannels - 1, channel)) {
            call.error("usage: coproc send CHANNEL HEX... (channel 0 to 15, then 0 to 1019 bytes "
                       "as two hex digits each)");
            return;
        }
        // The subtraction is unsigned, and it cannot wrap because the test above has already
        // ensured at least two arguments. The 1019 in the messages is plain text, so it has to be
        // changed by hand along with kFrameDataMax.
        if (call.count() - 2 > coproc::kFrameDataMax) {
            call.error("a frame carries at most 1019 bytes");
            return;
        }
        // All bytes are parsed into this buffer before anything is sent, so one bad byte late in
        // the list means that no part of the frame goes out.
        std::vector<uint8_t> bytes;
        for (size_t i = 2; i < call.count(); ++i) {
            uint8_t b = 0;
            if (!parse_hex_byte(call.arg(i), b)) {
                call.error("not a byte: \"" + std::string(call.arg(i)) +
                           "\" (two hex digits, 00 to FF)");
                return;
            }
            bytes.push_back(b);
        }
        // With 1023 frames waiting one more is accepted; with 1024 it is refused. Testing this
        // after the arguments means a malformed call is reported as malformed even when the queue
        // is full.
        if (peer->queued() >= kMaxWaitingFrames) {
            call.error("the co-processor has " + std::to_string(kMaxWaitingFrames) +
                       " frames waiting for the link already");
            return;
        }
        peer->send(uint8_t(channel), bytes.data(), bytes.size());
        call.ok();
        return;
    }
    // An extra argument after damage or resync fails this test and the on/off test further down,
    // and so ends in the usage.
    if ((what == 3 || what == 4) && call.count() == 1) {
        if (what == 3) {
            if (peer->queued() >= kMaxWaitingFrames) {
                call.error("the co-processor has " + std::to_string(kMaxWaitingFrames) +
                           " frames waiting for the link already");
                return;
            }
            // A frame of the debug channel whose check does not match its bytes
            static const uint8_t kPayload[] = {0xDE, 0xAD};
            peer->send_damaged(15, kPayload, sizeof kPayload);
        } else {
            // A re-synchronisation is asked of the running application, so it is refused in the
            // two states in which that application does not run. The damaged frame above has no
            // such condition, only the queue limit.
            if (peer->state() == coproc::Coprocessor::State::Held ||
                peer->state() == coproc::Coprocessor::State::BootLoader) {
                call.error("the co-processor's application does not run (held in reset or in "
                           "its boot loader)");
                return;
            }
            peer->request_resync();
        }
        call.ok();
        return;
    }
    bool on = false;
    // on_off() is reached only when the subcommand and the count fit, so argument 1 exists. A word
    // other than on or off makes the whole condition false and leads to the usage.
    if ((what == 1 || what == 2) && call.count() == 2 && on_off(call, 1, on)) {
        if (what == 1) {
            peer->stall(on);
        } else {
            peer->set_sync_answers(on);
        }
        call.ok();
        return;
    }
    call.usage();
}

// Checks the arguments before the board's power, so a malformed call gets the usage even with the
// board off. The channel pointer is fetched early but not used until it has been tested for null.
void lights(Call& call) {
    coproc::StatusLightsChannel* channel = coproc::status_lights_channel();
    if (call.count() != 0) {
        call.usage();
        return;
    }
    if (sim::board_off()) {
        call.error(kBoardOff);
        return;
    }
    if (channel == nullptr) {
        call.error("the board has no co-processor driving the status lights");
        return;
    }
    static const char* const kPresets[] = {"off", "static-color", "fade", "rainbow-gradient"};
    // The shown command holds the preset in byte 0 and then the colours in the order blue, green,
    // red. Bytes 01 10 20 30 are reported as static-color red 48 green 32 blue 16, followed by the
    // raw bytes.
    const auto& s = channel->shown();
    // A preset number without a name is still reported rather than used as an index: 7 becomes
    // "preset-7".
    std::string preset = s[0] < 4 ? kPresets[s[0]] : "preset-" + std::to_string(s[0]);
    call.ok(preset + " red " + std::to_string(s[3]) + " green " + std::to_string(s[2]) +
            " blue " + std::to_string(s[1]) + " bytes " + hex_bytes(s.data(), s.size()) +
            " commands " + std::to_string(channel->commands()) + " ignored " +
            std::to_string(channel->ignored()));
}

// Tests the power itself instead of calling peer_or_error(), as it needs the Matter channel and
// not the link. The power comes before the arguments here, so a malformed call to an unpowered
// board gets the board-off error.
void matter(Call& call) {
    coproc::MatterChannel* channel = coproc::matter_channel();
    if (sim::board_off()) {
        call.error(kBoardOff);
        return;
    }
    if (channel == nullptr) {
        call.error("the board has no co-processor hosting the Matter switches");
        return;
    }
    if (call.count() == 0) {
        // The last frame is always printed as three bytes, so last_frame() must hold at least
        // three even before a request has come.
        call.ok(std::string("switch1 ") + (channel->switch_on(0) ? "on" : "off") + " switch2 " +
                (channel->switch_on(1) ? "on" : "off") + " requests " +
                std::to_string(channel->requests()) + " resets " +
                std::to_string(channel->resets()) + " ignored " +
                std::to_string(channel->ignored()) + " last " +
                hex_bytes(channel->last_frame().data(), 3));
        return;
    }
    int64_t which = 0;
    bool on = false;
    // The order matters: the count guards the reads of arguments 0 to 2. pick() with a single word
    // gives 0 on a match, so any other result means the word was not "set".
    if (call.count() != 3 || pick(call.arg(0), {"set"}) != 0 ||
        !parse_integer(call.arg(1), 1, 2, which) || !on_off(call, 2, on)) {
        call.usage();
        return;
    }
    // The command counts the switches from 1 and the channel from 0, so "matter set 2 on" changes
    // index 1.
    channel->set_from_matter(unsigned(which - 1), on);
    call.ok();
}


// A value as text: printable ASCII as it is, other bytes as \xNN.
std::string quoted(const std::vector<uint8_t>& value) {
    std::string out = "\"";
    char t[8];
    for (uint8_t b : value) {
        // The quote and the backslash are escaped as well, so the closing quote and the \x
        // sequences in the output cannot be confused with data. Bytes 41 22 0A come out as
        // A\x22\x0A between quotes.
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            out += char(b);
        } else {
            std::snprintf(t, sizeof t, "\\x%02X", b);
            out += t;
        }
    }
    return out + "\"";
}

// Goes through the byte version so that text and raw values are escaped by the same rule. The
// length comes from the view, so a zero byte inside the text does not cut it short.
std::string quoted(std::string_view text) {
    return quoted(std::vector<uint8_t>(text.begin(), text.end()));
}

// coproc cli [mute on|off|flood N]: the co-processor's own command line.
void coproc_cli(Call& call) {
    // Argument 0 is the word "cli" itself, so a count of 1 below means the bare query, and the
    // subcommand's own words start at argument 1.
    coproc::CliChannel* channel = coproc::cli_channel();
    if (channel == nullptr) {
        call.error("the board has no co-processor command line");
        return;
    }
    if (call.count() == 1) {
        // Indexed by the numeric value of channel->program(). The same list stands in
        // coproc_per(), and both must follow the order of that enumeration.
        static const char* const kPrograms[] = {"shell", "ble_per_test", "wifi_rf_test"};
        // Each line is put in with a space before it, which lets the report append the result, or
        // " none", straight after the word "typed".
        std::string typed;
        for (const std::string& line : channel->typed()) {
            typed += " " + quoted(line);
        }
        call.ok(std::string("session ") + (channel->open() ? "open" : "closed") + " program " +
                kPrograms[unsigned(channel->program())] + " mute " +
                (channel->muted() ? "on" : "off") + " spawns " +
                std::to_string(channel->spawns()) + " disconnects-in " +
                std::to_string(channel->disconnects_in()) + " disconnects-out " +
                std::to_string(channel->disconnects_out()) + " ignored " +
                std::to_string(channel->ignored()) + " output-waiting " +
                std::to_string(channel->output_waiting()) + " line " + quoted(channel->line()) +
                " typed" + (typed.empty() ? " none" : typed));
        return;
    }
    // Only three or four arguments can form a valid change; any other count gives -1 and ends in
    // the usage without reading arguments that may not exist.
    int what = call.count() == 3 || call.count() == 4 ? pick(call.arg(1), {"mute", "flood"}) : -1;
    bool on = false;
    bool unbroken = false;
    // Four arguments are valid only as "cli flood N unbroken". The branch after this one cancels
    // every other four-word form, so "cli mute on x" gets the usage instead of muting.
    if (what == 1 && call.count() == 4) {
        if (pick(call.arg(3), {"unbroken"}) != 0) {
            call.usage();
            return;
        }
        unbroken = true;
    } else if (call.count() == 4) {
        what = -1;
    }
    if (what == 0 && on_off(call, 2, on)) {
        channel->set_muted(on);
        call.ok();
        return;
    }
    if (what == 1) {
        int64_t bytes = 0;
        if (!parse_integer(call.arg(2), 1, int64_t(coproc::CliChannel::kFloodMax), bytes)) {
            call.error("usage: coproc cli flood N [unbroken] (1 to " +
                       std::to_string(coproc::CliChannel::kFloodMax) + " bytes)");
            return;
        }
        // The size has been checked by now, so a false result is reported as having no command
        // line open to print the output.
        if (!channel->flood(size_t(bytes), unbroken)) {
            call.error("no command line is open on the co-processor (the firmware has not "
                       "spawned one)");
            return;
        }
        call.ok();
        return;
    }
    call.usage();
}

// coproc per [rate PERCENT|rssi DBM|packets N]: the packet-error model behind the command line's
// test programs.
void coproc_per(Call& call) {
    coproc::CliChannel* channel = coproc::cli_channel();
    if (channel == nullptr) {
        call.error("the board has no co-processor command line");
        return;
    }
    // A reference into the channel, not a copy: the assignments at the end of this function change
    // the model in place. Each one comes after its value has been parsed, so a refused call leaves
    // the old setting.
    coproc::CliChannel::PerModel& model = channel->per_model();
    if (call.count() == 1) {
        static const char* const kPrograms[] = {"shell", "ble_per_test", "wifi_rf_test"};
        const coproc::CliChannel::PerTotals& t = channel->per_totals();
        char rate[32];
        // %g drops trailing zeros, so 5 prints as "5" and 12.5 as "12.5", where std::to_string
        // would give six decimals. It keeps six significant digits, so a longer rate is shown
        // rounded.
        std::snprintf(rate, sizeof rate, "%g", model.error_rate);
        std::string lines;
        for (const std::string& line : channel->program_lines()) {
            lines += " " + quoted(line);
        }
        call.ok(std::string("rate ") + rate + " rssi " + std::to_string(model.rssi) +
                " packets " + std::to_string(model.packets) + " program " +
                kPrograms[unsigned(channel->program())] + " running " +
                (channel->test_running() ? "on" : "off") + " reports " +
                std::to_string(t.reports) + " tx-dones " + std::to_string(t.tx_dones) +
                " crc-pass " + std::to_string(t.crc_pass) + " crc-fail " +
                std::to_string(t.crc_fail) + " lines" + (lines.empty() ? " none" : lines));
        return;
    }
    // One setting is changed per call. Any other count gives -1, which the last branch turns into
    // the usage.
    int what = call.count() == 3 ? pick(call.arg(1), {"rate", "rssi", "packets"}) : -1;
    double rate = 0;
    int64_t n = 0;
    if (what == 0) {
        // Receives the parser's reason for refusing the number, which is added to the usage text.
        std::string why;
        if (!parse_decimal(call.arg(2), 0, 100, rate, why)) {
            call.error("usage: coproc per rate PERCENT (0 to 100): " + why);
            return;
        }
        model.error_rate = rate;
    } else if (what == 1) {
        if (!parse_integer(call.arg(2), -128, 127, n)) {
            call.error("usage: coproc per rssi DBM (-128 to 127)");
            return;
        }
        model.rssi = int(n);
    } else if (what == 2) {
        if (!parse_integer(call.arg(2), 0, coproc::CliChannel::kPacketsMax, n)) {
            call.error("usage: coproc per packets N (0 to " +
                       std::to_string(coproc::CliChannel::kPacketsMax) + " a report)");
            return;
        }
        model.packets = uint32_t(n);
    } else {
        call.usage();
        return;
    }
    call.ok();
}

// coproc wifi: the UDP datagrams the co-processor's Wi-Fi carried to the network.
void coproc_wifi(Call& call) {
    // Only reports and changes nothing, so any word after "wifi" is answered with the usage.
    coproc::WifiChannel* w = coproc::wifi_channel();
    if (w == nullptr) {
        call.error("the board has no co-processor with Wi-Fi");
        return;
    }
    if (call.count() != 1) {
        call.usage();
        return;
    }
    const coproc::WifiChannel::Udp& u = w->udp();
    std::string last = "none";
    // The last destination means something only once a datagram has been counted; until then the
    // report says "none".
    if (u.datagrams != 0) {
        char text[40];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u %zu", u.last_address[0],
                      u.last_address[1], u.last_address[2], u.last_address[3],
                      unsigned(u.last_port), u.last_size);
        last = text;
    }
    // The rate is worked out for the present time, taken from cpu::now_ns(), while the counts
    // beside it are running totals.
    call.ok("joined " + std::string(w->joined() ? "yes" : "no") + " udp-datagrams " +
            std::to_string(u.datagrams) + " udp-bytes " + std::to_string(u.bytes) +
            " udp-rate " + std::to_string(w->udp_rate(cpu::now_ns())) + " last " + last);
}

// The backup channel's commands, as the bench names them.
constexpr const char* kBackupCommands[] = {"read", "write", "nwp-init", "nwp-deinit", "wipe"};

// Names only the faults that differ from their neutral value, each with a space before it, so the
// result can follow the word "faults" directly. With nack_command 1 and read_limit 4096 it gives "
// nack write read-limit 4096".
std::string backup_faults(const coproc::BackupChannel::Faults& f) {
    using coproc::BackupChannel;
    std::string out;
    if (f.nack_command != BackupChannel::kNone) {
        out += std::string(" nack ") + kBackupCommands[f.nack_command];
    }
    if (f.nack_piece != BackupChannel::kNone) {
        out += " nack-piece " + std::to_string(f.nack_piece);
    }
    if (f.repeat_read != BackupChannel::kNone) {
        out += " repeat-read " + std::to_string(f.repeat_read);
    }
    if (f.drop_read != BackupChannel::kNone) {
        out += " drop-read " + std::to_string(f.drop_read);
    }
    // The neutral value here is the full size and not kNone, because 0 is a real limit and must
    // show up as "read-limit 0".
    if (f.read_limit != BackupChannel::kUserDataSize) {
        out += " read-limit " + std::to_string(f.read_limit);
    }
    if (f.silent) {
        out += " silent";
    }
    return out.empty() ? " none" : out;
}

// coproc backup [store|fill SEED|wipe|fault ...]: the co-processor's user data and its backup
// channel.
void coproc_backup(Call& call) {
    using coproc::BackupChannel;
    BackupChannel* channel = coproc::backup_channel();
    if (channel == nullptr) {
        call.error("the board has no co-processor keeping user data");
        return;
    }
    if (call.count() == 1) {
        std::string counts;
        // Walks the command numbers from 0 to kUserDataWipe inclusive and uses each as an index
        // into kBackupCommands, so that list needs a name for every number, in the same order.
        for (uint32_t c = 0; c <= BackupChannel::kUserDataWipe; ++c) {
            counts += std::string(" ") + kBackupCommands[c] + " " +
                      std::to_string(channel->requests(BackupChannel::Cmd(c)));
        }
        call.ok(std::string("nwp ") + (channel->started() ? "started" : "stopped") + counts +
                " ignored " + std::to_string(channel->ignored()) + " faults" +
                backup_faults(channel->faults()));
        return;
    }
    int what = pick(call.arg(1), {"store", "fill", "wipe", "fault", "set"});
    // These two take no further argument. With one too many they skip this branch and reach the
    // usage through the test for "fault" below.
    if ((what == 0 || what == 2) && call.count() == 2) {
        if (what == 0) {
            const std::vector<uint8_t>& data = channel->user_data();
            call.ok("store " + base64_encode(data.data(), data.size()));
        } else {
            channel->wipe();
            call.ok();
        }
        return;
    }
    int64_t n = 0;
    if (what == 1) {
        // The upper bound is the largest 32-bit unsigned value, so the cast to uint32_t below
        // keeps every accepted seed intact.
        if (call.count() != 3 || !parse_integer(call.arg(2), 0, 4294967295LL, n)) {
            call.error("usage: coproc backup fill SEED (0 to 4294967295)");
            return;
        }
        channel->fill(uint32_t(n));
        call.ok();
        return;
    }
    if (what == 4) {
        // coproc backup set OFFSET HEX: bytes as a run of hex digit pairs
        std::vector<uint8_t> bytes;
        // An odd number of digits is refused here, so each substr() in the loop below yields a
        // full pair. The count comes first because arguments 2 and 3 are read after it.
        bool parsed = call.count() == 4 &&
                      parse_integer(call.arg(2), 0, int64_t(BackupChannel::kUserDataSize) - 1, n) &&
                      call.arg(3).size() % 2 == 0;
        // Stops at the first bad pair. The 0 pushed for that pair does no harm, as the failed
        // parse returns before the bytes are used. "0aFF" gives the two bytes 0A and FF.
        for (size_t i = 0; parsed && i < call.arg(3).size(); i += 2) {
            uint8_t b = 0;
            parsed = parse_hex_byte(call.arg(3).substr(i, 2), b);
            bytes.push_back(b);
        }
        if (!parsed) {
            call.error("usage: coproc backup set OFFSET HEX (offset 0 to " +
                       std::to_string(BackupChannel::kUserDataSize - 1) +
                       ", then the bytes as two hex digits each, without spaces)");
            return;
        }
        // The parse limits only where the bytes start; whether they also end inside the data is
        // settled here. Two bytes at the last offset parse correctly and are then refused.
        if (!channel->set(size_t(n), bytes.data(), bytes.size())) {
            call.error("the bytes end past the user data's " +
                       std::to_string(BackupChannel::kUserDataSize) + " bytes");
            return;
        }
        call.ok();
        return;
    }
    // Only "fault" is left at this point, and it needs at least the name of a fault in argument 2.
    if (what != 3 || call.count() < 3) {
        call.usage();
        return;
    }
    // A reference to the channel's live settings. Setting one fault leaves the others as they
    // were, so several can be active together until "fault none".
    BackupChannel::Faults& faults = channel->faults();
    int fault = pick(call.arg(2), {"none", "nack", "nack-piece", "repeat-read", "drop-read",
                                   "read-limit", "silent"});
    if ((fault == 0 || fault == 6) && call.count() == 3) {
        if (fault == 0) {
            // Replaces the whole structure, which clears every fault at once. It is also the only
            // way here to end silent, which has no "off" form.
            faults = BackupChannel::Faults{};
        } else {
            faults.silent = true;
        }
        call.ok();
        return;
    }
    if (fault == 1 && call.count() == 4) {
        // The position in this list is stored as the command's number, and backup_faults() later
        // uses it as an index into the same names. A new backup command has to be added here too.
        int which = pick(call.arg(3), {kBackupCommands[0], kBackupCommands[1], kBackupCommands[2],
                                       kBackupCommands[3], kBackupCommands[4]});
        if (which < 0) {
            call.error("usage: coproc backup fault nack read|write|nwp-init|nwp-deinit|wipe");
            return;
        }
        faults.nack_command = which;
        call.ok();
        return;
    }
    // These three faults take the same argument, a piece number counted from 0, and differ only in
    // the field that receives it: "drop-read 3" sets drop_read to 3. The word echoed in the usage
    // is one that pick() has already matched.
    if (fault >= 2 && fault <= 4 && call.count() == 4) {
        if (!parse_integer(call.arg(3), 0, int64_t(BackupChannel::kPieces) - 1, n)) {
            call.error("usage: coproc backup fault " + std::string(call.arg(2)) +
                       " N (the piece, 0 to " + std::to_string(BackupChannel::kPieces - 1) + ")");
            return;
        }
        (fault == 2 ? faults.nack_piece : fault == 3 ? faults.repeat_read : faults.drop_read) =
            int(n);
        call.ok();
        return;
    }
    if (fault == 5 && call.count() == 4) {
        // The full size is accepted, unlike the piece numbers, which stop one short of their
        // count. Giving it lifts the limit, since backup_faults() treats that value as no fault.
        if (!parse_integer(call.arg(3), 0, int64_t(BackupChannel::kUserDataSize), n)) {
            call.error("usage: coproc backup fault read-limit N (0 to " +
                       std::to_string(BackupChannel::kUserDataSize) + " bytes)");
            return;
        }
        faults.read_limit = size_t(n);
        call.ok();
        return;
    }
    call.usage();
}

// The position is the state's number: ble_state_name() turns numbers into these names, and "ble
// state NAME" turns them back.
constexpr const char* kBleStates[] = {"reset",    "initialization", "ready",
                                      "advertising", "connected",   "error"};

// Numbers from 6 up have no name but can be set with "ble state N", so they are shown as a number:
// 9 gives "state-9".
std::string ble_state_name(uint8_t state) {
    return state < 6 ? kBleStates[state] : "state-" + std::to_string(state);
}

// What a central reads: the characteristic (service, index) as declared and notified.
void ble_read(Call& call, coproc::BleChannel& channel) {
    struct Item {
        const char* name;
        unsigned service;
        uint8_t index;
        const char* service_name;
    };
    static const Item kItems[] = {
        {"serial-number", 0, 0, "Device Information"},
        {"hardware-revision", 0, 1, "Device Information"},
        {"software-revision", 0, 2, "Device Information"},
        {"battery-level", 1, 0, "Battery"},
        {"battery-status", 1, 1, "Battery"},
    };
    // The result indexes kItems, so these words must stay in the order of its rows. They are
    // written out a second time here, and a new item has to be added in both places.
    int which = call.count() == 2 ? pick(call.arg(1), {"serial-number", "hardware-revision",
                                                       "software-revision", "battery-level",
                                                       "battery-status"})
                                  : -1;
    if (which < 0) {
        call.usage();
        return;
    }
    const Item& item = kItems[which];
    // Values are looked up by service number and then by characteristic index. The iterator is
    // used only after the test below, which gives the same error for an undeclared service and for
    // a declared one that lacks this characteristic.
    const coproc::BleChannel::Service& service = channel.service(item.service);
    auto found = service.values.find(item.index);
    if (!service.declared || found == service.values.end()) {
        call.error(std::string("the firmware has not declared the ") + item.service_name +
                   " service");
        return;
    }
    const std::vector<uint8_t>& v = found->second;
    std::string bytes = " bytes " + hex_bytes(v.data(), v.size());
    // Device Information is shown as text with the raw bytes after it. For an empty value the word
    // "bytes" is left out, as nothing would follow it.
    if (item.service == 0) {
        call.ok("size " + std::to_string(v.size()) + " " + quoted(v) + (v.empty() ? "" : bytes));
    } else if (item.index == 0) {
        // A battery level should be a single byte. Any other length is reported raw with its size,
        // so a wrong notification from the firmware is visible and v[0] is not read from an empty
        // value.
        if (v.size() != 1) {
            call.ok("size " + std::to_string(v.size()) + bytes);
            return;
        }
        call.ok(std::to_string(v[0]) + " %" + bytes);
    } else {
        // The decoding below reads v[0] to v[2], so any other length is reported raw.
        if (v.size() != 3) {
            call.ok("size " + std::to_string(v.size()) + (v.empty() ? "" : bytes));
            return;
        }
        // Byte 0 holds the flags and the next two form a 16-bit field, low byte first. Bytes 00 A3
        // 00 give s = 0xA3: battery-present 1, wired 1, wireless 0, charge-state 1, charge-level
        // 1, charging-type 0, fault 0. Bit 15 is not decoded and shows only in the raw bytes.
        unsigned s = unsigned(v[1]) | unsigned(v[2]) << 8;
        call.ok("flags " + std::to_string(v[0]) + " battery-present " + std::to_string(s & 1) +
                " wired " + std::to_string((s >> 1) & 3) + " wireless " +
                std::to_string((s >> 3) & 3) + " charge-state " + std::to_string((s >> 5) & 3) +
                " charge-level " + std::to_string((s >> 7) & 3) + " charging-type " +
                std::to_string((s >> 9) & 7) + " fault " + std::to_string((s >> 12) & 7) +
                bytes);
    }
}

// ble send TYPE COMMAND INDEX DATA_SIZE LENGTH [HEX...]
void ble_send(Call& call, coproc::Coprocessor& peer, coproc::BleChannel& channel) {
    // DATA_SIZE, LENGTH and the number of HEX bytes are checked one by one and not against each
    // other, so a frame whose header disagrees with its contents can be sent on purpose.
    int64_t type = 0, command = 0, index = 0, data_size = 0, length = 0;
    if (call.count() < 6 || !parse_integer(call.arg(1), 0, 255, type) ||
        !parse_integer(call.arg(2), 0, 255, command) ||
        !parse_integer(call.arg(3), 0, 255, index) ||
        !parse_integer(call.arg(4), 0, 4294967295LL, data_size) ||
        !parse_integer(call.arg(5), 0, int64_t(coproc::kFrameDataMax), length)) {
        call.error("usage: ble send TYPE COMMAND INDEX DATA_SIZE LENGTH [HEX...] (type, command "
                   "and index 0 to 255, data_size 0 to 4294967295, length 0 to 1019 bytes in "
                   "all)");
        return;
    }
    std::vector<uint8_t> data;
    for (size_t i = 6; i < call.count(); ++i) {
        uint8_t b = 0;
        if (!parse_hex_byte(call.arg(i), b)) {
            call.error("not a byte: \"" + std::string(call.arg(i)) +
                       "\" (two hex digits, 00 to FF)");
            return;
        }
        data.push_back(b);
    }
    // The same limit as for "coproc send", as these frames wait in the same queue. This check is
    // the only use of peer here; the frame itself goes through the channel.
    if (peer.queued() >= kMaxWaitingFrames) {
        call.error("the co-processor has " + std::to_string(kMaxWaitingFrames) +
                   " frames waiting for the link already");
        return;
    }
    // The ranges checked above match the target types, so none of these casts changes a value.
    channel.send_frame(uint8_t(type), uint8_t(command), uint8_t(index), uint32_t(data_size), data,
                       size_t(length));
    call.ok();
}

// Every form needs a powered board with a co-processor, even those that touch only the channel.
// After that, a null channel means that this board's co-processor hosts no Bluetooth LE.
void ble(Call& call) {
    coproc::Coprocessor* peer = peer_or_error(call);
    if (peer == nullptr) {
        return;
    }
    coproc::BleChannel* channel = coproc::ble_channel();
    if (channel == nullptr) {
        call.error("the board has no co-processor hosting Bluetooth LE");
        return;
    }
    if (call.count() == 0) {
        std::string inits;
        // One count per service in the order of the service numbers, so the position in the output
        // tells which service it belongs to; 0 is Device Information and 1 is Battery, as in
        // ble_read().
        for (unsigned i = 0; i < coproc::BleChannel::kServices; ++i) {
            inits += " " + std::to_string(channel->service(i).inits);
        }
        call.ok("state " + ble_state_name(channel->state()) + " enabled " +
                (channel->enabled() ? "on" : "off") + " answers " +
                (channel->answers() ? "on" : "off") + " inits" + inits + " notifications " +
                std::to_string(channel->notifications()) + " ignored " +
                std::to_string(channel->ignored()));
        return;
    }
    // The case numbers below are positions in this list. Inside the switch, return means the call
    // has been answered, while break leads to the usage after it; an unknown word gives -1 and
    // takes the default.
    int what = pick(call.arg(0), {"state", "answers", "history", "read", "request-init", "send"});
    bool on = false;
    int64_t n = 0;
    switch (what) {
        case 0: {
            // The state may be given by name or by number: "connected" and "4" both set 4. The
            // name is tried first, and the number may be any byte, so that states without a name
            // can be reported to the firmware too.
            int named = call.count() == 2
                            ? pick(call.arg(1), {kBleStates[0], kBleStates[1], kBleStates[2],
                                                 kBleStates[3], kBleStates[4], kBleStates[5]})
                            : -1;
            if (named >= 0) {
                n = named;
            } else if (call.count() != 2 || !parse_integer(call.arg(1), 0, 255, n)) {
                break;
            }
            channel->set_state(uint8_t(n));
            call.ok();
            return;
        }
        case 1:
            if (call.count() != 2 || !on_off(call, 1, on)) {
                break;
            }
            channel->set_answers(on);
            call.ok();
            return;
        case 2: {
            if (call.count() != 1) {
                break;
            }
            std::string out;
            for (const std::string& h : channel->history()) {
                out += (out.empty() ? "" : " ") + h;
            }
            call.ok(out.empty() ? "none" : out);
            return;
        }
        case 3:
            ble_read(call, *channel);
            return;
        case 4:
            // Any byte is accepted as the service number, not only those below kServices, and it
            // is passed on as given.
            if (call.count() != 2 || !parse_integer(call.arg(1), 0, 255, n)) {
                break;
            }
            channel->request_init(uint8_t(n));
            call.ok();
            return;
        case 5:
            ble_send(call, *peer, *channel);
            return;
        default:
            break;
    }
    call.usage();
}

// Each entry holds the command's name, its argument forms, its help text and its handler, so the
// table has to come after the handlers. Figures in the help, such as the 20480 bytes, are plain
// text and do not follow the constants.
const Command kCoprocCommands[] = {
    {"coproc",
     "[send CHANNEL HEX...|stall on|off|sync-answers on|off|damage|resync|cli [mute on|off|flood N]"
     "|per [rate PERCENT|rssi DBM|packets N]|wifi|bootloader [enter|leave|mode normal|silent|garbage|fail|receiver pty|model|image FILE]"
     "|backup [store|fill SEED|wipe|set OFFSET HEX|fault none|nack CMD|nack-piece N|repeat-read N"
     "|drop-read N|read-limit N|silent]]",
     "the co-processor's link state, frames each way, frames waiting, input reports made; sends "
     "a raw frame to the microcontroller, holds its CTS (stall), stops answering "
     "synchronisations, sends a frame with a bad check (damage) or asks for a "
     "re-synchronisation (resync); cli: its own command line (open or not, the program running, "
     "spawns, disconnects each way, ignored frames, output waiting, what was typed), silent "
     "(mute on: no answer at all), or N bytes of output at once (flood; unbroken: without a "
     "line end); per: the packet-error model of its test programs (error rate, RSSI, packets a "
     "report, what was reported, the lines the program took), and its settings; wifi: the UDP "
     "datagrams its Wi-Fi carried to the network (count, payload bytes, rate over the last "
     "second, the last one's destination and size: the model's figures, not a radio's); bootloader: its boot "
     "loader on USART2 (phase, rate, image kept, verdict), a restart into it or out of it, its "
     "modes, its Kermit phase handed "
     "to a receiver on a pseudo-terminal, the image written to a new file; backup: its user data "
     "(network processor started or not, the requests per command, ignored frames, faults set), "
     "the 20480 bytes (store, base64), filled from a seed, erased (wipe) or set in part (set), "
     "and faults of its backup channel (until fault none)",
     coprocessor},
    {"lights", "",
     "what the status lights show (the co-processor's last command, byte for byte) and how many "
     "commands came",
     lights},
    {"matter", "[set 1|2 on|off]",
     "the Matter switches as the Matter side sees them, with the requests and factory resets "
     "the firmware sent; set: a change on the Matter side",
     matter},
    {"ble",
     "[state NAME|N|answers on|off|history|read ITEM|request-init N|send TYPE COMMAND INDEX "
     "DATA_SIZE LENGTH [HEX...]]",
     "the co-processor's Bluetooth LE host: the state it reports, Bluetooth on or off, the "
     "ServiceInits it took per service, the notifications; sets the reported state, stays "
     "silent (answers off), lists what came, reads a characteristic as a central would "
     "(serial-number, hardware-revision, software-revision, battery-level, battery-status), "
     "asks for a service's ServiceInit again, or sends any frame",
     ble},
};

} // namespace

// Adds the Wi-Fi commands along with the table above, so whoever calls this must not call
// add_wifi_commands() as well, or they would be added twice.
void add_coproc_commands() {
    add_commands(kCoprocCommands);
    add_wifi_commands();
}

} // namespace dolv::bench
