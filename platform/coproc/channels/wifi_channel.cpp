/*
 * Answers the microcontroller's Wi-Fi requests from a table of simulated networks and carries
 * Ethernet frames between it and a sink. on_frame builds a zero-filled response to each valid
 * request and passes it to respond, which applies the overrides in next_ once and sends it now or
 * after a delay. A successful connect sets joined_, an index into networks_, and without it both
 * on_data and deliver drop their frames. on_restart changes generation_, so delayed responses from
 * before it are discarded.
 */
#include "dolv/coproc/wifi_channel.h"

#include "dolv/cpu.h"

#include <algorithm>
#include <cstring>

namespace dolv::coproc {

namespace {

constexpr uint8_t kScan = 0;
constexpr uint8_t kConnect = 1;
constexpr uint8_t kDisconnect = 2;
constexpr uint8_t kGetInfo = 3;
constexpr uint8_t kGetHwAddress = 4;

constexpr uint8_t kOk = 0;
constexpr uint8_t kError = 1;
constexpr uint8_t kNotFound = 6;

constexpr size_t kSsidAt = 4;
constexpr size_t kPassphraseAt = 38;
constexpr size_t kSecurityAt = 102;
constexpr size_t kIpConfigAt = 104;

WifiChannel*& current() {
    static WifiChannel* channel = nullptr;
    return channel;
}

// A text field as a string: up to its first zero, never past its width.
std::string field_text(const uint8_t* field, size_t width) {
    size_t n = 0;
    while (n < width && field[n] != 0) {
        ++n;
    }
    return std::string(reinterpret_cast<const char*>(field), n);
}

class WifiDataChannel : public ChannelHandler {
public:
    explicit WifiDataChannel(WifiChannel& wifi) : wifi_(wifi) {}
    void on_frame(Coprocessor&, const uint8_t* data, size_t size) override {
        wifi_.on_data(data, size);
    }

private:
    WifiChannel& wifi_;
};

} // namespace

WifiChannel::WifiChannel(Coprocessor& peer) : peer_(peer) {
    current() = this;
}

WifiChannel::~WifiChannel() {
    if (current() == this) {
        current() = nullptr;
    }
}

// Adds a network or replaces the one with the same SSID in place, so joined_ keeps pointing at the
// right entry. The search comes before the capacity check, which lets a full table still be
// updated.
bool WifiChannel::set_network(const Network& network) {
    // on_frame later copies the whole SSID into a fixed part of the response without measuring it
    // again, so its length has to be limited here.
    if (network.ssid.empty() || network.ssid.size() > kSsidSize ||
        network.passphrase.size() > kPassphraseSize || network.security > 10) {
        return false;
    }
    for (Network& n : networks_) {
        if (n.ssid == network.ssid) {
            n = network;
            return true;
        }
    }
    if (networks_.size() >= kNetworksMax) {
        return false;
    }
    networks_.push_back(network);
    return true;
}

std::string WifiChannel::joined_ssid() const {
    return joined_ >= 0 && size_t(joined_) < networks_.size() ? networks_[size_t(joined_)].ssid
                                                              : std::string();
}

void WifiChannel::note(std::string what) {
    if (history_.size() == kHistory) {
        history_.pop_front();
    }
    history_.push_back(std::move(what));
}

// Sends a response as the bench shaped it, after the delay it set.
void WifiChannel::respond(std::vector<uint8_t> response) {
    // Returning here leaves next_ untouched: the overrides wait for the next response that is
    // really sent.
    if (!answers_) {
        return;
    }
    // Negative means no override. The size comes last because the status and type are written to
    // bytes 1 and 0, which a very short size would already have removed.
    if (next_.status >= 0) {
        response[1] = uint8_t(next_.status);
    }
    if (next_.type >= 0) {
        response[0] = uint8_t(next_.type);
    }
    if (next_.size >= 0) {
        response.resize(size_t(next_.size), 0);
    }
    next_ = Next{};
    // Counted before the delay, so a response that a restart then discards is included.
    ++stats_.responses;
    if (delay_ms_ == 0) {
        peer_.send(kChannelWifi, response.data(), response.size());
        return;
    }
    uint64_t gen = generation_;
    cpu::after_ns(uint64_t(delay_ms_) * 1'000'000, [this, gen, response = std::move(response)] {
        if (gen == generation_) {
            peer_.send(kChannelWifi, response.data(), response.size());
        }
    });
}

// Returns the status byte for the response. joined_ changes only on success, so a refused or
// unknown network leaves an earlier join in place.
uint8_t WifiChannel::connect(const uint8_t* request) {
    std::string ssid = field_text(request + kSsidAt, kSsidSize);
    last_passphrase_ = field_text(request + kPassphraseAt, kPassphraseSize);
    uint8_t security = request[kSecurityAt];
    for (size_t i = 0; i < networks_.size(); ++i) {
        const Network& n = networks_[i];
        if (n.ssid != ssid) {
            continue;
        }
        // The security value must match in every case; the passphrase is compared only when that
        // value is not 0.
        if (n.security != security || (n.security != 0 && n.passphrase != last_passphrase_)) {
            note("connect:" + ssid + ":refused");
            return kError;
        }
        joined_ = int(i);
        std::memcpy(joined_ip_config_, request + kIpConfigAt, sizeof joined_ip_config_);
        note("connect:" + ssid + ":ok");
        return kOk;
    }
    note("connect:" + ssid + ":not-found");
    return kNotFound;
}

void WifiChannel::on_frame(Coprocessor&, const uint8_t* data, size_t size) {
    // The size is tested first, so data[0] is not read from a frame of the wrong length.
    if (size != kRequestSize || data[0] > kGetHwAddress) {
        ++stats_.ignored;
        note("ignored");
        return;
    }
    ++stats_.requests;
    std::vector<uint8_t> r(kResponseSize, 0);
    r[0] = data[0];
    r[1] = kOk;
    switch (data[0]) {
        case kScan: {
            note("scan");
            size_t n = networks_.size() < kScanRecords ? networks_.size() : kScanRecords;
            for (size_t i = 0; i < n; ++i) {
                // Records are 36 bytes from offset 4: record 2 starts at 76 and has its security
                // at 110. Record 27 ends at 1011, just before the count byte.
                uint8_t* record = r.data() + 4 + 36 * i;
                std::memcpy(record, networks_[i].ssid.data(), networks_[i].ssid.size());
                record[34] = networks_[i].security;
                record[35] = networks_[i].rssi;
            }
            // Unless scan_count_ overrides it, this is the size of the whole table, even when
            // fewer records were copied.
            r[1012] = uint8_t(scan_count_ >= 0 ? scan_count_ : int(networks_.size()));
            break;
        }
        case kConnect:
            r[1] = connect(data);
            break;
        case kDisconnect:
            note("disconnect");
            joined_ = -1;
            break;
        case kGetInfo: {
            note("get-info");
            if (joined()) {
                const Network& n = networks_[size_t(joined_)];
                std::memcpy(r.data() + 4, n.ssid.data(), n.ssid.size());
                r[38] = n.security;
                std::memcpy(r.data() + 40, joined_ip_config_, sizeof joined_ip_config_);
                r[104] = 1;
            }
            // Written after the IP configuration so that info_address_ wins where the two overlap.
            // It is filled in even when no network is joined.
            std::memcpy(r.data() + 44, info_address_.data(), 4);
            break;
        }
        case kGetHwAddress:
            note("get-hw-address");
            std::memcpy(r.data() + 4, hw_address_.data(), hw_address_.size());
            break;
    }
    respond(std::move(r));
}

void WifiChannel::on_data(const uint8_t* data, size_t size) {
    if (!joined() || !sink_) {
        ++stats_.data_dropped;
        return;
    }
    ++stats_.data_in;
    count_udp(data, size);
    // The sink gets its own copy, as data belongs to the caller.
    sink_(std::vector<uint8_t>(data, data + size));
}

// An Ethernet frame holding a whole IPv4 UDP datagram (not a fragment) counts.
void WifiChannel::count_udp(const uint8_t* frame, size_t size) {
    constexpr size_t kEthernet = 14;
    if (size < kEthernet + 20 || frame[12] != 0x08 || frame[13] != 0x00) {
        return;
    }
    const uint8_t* ip = frame + kEthernet;
    // The low four bits count 32-bit words: 5 gives the minimum header of 20 bytes.
    size_t header = size_t(ip[0] & 0x0F) * 4;
    size_t total = size_t(ip[2]) << 8 | ip[3];
    // The mask 0x3F leaves out the don't-fragment bit (0x40), so datagrams that carry it still
    // count.
    bool fragment = (ip[6] & 0x3F) != 0 || ip[7] != 0; // more fragments, or an offset
    // Bytes after the IP total length are accepted, since short Ethernet frames are padded; a
    // total length beyond the frame is not.
    if ((ip[0] >> 4) != 4 || header < 20 || ip[9] != 17 || fragment || total < header + 8 ||
        kEthernet + total > size) {
        return;
    }
    const uint8_t* udp = ip + header;
    size_t length = size_t(udp[4]) << 8 | udp[5];
    if (length < 8 || header + length > total) {
        return;
    }
    ++udp_.datagrams;
    // The UDP length includes its own 8-byte header: a length of 40 adds 32 bytes.
    udp_.bytes += length - 8;
    std::copy(ip + 16, ip + 20, udp_.last_address.begin());
    udp_.last_port = uint16_t(udp[2] << 8 | udp[3]);
    udp_.last_size = length - 8;
    uint64_t now = cpu::now_ns();
    // Expired times go first, so a time still inside the window is pushed out only when
    // kUdpRateSamples of them are in it.
    udp_rate(now);
    if (udp_times_.size() >= kUdpRateSamples) {
        udp_times_.pop_front();
    }
    udp_times_.push_back(now);
}

// Counts the datagrams of the last kUdpRateWindowNs and forgets older ones, including one exactly
// a window old. Times are appended in order, so checking the front is enough. The result never
// exceeds kUdpRateSamples.
uint64_t WifiChannel::udp_rate(uint64_t now_ns) {
    while (!udp_times_.empty() && now_ns - udp_times_.front() >= kUdpRateWindowNs) {
        udp_times_.pop_front();
    }
    return udp_times_.size();
}

void WifiChannel::deliver(const std::vector<uint8_t>& frame) {
    if (!joined() || frame.empty() || frame.size() > kFrameDataMax) {
        ++stats_.data_dropped;
        return;
    }
    ++stats_.data_out;
    peer_.send(kChannelWifiData, frame.data(), frame.size());
}

// The network table and the statistics stay; the join, the pending overrides and the history go.
void WifiChannel::on_restart(Coprocessor&) {
    ++generation_;
    joined_ = -1;
    next_ = Next{};
    history_.clear();
}

std::unique_ptr<ChannelHandler> make_wifi_channel(Coprocessor& peer) {
    return std::make_unique<WifiChannel>(peer);
}

// The handler keeps a reference to wifi, which must outlive it.
std::unique_ptr<ChannelHandler> make_wifi_data_channel(WifiChannel& wifi) {
    return std::make_unique<WifiDataChannel>(wifi);
}

WifiChannel* wifi_channel() {
    return current();
}

} // namespace dolv::coproc
