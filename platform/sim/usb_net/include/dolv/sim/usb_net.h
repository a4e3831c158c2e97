// The computer behind the board's USB port and the network it bridges the device to: the USB
// host model (dolv/sim/usb_host.h) plugged in with USB power, its Ethernet frames exchanged
// with a TAP device of the machine (`tap:IFNAME`, for tests in a network namespace with real
// DHCP, mDNS, HTTP and iperf peers).
//
// In virtual time every frame that crosses the bridge, either way, paces the core's time to the
// host's for kPeerAnswerWindowNs (cpu::pace_real_time): the peer's answer, a real program's, comes
// in before the firmware's timeouts set meanwhile run out.
//
// The TAP device is opened by the simulator before the firmware process starts (so a missing
// device or missing rights stop it at once, with the reason), and a reader thread posts each
// frame to the core; frames from the device are written to it from the core.
#pragma once

#include "dolv/sim/user_net.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dolv::sim {

constexpr uint64_t kPeerAnswerWindowNs = 200'000'000;

struct UsbNetOptions {
    enum class Kind { None, Tap, User } kind = Kind::None;
    std::string ifname; // tap
    using Forward = NetForward;
    std::vector<Forward> forwards; // user
};

// Parses `tap:IFNAME` or `user[,fwd=HOSTPORT:DEVPORT]...`; false with the reason.
bool parse_usb_net_option(const std::string& text, UsbNetOptions& options, std::string& error);

// Supervisor, before the firmware process: opens what the option names. False with the reason.
bool open_usb_net(const UsbNetOptions& options, std::string& error);

// Firmware process, after the board's chips are attached: the host model on the USB port,
// plugged when the board has USB power, bridged to what open_usb_net opened. Core context.
void attach_usb_net();

class UsbHost;
// The attached host model, or null.
UsbHost* usb_net_host();
// What open_usb_net was given.
const UsbNetOptions& usb_net_options();

// The IFNAME of `tap:IFNAME` (1 to 15 characters); false with the reason.
bool parse_tap_option(const std::string& text, std::string& ifname, std::string& error);
// A TAP device of the machine, opened for frames (`fd_out`); false with the reason.
bool open_tap_device(const std::string& name, int& fd_out, std::string& error);
// A host thread that posts each frame read from the device (at most 1514 bytes) to the core,
// where `deliver` takes it; each frame paces the core's time to the host's.
void start_tap_reader(int fd, const std::string& name,
                      std::function<void(std::vector<uint8_t>)> deliver);

// The user-mode network's parts (usb_net_user.cpp).
bool open_usb_net_user(const UsbNetOptions& options, std::string& error);
void attach_usb_net_user(UsbHost& host);

} // namespace dolv::sim
