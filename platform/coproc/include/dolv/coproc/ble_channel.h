// The co-processor's Bluetooth LE side (channel 5): the GATT host that the microcontroller
// describes its services to.
//
// Frames both ways: frame_type (0 Request, 1 Response, 2 Notification), command, service_index,
// a reserved byte, a 32-bit little-endian data_size, then data_size bytes. A frame whose length
// is not 8 + data_size is counted as ignored.
//
// Requests it answers, each with a Response of the same command and service index:
// - GetStatus (2): one data byte, the state the bench set (Reset, 0, after every restart);
// - Enable (0) and Disable (1): no data; Bluetooth is on after Enable, off after Disable;
// - ServiceInit (3) for services 0 to 3: the data (count, then index, size and value per
//   characteristic) is kept as that service's declared values, and the answer has no data.
// A ServiceNotify (6) Notification for a declared service replaces the value of the
// characteristic it names, as a connected central would see it. Anything else is ignored.
//
// On the bench's request it asks for a service's ServiceInit again (a Request with no data),
// sends frames of any content, or stays silent (receives and keeps, answers nothing). A restart
// forgets the declared services, Bluetooth and the set state.
//
// Host code, core context only (host threads go through dolv::cpu::post).
#pragma once

#include "dolv/coproc/coproc.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dolv::coproc {

constexpr uint8_t kChannelBle = 5;

class BleChannel : public ChannelHandler {
public:
    static constexpr unsigned kServices = 4;
    static constexpr size_t kHistory = 32;

    struct Service {
        bool declared = false;
        uint64_t inits = 0;
        // Values by characteristic index, as declared and then notified.
        std::map<uint8_t, std::vector<uint8_t>> values;
    };

    explicit BleChannel(Coprocessor& peer);
    ~BleChannel() override;

    uint8_t state() const { return state_; }
    void set_state(uint8_t state) { state_ = state; }
    bool enabled() const { return enabled_; }
    bool answers() const { return answers_; }
    void set_answers(bool on) { answers_ = on; }
    const Service& service(unsigned index) const { return services_[index]; }
    uint64_t notifications() const { return notifications_; }
    uint64_t ignored() const { return ignored_; }
    // What came from the microcontroller, oldest first ("get-status", "enable", "disable",
    // "init:N", "notify:N:I", "ignored"), at most kHistory entries.
    const std::deque<std::string>& history() const { return history_; }

    // Asks the microcontroller to declare service `index` again.
    void request_init(uint8_t index);
    // Sends a frame: the header as given, then `data`, cut or padded with zeros to `length`
    // bytes in all (at most 1019).
    bool send_frame(uint8_t type, uint8_t command, uint8_t index, uint32_t data_size,
                    const std::vector<uint8_t>& data, size_t length);

    void on_frame(Coprocessor& peer, const uint8_t* data, size_t size) override;
    void on_restart(Coprocessor& peer) override;

private:
    void answer(uint8_t command, uint8_t index, const uint8_t* data, size_t size);
    void note(std::string what);
    bool take_init(uint8_t index, const uint8_t* data, size_t size);
    bool take_notify(uint8_t index, const uint8_t* data, size_t size);

    Coprocessor& peer_;
    uint8_t state_ = 0;
    bool enabled_ = false;
    bool answers_ = true;
    Service services_[kServices];
    uint64_t notifications_ = 0;
    uint64_t ignored_ = 0;
    std::deque<std::string> history_;
};

std::unique_ptr<ChannelHandler> make_ble_channel(Coprocessor& peer);

// The channel of the attached co-processor, or null.
BleChannel* ble_channel();

} // namespace dolv::coproc
