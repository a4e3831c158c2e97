/*
 * Plays the co-processor's command line: a small shell with two radio test programs, reached
 * through Spawn, Data and Disconnect frames. Typed bytes go from on_frame() to take(), which
 * echoes them and passes a finished line to run() and on to the shell or the test program. Text
 * goes through print() into output_, and pump() feeds it to the link a few frames at a time.
 * Timers carry the session number they were started in, so one left from a closed session does
 * nothing.
 */
#include "dolv/coproc/cli_channel.h"

#include "dolv/cpu.h"

#include <cstdio>

namespace dolv::coproc {

namespace {

constexpr uint8_t kSpawn = 0;
constexpr uint8_t kDisconnect = 1;
constexpr uint8_t kData = 2;
constexpr const char* kPrompt = "\r\n917>: ";
constexpr uint64_t kPumpPeriodNs = 100'000;

CliChannel*& current() {
    static CliChannel* channel = nullptr;
    return channel;
}

// The first word of `line` and the rest after the spaces that follow it.
void split(const std::string& line, std::string& word, std::string& rest) {
    // "  set_rate  6 Mbps" gives the word "set_rate" and the rest "6 Mbps"; a line of spaces gives
    // two empty strings.
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) {
        word.clear();
        rest.clear();
        return;
    }
    size_t end = line.find(' ', start);
    word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t next = end == std::string::npos ? std::string::npos : line.find_first_not_of(' ', end);
    rest = next == std::string::npos ? "" : line.substr(next);
}

bool is_test_parameter(CliChannel::Program program, const std::string& word) {
    static const char* const kBle[] = {"channel", "phy_rate", "payload_len", "payload_type",
                                       "mode", "hopping", "tx_power"};
    static const char* const kWifi[] = {"set_power", "set_rate", "set_channel", "set_mode"};
    if (program == CliChannel::Program::BlePerTest) {
        for (const char* p : kBle) {
            if (word == p) return true;
        }
    } else {
        for (const char* p : kWifi) {
            if (word == p) return true;
        }
    }
    return false;
}

} // namespace

CliChannel::CliChannel(Coprocessor& peer) : peer_(peer) {
    current() = this;
}

CliChannel::~CliChannel() {
    if (current() == this) {
        current() = nullptr;
    }
}

// ---- Frames from the microcontroller -----------------------------------------------------------

void CliChannel::on_frame(Coprocessor&, const uint8_t* data, size_t size) {
    if (size == 0) {
        ++ignored_;
        return;
    }
    // The first byte holds the type in its top two bits and the payload length in the low six:
    // 0x83 is Data with three bytes, so the frame must be four bytes long.
    uint8_t type = data[0] >> 6;
    size_t length = data[0] & 0x3F;
    if (size != length + 1) {
        ++ignored_;
        return;
    }
    if (type == kSpawn && length == 0) {
        ++spawns_;
        spawn();
    } else if (type == kDisconnect && length == 0) {
        ++disconnects_in_;
        close();
    } else if (type == kData && open_) {
        for (size_t i = 1; i < size; ++i) {
            take(data[i]);
        }
    } else {
        ++ignored_;
    }
}

void CliChannel::on_restart(Coprocessor&) {
    close();
}

void CliChannel::spawn() {
    // A Spawn during an open session starts over with a clean state.
    close();
    open_ = true;
    prompt();
}

void CliChannel::close() {
    // Makes timers that are still pending stale. That is why pump_scheduled_ can be cleared below:
    // the old callback sees another session number and returns.
    ++session_;
    open_ = false;
    after_cr_ = false;
    line_start_ = true;
    program_ = Program::Shell;
    line_.clear();
    output_.clear();
    output_sent_ = 0;
    pump_scheduled_ = false;
    stats_running_ = false;
}

// ---- The line ----------------------------------------------------------------------------------

