// The co-processor's own command line (channel 4).
//
// Frames both ways: one status byte (type in bits 7-6: Spawn 0, Disconnect 1, Data 2; payload
// length in bits 5-0), then the payload; Spawn and Disconnect carry none, Data 1 to 63 bytes.
// Frames of another size, of type 3, Spawn or Disconnect with a payload, and Data while no
// command line is open are counted as ignored.
//
// A Spawn opens a command line (a Spawn while one is open starts it afresh): it prints the prompt
// "\r\n917>: ", echoes what is typed (a carriage return or line feed as "\r\n", a backspace as
// "\b \b"; a line feed right after a carriage return is dropped) and runs each line, then prints
// the prompt again. Output lines end with "\r\n"; output leaves in Data frames of at most 63
// bytes, a few frames ahead of the line. A Disconnect from the microcontroller closes it and drops
// the output not sent yet; its command "exit" closes it from this side with a Disconnect.
//
// Commands: "help"; "device_info" (one "key: value" line per key); "exit"; and the test programs
// "ble_per_test" and "wifi_rf_test", whose lines have the form "> key: value". Each test program
// prints "> start_app: 1" when it starts, takes its parameters ("channel", "phy_rate",
// "payload_len", "payload_type", "mode", "hopping", "tx_power"; "set_power", "set_rate",
// "set_channel", "set_mode"), prints statistics every 500 ms while a test runs ("tx"/"tx_start":
// "tx_dones"; "rx"/"rx N": "crc_pass_cnt", "crc_fail_cnt", "rssi"), stops it ("stop"/"tx_stop")
// and returns to the command line on "exit". Every line a test program takes is recorded, from
// the program's start (at most kProgramLines).
//
// The statistics come from a packet-error model, not from a radio: each report covers
// `packets` packets (none: the test prints nothing), of which the error rate's share (carried
// over from report to report, so that 5 % of 20 packets fail once a report) fail their CRC; the
// RSSI is the one set. The bench sets the three. A report starts on a line of its own (after a
// line end when the prompt was the last thing printed).
//
// On the bench's request it stays mute (keeps what comes, answers nothing at all) or prints N
// bytes of output at once (lines, or one run of letters without a line end). A restart of the
// co-processor closes the command line.
//
// Host code, core context only (host threads go through dolv::cpu::post).
#pragma once

#include "dolv/coproc/coproc.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace dolv::coproc {

constexpr uint8_t kChannelCli = 4;

class CliChannel : public ChannelHandler {
public:
    enum class Program { Shell, BlePerTest, WifiRfTest };

    static constexpr size_t kPayloadMax = 63;
    static constexpr size_t kLineMax = 255;
    static constexpr size_t kHistory = 16;
    // Frames of its output waiting in the link's queue at most.
    static constexpr size_t kFramesAhead = 4;
    static constexpr size_t kFloodMax = 1 << 20;
    static constexpr uint64_t kStatsPeriodNs = 500'000'000;
    static constexpr size_t kProgramLines = 32;
    static constexpr uint32_t kPacketsMax = 100000;

    // The packet-error model behind the test programs' statistics.
    struct PerModel {
        double error_rate = 5.0; // percent of the packets received that fail their CRC
        int rssi = -40;          // dBm
        uint32_t packets = 25;   // a report's packets
    };
    // What the test programs reported since the co-processor started.
    struct PerTotals {
        uint64_t reports = 0;
        uint64_t tx_dones = 0;
        uint64_t crc_pass = 0;
        uint64_t crc_fail = 0;
    };

    explicit CliChannel(Coprocessor& peer);
    ~CliChannel() override;

    bool open() const { return open_; }
    Program program() const { return program_; }
    bool muted() const { return muted_; }
    void set_muted(bool on) { muted_ = on; }
    uint64_t spawns() const { return spawns_; }
    uint64_t disconnects_in() const { return disconnects_in_; }
    uint64_t disconnects_out() const { return disconnects_out_; }
    uint64_t ignored() const { return ignored_; }
    size_t output_waiting() const { return output_.size() - output_sent_; }
    // The lines typed, oldest first (at most kHistory), and the line being typed.
    const std::deque<std::string>& typed() const { return typed_; }
    const std::string& line() const { return line_; }

    // `bytes` (1 to kFloodMax) of output on the open command line: lines of 32 bytes, each its
    // offset as 8 digits, a space, letters and "\r\n" (the last one cut), or, `unbroken`, letters
    // alone (no space, no line end). False when none is open.
    bool flood(size_t bytes, bool unbroken = false);

    PerModel& per_model() { return per_; }
    const PerTotals& per_totals() const { return per_totals_; }
    bool test_running() const { return stats_running_; }
    // The lines the current (or last) test program took, oldest first.
    const std::deque<std::string>& program_lines() const { return program_lines_; }

    void on_frame(Coprocessor& peer, const uint8_t* data, size_t size) override;
    void on_restart(Coprocessor& peer) override;

private:
    void spawn();
    void close();
    void take(uint8_t byte);
    void run(const std::string& line);
    void run_shell(const std::string& word, const std::string& rest);
    void run_test(const std::string& word, const std::string& rest);
    void start_stats(bool tx);
    void stats_tick(uint64_t session);
    void print_stats();
    void prompt();
    void print(std::string_view text);
    void send_output(bool all);
    void pump();

    Coprocessor& peer_;
    bool open_ = false;
    bool muted_ = false;
    bool after_cr_ = false;
    bool line_start_ = true; // its output ended with a line end (or there was none)
    Program program_ = Program::Shell;
    std::string line_;
    std::deque<std::string> typed_;
    std::string output_;
    size_t output_sent_ = 0; // the part of output_ handed to the link
    bool pump_scheduled_ = false;
    // Bumped when the command line closes: scheduled work of an earlier one is dropped.
    uint64_t session_ = 0;
    bool stats_running_ = false;
    bool stats_tx_ = false;
    PerModel per_;
    PerTotals per_totals_;
    double error_carry_ = 0; // the failing share of packets not yet reported
    std::deque<std::string> program_lines_;
    uint64_t spawns_ = 0;
    uint64_t disconnects_in_ = 0;
    uint64_t disconnects_out_ = 0;
    uint64_t ignored_ = 0;
};

std::unique_ptr<ChannelHandler> make_cli_channel(Coprocessor& peer);

// The channel of the attached co-processor, or null.
CliChannel* cli_channel();

} // namespace dolv::coproc
