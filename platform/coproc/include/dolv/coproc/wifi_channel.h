// The co-processor's Wi-Fi side: the station's requests on channel 1 and the Ethernet frames
// of the network it joined on channel 2.
//
// Channel 1: a 168-byte request frame (type, 3 reserved bytes, credentials: 34-byte SSID,
// 64-byte passphrase, security mode; a reserved byte; the 64-byte IP configuration) is answered
// by a 1016-byte response (type, status, 2 reserved bytes, the type's data):
// - Scan (0): the networks the bench set, at most 28 records (SSID, security, signal) at 4 +
//   36 x i, and the count byte at 1012 (the number of networks, or the one the bench set);
// - Connect (1): the SSID must name a network (else AccessPointNotFound, 6), the security must
//   match it and, unless open, the passphrase too (else Error, 1); then it is joined;
// - Disconnect (2): the network is left (Ok also when none was joined);
// - GetInfo (3): the joined network's SSID and security, the IP configuration the connect gave
//   with the IPv4 address the bench set (the co-processor's own view), state Up when joined;
// - GetHwAddress (4): its 6-byte hardware address.
// Other sizes or types are counted as ignored. The bench sets the status, size or type of the
// next response (any values), a delay before each response, or silence (requests are taken,
// nothing is answered).
//
// Channel 2: each frame is one Ethernet frame. While a network is joined, frames from the
// microcontroller go to the network (the bridge the simulator attached: a TAP device or the
// user-mode network) and the network's frames of at most 1019 bytes come back; otherwise, and
// for larger frames, they are counted as dropped. The IPv4 UDP datagrams among the frames passed
// to the network are counted (the model's figures of what it carried, not a radio's): their
// number, their payload bytes, the rate over the last second of board time and the last one's
// destination and size.
//
// A restart leaves the network and forgets the one-shot settings (the networks stay: they are
// the world's).
//
// Host code, core context only (host threads go through dolv::cpu::post).
#pragma once

#include "dolv/coproc/coproc.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dolv::coproc {

constexpr uint8_t kChannelWifi = 1;
constexpr uint8_t kChannelWifiData = 2;

class WifiChannel : public ChannelHandler {
public:
    static constexpr size_t kRequestSize = 168;
    static constexpr size_t kResponseSize = 1016;
    static constexpr size_t kSsidSize = 34;
    static constexpr size_t kPassphraseSize = 64;
    static constexpr size_t kScanRecords = 28;
    static constexpr size_t kNetworksMax = 255;
    static constexpr size_t kHistory = 32;

    struct Network {
        std::string ssid; // at most 34 bytes
        uint8_t security = 0;
        uint8_t rssi = 0;
        std::string passphrase; // at most 64 bytes
    };

    // What the next response carries instead of its own (-1: its own).
    struct Next {
        int status = -1;
        int type = -1;
        int size = -1; // 0 to 1019 bytes
    };

    struct Stats {
        uint64_t requests = 0;
        uint64_t responses = 0;
        uint64_t ignored = 0;
        uint64_t data_in = 0;      // frames from the microcontroller passed to the network
        uint64_t data_out = 0;     // frames of the network passed to the microcontroller
        uint64_t data_dropped = 0; // either way, while not joined or too large
    };

    // The UDP datagrams passed to the network.
    struct Udp {
        uint64_t datagrams = 0;
        uint64_t bytes = 0; // their payloads
        std::array<uint8_t, 4> last_address = {0, 0, 0, 0};
        uint16_t last_port = 0;
        size_t last_size = 0; // its payload
    };
    static constexpr uint64_t kUdpRateWindowNs = 1'000'000'000;
    static constexpr size_t kUdpRateSamples = 1 << 20;

    using FrameSink = std::function<void(const std::vector<uint8_t>& frame)>;

    explicit WifiChannel(Coprocessor& peer);
    ~WifiChannel() override;

    // ---- The world the bench sets ----
    // Adds or replaces (by SSID) a network; false when the SSID is empty or longer than 34
    // bytes, the passphrase longer than 64, the security above 10 or the list full.
    bool set_network(const Network& network);
    void clear_networks() { networks_.clear(); }
    const std::vector<Network>& networks() const { return networks_; }
    // The count a scan reports (-1: the number of networks).
    void set_scan_count(int count) { scan_count_ = count; }
    void set_next(const Next& next) { next_ = next; }
    void set_delay_ms(uint32_t ms) { delay_ms_ = ms; }
    void set_answers(bool on) { answers_ = on; }
    void set_info_address(const std::array<uint8_t, 4>& a) { info_address_ = a; }
    const std::array<uint8_t, 6>& hw_address() const { return hw_address_; }

    // ---- What it shows ----
    bool joined() const { return joined_ >= 0; }
    std::string joined_ssid() const;
    int scan_count() const { return scan_count_; }
    const Next& next() const { return next_; }
    uint32_t delay_ms() const { return delay_ms_; }
    bool answers() const { return answers_; }
    const Stats& stats() const { return stats_; }
    const Udp& udp() const { return udp_; }
    // Datagrams passed in the last kUdpRateWindowNs of board time, up to `now_ns`.
    uint64_t udp_rate(uint64_t now_ns);
    // "scan", "connect:SSID:ok|not-found|refused", "disconnect", "get-info", "get-hw-address",
    // "ignored", oldest first.
    const std::deque<std::string>& history() const { return history_; }
    // The passphrase of the last connect request, as it came (bounded by its field).
    const std::string& last_passphrase() const { return last_passphrase_; }

    // ---- The network behind it ----
    void set_frame_sink(FrameSink sink) { sink_ = std::move(sink); }
    // A frame from the network to the microcontroller (dropped unless joined and at most 1019
    // bytes).
    void deliver(const std::vector<uint8_t>& frame);
    // A frame from the microcontroller on channel 2.
    void on_data(const uint8_t* data, size_t size);

    void on_frame(Coprocessor& peer, const uint8_t* data, size_t size) override;
    void on_restart(Coprocessor& peer) override;

private:
    void note(std::string what);
    void respond(std::vector<uint8_t> response);
    uint8_t connect(const uint8_t* request);
    void count_udp(const uint8_t* frame, size_t size);

    Coprocessor& peer_;
    std::vector<Network> networks_;
    int joined_ = -1;
    uint8_t joined_ip_config_[64] = {};
    int scan_count_ = -1;
    Next next_;
    uint32_t delay_ms_ = 0;
    bool answers_ = true;
    std::array<uint8_t, 4> info_address_ = {0, 0, 0, 0};
    std::array<uint8_t, 6> hw_address_ = {0x02, 0x57, 0x4C, 0x00, 0x00, 0x01};
    Stats stats_;
    std::deque<std::string> history_;
    std::string last_passphrase_;
    FrameSink sink_;
    uint64_t generation_ = 0;
    Udp udp_;
    std::deque<uint64_t> udp_times_; // board time of the datagrams in the rate's window
};

std::unique_ptr<ChannelHandler> make_wifi_channel(Coprocessor& peer);
// Channel 2's handler: passes each frame to the Wi-Fi side.
std::unique_ptr<ChannelHandler> make_wifi_data_channel(WifiChannel& wifi);

// The channel of the attached co-processor, or null.
WifiChannel* wifi_channel();

} // namespace dolv::coproc
