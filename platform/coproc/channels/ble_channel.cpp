/*
 * Plays the co-processor's side of the Bluetooth channel: it takes enable, disable, status,
 * service-init and notify frames and keeps the declared services with their latest values.
 * on_frame() checks the eight-byte header against the frame's size, lets take_init() or
 * take_notify() parse the payload, and replies through answer(). A service must be initialised
 * before its notifications are accepted. Accepted and ignored frames alike leave a line in a
 * bounded history.
 */
#include "dolv/coproc/ble_channel.h"

#include <cstring>

namespace dolv::coproc {

namespace {

constexpr uint8_t kRequest = 0;
constexpr uint8_t kResponse = 1;
constexpr uint8_t kNotification = 2;

constexpr uint8_t kEnable = 0;
constexpr uint8_t kDisable = 1;
constexpr uint8_t kGetStatus = 2;
constexpr uint8_t kServiceInit = 3;
constexpr uint8_t kServiceNotify = 6;

constexpr size_t kHeader = 8;

BleChannel*& current() {
    static BleChannel* channel = nullptr;
    return channel;
}

// Type, command, index and a zero byte, then the payload size with its low byte first: 300 becomes
// 2C 01 00 00.
void put_header(std::vector<uint8_t>& out, uint8_t type, uint8_t command, uint8_t index,
                uint32_t data_size) {
    out.push_back(type);
    out.push_back(command);
    out.push_back(index);
    out.push_back(0);
    for (int i = 0; i < 4; ++i) {
        out.push_back(uint8_t(data_size >> (8 * i)));
    }
}

} // namespace

BleChannel::BleChannel(Coprocessor& peer) : peer_(peer) {
    current() = this;
}

BleChannel::~BleChannel() {
    // A channel created later may own the pointer by now, and then it is left alone.
    if (current() == this) {
        current() = nullptr;
    }
}

void BleChannel::note(std::string what) {
    if (history_.size() == kHistory) {
        history_.pop_front();
    }
    history_.push_back(std::move(what));
}

void BleChannel::answer(uint8_t command, uint8_t index, const uint8_t* data, size_t size) {
    // Only the reply is held back; the request has still been noted and carried out.
    if (!answers_) {
        return;
    }
    std::vector<uint8_t> frame;
    put_header(frame, kResponse, command, index, uint32_t(size));
    frame.insert(frame.end(), data, data + size);
    peer_.send(kChannelBle, frame.data(), frame.size());
}

// count, then per characteristic: index, size, value. Nothing is kept unless all of it parses.
bool BleChannel::take_init(uint8_t index, const uint8_t* data, size_t size) {
    if (index >= kServices || size < 1) {
        return false;
    }
    std::map<uint8_t, std::vector<uint8_t>> values;
    size_t at = 1;
    for (unsigned i = 0; i < data[0]; ++i) {
        // The first test makes the size byte readable before the second uses it. For the payload
        // {1, 5, 2, a, b}, at goes from 1 to 5, which equals size, so it is accepted. A repeated
        // characteristic keeps its last value.
        if (at + 2 > size || at + 2 + data[at + 1] > size) {
            return false;
        }
        const uint8_t* value = data + at + 2;
        values[data[at]] = std::vector<uint8_t>(value, value + data[at + 1]);
        at += 2 + data[at + 1];
    }
    // Bytes left over after the last characteristic make the whole payload invalid.
    if (at != size) {
        return false;
    }
    // A repeated init replaces the old values as a whole, while the count of inits goes on.
    Service& s = services_[index];
    s.declared = true;
    s.values = std::move(values);
    ++s.inits;
    return true;
}

bool BleChannel::take_notify(uint8_t index, const uint8_t* data, size_t size) {
    // size < 2 is tested before data[1] is read. A value of length 0 is valid, and a
    // characteristic that the init did not list is added.
    if (index >= kServices || !services_[index].declared || size < 2 ||
        size != 2 + size_t(data[1])) {
        return false;
    }
    services_[index].values[data[0]] = std::vector<uint8_t>(data + 2, data + size);
    ++notifications_;
    return true;
}

void BleChannel::on_frame(Coprocessor&, const uint8_t* data, size_t size) {
    uint32_t data_size = 0;
    if (size >= kHeader) {
        std::memcpy(&data_size, data + 4, 4); // little-endian on both sides
    }
    // The short frame is caught first, as size - kHeader would wrap round for it.
    if (size < kHeader || size - kHeader != data_size) {
        ++ignored_;
        note("ignored");
        return;
    }
    const uint8_t type = data[0], command = data[1], index = data[2];
    const uint8_t* payload = data + kHeader;
    if (type == kRequest && command == kGetStatus) {
        note("get-status");
        answer(kGetStatus, index, &state_, 1);
    } else if (type == kRequest && (command == kEnable || command == kDisable)) {
        note(command == kEnable ? "enable" : "disable");
        enabled_ = command == kEnable;
        answer(command, index, nullptr, 0);
    } else if (type == kRequest && command == kServiceInit && take_init(index, payload, data_size)) {
        note("init:" + std::to_string(index));
        answer(kServiceInit, index, nullptr, 0);
    } else if (type == kNotification && command == kServiceNotify &&
               take_notify(index, payload, data_size)) {
        note("notify:" + std::to_string(index) + ":" + std::to_string(payload[0]));
    } else {
        // An init or notify whose payload was refused also ends here, without a reply.
        ++ignored_;
        note("ignored");
    }
}

// Services and history start afresh, but the ignored and notification counters run on.
void BleChannel::on_restart(Coprocessor&) {
    state_ = 0;
    enabled_ = false;
    for (Service& s : services_) {
        s = Service{};
    }
    history_.clear();
}

void BleChannel::request_init(uint8_t index) {
    std::vector<uint8_t> frame;
    put_header(frame, kRequest, kServiceInit, index, 0);
    peer_.send(kChannelBle, frame.data(), frame.size());
}

// data_size goes into the header as given and need not match the real length, so malformed frames
// can be sent too. length sets the whole frame: three data bytes make 11 with the header, so 16
// adds five zeros and 10 cuts one data byte.
bool BleChannel::send_frame(uint8_t type, uint8_t command, uint8_t index, uint32_t data_size,
                            const std::vector<uint8_t>& data, size_t length) {
    if (length > kFrameDataMax) {
        return false;
    }
    std::vector<uint8_t> frame;
    put_header(frame, type, command, index, data_size);
    frame.insert(frame.end(), data.begin(), data.end());
    frame.resize(length, 0);
    return peer_.send(kChannelBle, frame.data(), frame.size());
}

std::unique_ptr<ChannelHandler> make_ble_channel(Coprocessor& peer) {
    return std::make_unique<BleChannel>(peer);
}

BleChannel* ble_channel() {
    return current();
}

} // namespace dolv::coproc