void CliChannel::take(uint8_t byte) {
    bool was_cr = after_cr_;
    after_cr_ = byte == '\r';
    // CR LF ends one line, not two; a lone CR or a lone LF ends a line as well.
    if (byte == '\n' && was_cr) {
        return; // the rest of a CR LF
    }
    if (byte == '\r' || byte == '\n') {
        print("\r\n");
        std::string line;
        // line_ is emptied before the command runs, so the next line starts clean whatever the
        // command does.
        line.swap(line_);
        // Recorded even while muted, when the line is neither echoed nor run.
        typed_.push_back(line);
        if (typed_.size() > kHistory) {
            typed_.pop_front();
        }
        if (!muted_) {
            run(line);
        }
        return;
    }
    if (byte == 0x08 || byte == 0x7F) {
        if (!line_.empty()) {
            line_.pop_back();
            // Steps back, overwrites the character with a space and steps back again.
            print("\b \b");
        }
        return;
    }
    if (byte < 0x20 || byte > 0x7E || line_.size() >= kLineMax) {
        return; // not a character of a command
    }
    line_.push_back(char(byte));
    print(std::string_view(reinterpret_cast<const char*>(&byte), 1));
}

void CliChannel::run(const std::string& line) {
    std::string word, rest;
    split(line, word, rest);
    if (program_ == Program::Shell) {
        run_shell(word, rest);
    } else {
        run_test(word, rest);
    }
    // The shell's exit has closed the session by now, and then no prompt may follow.
    if (open_) {
        prompt();
    }
}

void CliChannel::run_shell(const std::string& word, const std::string& rest) {
    (void)rest;
    if (word.empty()) {
        return;
    } else if (word == "help") {
        print("help\r\ndevice_info\r\nble_per_test\r\nwifi_rf_test\r\nexit\r\n");
    } else if (word == "device_info") {
        print("firmware_version: 2.4.1\r\n"
              "mac_address: 02:17:00:00:00:01\r\n"
              "wifi_state: idle\r\n"
              "ble_state: idle\r\n");
    } else if (word == "ble_per_test" || word == "wifi_rf_test") {
        program_ = word == "ble_per_test" ? Program::BlePerTest : Program::WifiRfTest;
        program_lines_.clear();
        error_carry_ = 0;
        print("> start_app: 1\r\n");
    } else if (word == "exit") {
        // The command line ends on this side: what was printed leaves first, then one
        // Disconnect, and nothing after it.
        send_output(true);
        // Has to come after the flush, because close() throws away whatever output_ still holds.
        close();
        const uint8_t frame = uint8_t(kDisconnect << 6);
        peer_.send(kChannelCli, &frame, 1);
        ++disconnects_out_;
    } else {
        print("unknown command: " + word + "\r\n");
    }
}

void CliChannel::run_test(const std::string& word, const std::string& rest) {
    if (word.empty()) {
        return;
    }
    bool ble = program_ == Program::BlePerTest;
    // Kept with one space after the word, however many were typed, so "set_rate   6" is stored as
    // "set_rate 6".
    program_lines_.push_back(rest.empty() ? word : word + " " + rest);
    if (program_lines_.size() > kProgramLines) {
        program_lines_.pop_front();
    }
    if (is_test_parameter(program_, word)) {
        print("> " + word + ": " + (rest.empty() ? "?" : rest) + "\r\n");
    } else if (word == "tx" && ble) {
        start_stats(true);
    } else if (word == "tx_start" && !ble) {
        start_stats(true);
    } else if (word == "rx") {
        start_stats(false);
    } else if ((word == "stop" && ble) || (word == "tx_stop" && !ble)) {
        stats_running_ = false;
        print("> stopped: 1\r\n");
    } else if (word == "exit") {
        // Leaves only the test program; the session stays open and run() prints the shell's
        // prompt.
        stats_running_ = false;
        program_ = Program::Shell;
    } else {
        print("unknown command: " + word + "\r\n");
    }
}

void CliChannel::start_stats(bool tx) {
    // While reports are running only the direction changes: the pending timer goes on, and a
    // second one would double the reports.
    bool was_running = stats_running_;
    stats_running_ = true;
    stats_tx_ = tx;
    if (!was_running) {
        uint64_t session = session_;
        cpu::after_ns(kStatsPeriodNs, [this, session] { stats_tick(session); });
    }
}

void CliChannel::stats_tick(uint64_t session) {
    // Returning here without a new timer is what ends the chain of reports.
    if (session != session_ || !stats_running_) {
        return;
    }
    print_stats();
    cpu::after_ns(kStatsPeriodNs, [this, session] { stats_tick(session); });
}

