// A Kermit receiver, written from the Kermit protocol's public description, for the co-processor
// boot loader's model and the tests: it parses the sender's packets (normal and long, type-1
// block check), answers each with an acknowledgement (or a negative one for a damaged packet),
// decodes the file data (control prefix '#', optional eighth-bit prefix '&' and repeat prefix
// '~' when the sender asked for them) and keeps the file.
//
// In passive mode it only watches the sender's packets (another receiver answers them) and keeps
// the file all the same.
//
// Host code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dolv::coproc {

class KermitReceiver {
public:
    struct Packet {
        uint8_t seq = 0;
        uint8_t type = 0;
        bool long_packet = false;
        std::vector<uint8_t> data; // as on the wire (still encoded)
    };

    enum class State { WaitInit, WaitFile, WaitData, Done, Failed };

    // The bytes of our answers (null in passive mode).
    explicit KermitReceiver(std::function<void(const std::vector<uint8_t>&)> send = {});

    // The send-init answer's fields, as data bytes (13 by default).
    void set_init_answer(std::vector<uint8_t> fields) { init_answer_ = std::move(fields); }
    // The default answer: maxl 94, time-out, no padding, CR, '#', 'Y', '1', no repeats, long
    // packets, no window, long-packet length 9024.
    static std::vector<uint8_t> default_init_answer();

    void feed(uint8_t byte);

    State state() const { return state_; }
    const std::string& file_name() const { return file_name_; }
    const std::vector<uint8_t>& file() const { return file_; }
    const std::vector<Packet>& packets() const { return packets_; } // every good packet
    const std::string& error() const { return error_; }
    uint64_t bad_packets() const { return bad_packets_; }

    // The type-1 block check of bytes (as a printable character).
    static uint8_t check1(const uint8_t* data, size_t size);
    // A normal packet with the type-1 check.
    static std::vector<uint8_t> packet(uint8_t seq, uint8_t type, const std::vector<uint8_t>& data);

private:
    void on_packet(const Packet& p);
    void answer(uint8_t seq, uint8_t type, const std::vector<uint8_t>& data = {});
    void fail(const std::string& why);
    void decode(const std::vector<uint8_t>& data);

    std::function<void(const std::vector<uint8_t>&)> send_;
    std::vector<uint8_t> init_answer_;
    std::vector<uint8_t> buf_; // the packet being received, from its length byte on
    bool in_packet_ = false;
    State state_ = State::WaitInit;
    std::string file_name_;
    std::vector<uint8_t> file_;
    std::vector<Packet> packets_;
    std::string error_;
    uint64_t bad_packets_ = 0;
    uint8_t qbin_ = 0; // eighth-bit prefix in force (0: none)
    uint8_t rept_ = 0; // repeat prefix in force (0: none)
    uint8_t qctl_ = '#';
    size_t max_long_ = 9024;
};

} // namespace dolv::coproc
