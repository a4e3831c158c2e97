// A computer on the board's USB port, as its USB host controller and network driver see the
// device: once the device's pull-up is on (it is in device mode, USB power is there, its soft
// disconnect is off) it resets the bus, enumerates the device as an operating system would
// (device descriptor at address 0, SET_ADDRESS, device, configuration, qualifier, other-speed,
// BOS and string descriptors, the WebUSB landing page and the Microsoft OS 2.0 set through
// their vendor codes), checks every descriptor against the USB 2.0, CDC-NCM, WebUSB and
// Microsoft OS 2.0 layouts, selects the configuration and, for a CDC-NCM function, reads the
// transfer block parameters and selects the data interface's alternate 1. From then on it moves
// Ethernet frames in NCM transfer blocks (16-bit) between the device and a frame sink: each
// block from the device is split into its frames, and queued frames go out in blocks as the
// device arms its OUT endpoint.
//
// A descriptor that breaks its layout is a fault of the device: the enumeration stops and the
// report says why (no frames flow). Control requests wait at most 5 s (virtual or real time)
// for each stage.
//
// Host code, core context only.
#pragma once

#include "dolv/sim/usb.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace dolv::sim {

// What the enumeration found.
struct UsbEnumeration {
    bool configured = false;
    bool high_speed = false;
    std::string error; // the first fault, empty when none
    uint16_t vendor_id = 0, product_id = 0;
    std::string manufacturer, product, serial, interface_name, mac;
    std::string landing_page; // WebUSB, with its scheme
    uint16_t ntb_in_max = 0, ntb_out_max = 0;
    std::vector<uint8_t> device, configuration, other_speed, qualifier, bos, ms_os20;
};

class UsbHost {
public:
    using FrameSink = std::function<void(const std::vector<uint8_t>& frame)>;
    using Done = std::function<void(UsbHandshake result, const std::vector<uint8_t>& data)>;

    explicit UsbHost(UsbOtgHs& controller);
    ~UsbHost();

    // What tells whether the board's USB port has power (the computer's port gives it; without
    // power there is no link to the computer).
    void set_power_probe(std::function<bool()> probe) { power_ = std::move(probe); }
    // The computer's cable, at the speed its port offers: attached, the link is up while the port
    // has USB power (then it waits for the device's pull-up and enumerates it). False when there
    // is no USB power now: the computer enumerates the device once it comes.
    bool plug(bool high_speed = true);
    // The cable out: the device sees the session end.
    void unplug();
    // Call when USB power may have changed: the link goes with the power (the device sees the
    // session end, the computer forgets it) and, while the cable is attached, comes back with it
    // (a new enumeration).
    void power_changed();
    // A bus reset now (a new enumeration at the speed offered); false without a live link.
    bool reset_bus();
    // The speed the port offers from the next reset on.
    void set_high_speed(bool high_speed) { offer_high_speed_ = high_speed; }
    bool offers_high_speed() const { return offer_high_speed_; }
    bool attached() const { return attached_; }
    // The port has USB power (always, without a probe).
    bool powered() const { return !power_ || power_(); }
    // The link is up: attached with USB power.
    bool plugged() const { return plugged_; }
    // The device's pull-up is on.
    bool connected() const { return connected_; }
    void suspend();
    void resume();

    const UsbEnumeration& enumeration() const { return enum_; }
    bool suspended() const { return suspended_; }
    // Called when the enumeration ended (configured or failed).
    void on_enumerated(std::function<void(const UsbEnumeration&)> fn) { enumerated_ = std::move(fn); }

    // Frames from the device (whole Ethernet frames without checksum).
    void set_frame_sink(FrameSink sink) { sink_ = std::move(sink); }
    // A frame to the device; false when the device is not configured or the queue is full.
    bool send_frame(std::vector<uint8_t> frame);
    uint64_t frames_in() const { return frames_in_; }
    uint64_t frames_out() const { return frames_out_; }
    uint64_t bad_blocks() const { return bad_blocks_; }

    // A control request of the host's own (the bench's raw requests): setup packet fields and
    // the OUT data; done gets the handshake and the IN data (NoDevice when the link or the device
    // went before it ended). Requests run one at a time, after those already queued.
    void control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index,
                 uint16_t length, std::vector<uint8_t> out, Done done);

private:
    struct Control {
        uint8_t setup[8];
        std::vector<uint8_t> out;
        Done done;
    };
    enum class Phase { Idle, Setup, DataIn, DataOut, StatusIn, StatusOut };

    void on_connect(bool connected);
    void link_up();
    void link_down();
    void drop_controls();
    void on_armed(bool in, unsigned ep);
    void start_next();
    void step();
    void finish(UsbHandshake result);
    void arm_timeout();
    void enumerate();
    void read_strings(uint8_t index);
    void read_platform();
    void select_configuration();
    void fail(const std::string& why);
    void poll_data();
    void take_block(const std::vector<uint8_t>& block);
    void push_out();

    UsbOtgHs& usb_;
    std::function<bool()> power_;
    bool attached_ = false; // the cable
    bool plugged_ = false;  // the link: attached with power
    bool offer_high_speed_ = true;
    bool connected_ = false;
    bool suspended_ = false;
    uint8_t address_ = 0;
    uint64_t generation_ = 0; // bumps at every reset or unplug: stale callbacks do nothing
    UsbEnumeration enum_;
    std::function<void(const UsbEnumeration&)> enumerated_;
    FrameSink sink_;

    std::deque<Control> controls_;
    Phase phase_ = Phase::Idle;
    std::vector<uint8_t> in_data_;
    size_t out_done_ = 0;
    uint64_t timeout_event_ = 0;
    bool timeout_armed_ = false;

    std::deque<std::vector<uint8_t>> out_frames_;
    uint16_t out_sequence_ = 0;
    uint64_t frames_in_ = 0, frames_out_ = 0, bad_blocks_ = 0;
    bool data_up_ = false;
};

} // namespace dolv::sim