void CliChannel::print_stats() {
    uint32_t packets = per_.packets;
    // No packets means no report, but the timer keeps running, so reports begin once a count is
    // set.
    if (packets == 0) {
        return;
    }
    if (!line_start_) {
        print("\r\n"); // a report comes on lines of its own, also right after the prompt
    }
    ++per_totals_.reports;
    if (stats_tx_) {
        per_totals_.tx_dones += packets;
        print("> tx_dones: " + std::to_string(packets) + "\r\n");
        return;
    }
    // Carries the fraction over, so the rate holds over many reports: 10 packets at 25 percent
    // give 2.5, so 2 fail now and 3 next time. The 1e-9 keeps a sum such as 2.9999999999 from
    // being cut to 2.
    error_carry_ += double(packets) * per_.error_rate / 100.0;
    uint32_t failed = uint32_t(error_carry_ + 1e-9);
    failed = failed < packets ? failed : packets;
    error_carry_ -= failed;
    per_totals_.crc_pass += packets - failed;
    per_totals_.crc_fail += failed;
    print("> crc_pass_cnt: " + std::to_string(packets - failed) + "\r\n> crc_fail_cnt: " +
          std::to_string(failed) + "\r\n> rssi: " + std::to_string(per_.rssi) + "\r\n");
}

// Prints exactly the given number of bytes as test output. It refuses when no session is open or
// when the size is 0 or above kFloodMax.
bool CliChannel::flood(size_t bytes, bool unbroken) {
    if (!open_ || bytes == 0 || bytes > kFloodMax) {
        return false;
    }
    static const char kLetters[] = "abcdefghijklmnopqrstu";
    std::string text;
    text.reserve(bytes + 32);
    // Unbroken text is letters only, without a line end, and leaves nothing for the loop below to
    // add.
    while (unbroken && text.size() < bytes) {
        text += kLetters;
    }
    char offset[24];  // room for any size_t, though the flood is bounded to 8 digits
    while (text.size() < bytes) {
        // A line is 32 bytes: eight digits, a space, 21 letters and CR LF. The digits give the
        // line's own offset, 00000000, 00000032 and so on, so a lost or repeated part shows. The
        // last line is cut to fit.
        std::snprintf(offset, sizeof offset, "%08zu ", text.size());
        text += offset;
        text += kLetters;
        text += "\r\n";
    }
    text.resize(bytes);
    print(text);
    return true;
}

// ---- Output ------------------------------------------------------------------------------------

void CliChannel::prompt() {
    print(kPrompt);
}

void CliChannel::print(std::string_view text) {
    if (muted_ || !open_) {
        return;
    }
    if (!text.empty()) {
        // Lets print_stats() know whether it must break the line first; empty text leaves the
        // answer as it was.
        line_start_ = text.back() == '\n';
    }
    output_.append(text);
    pump();
}

// Hands its output to the link in Data frames: all of it, or only while fewer than kFramesAhead
// frames wait for the line.
void CliChannel::send_output(bool all) {
    while (output_sent_ < output_.size() && (all || peer_.queued() < kFramesAhead)) {
        size_t n = output_.size() - output_sent_;
        n = n < kPayloadMax ? n : kPayloadMax;
        uint8_t buf[1 + kPayloadMax];
        // The length shares the byte with the type, so n must fit in six bits: five bytes of text
        // give 0x85.
        buf[0] = uint8_t((kData << 6) | n);
        output_.copy(reinterpret_cast<char*>(buf + 1), n, output_sent_);
        peer_.send(kChannelCli, buf, n + 1);
        output_sent_ += n;
    }
    // Until this point output_sent_ marks how much of the buffer has gone, which spares moving the
    // rest after each frame.
    if (output_sent_ == output_.size()) {
        output_.clear();
        output_sent_ = 0;
    }
}

// Sends what the link has room for and, if text is left, tries again after 100 microseconds.
// pump_scheduled_ keeps repeated prints from starting a timer each.
void CliChannel::pump() {
    send_output(false);
    if (output_.empty() || pump_scheduled_) {
        return;
    }
    pump_scheduled_ = true;
    uint64_t session = session_;
    cpu::after_ns(kPumpPeriodNs, [this, session] {
        // Checked before pump_scheduled_ is touched, since that flag now belongs to the newer
        // session.
        if (session != session_) {
            return;
        }
        pump_scheduled_ = false;
        pump();
    });
}

std::unique_ptr<ChannelHandler> make_cli_channel(Coprocessor& peer) {
    return std::make_unique<CliChannel>(peer);
}

CliChannel* cli_channel() {
    return current();
}

} // namespace dolv::coproc
