// The network the co-processor's Wi-Fi joins: the Ethernet frames of its data channel bridged
// to a TAP device of the machine (`tap:IFNAME`, for tests in a network namespace with a real
// DHCP server, ping, HTTP and iperf peers on it). Frames pass only while the co-processor has
// joined one of the networks the bench set, as on the air.
//
// As on the USB network, the TAP device is opened by the supervisor before the firmware
// process starts, and every frame across the bridge paces the core's virtual time to the
// host's for a moment.
#pragma once

#include <string>

namespace dolv::sim {

struct WifiNetOptions {
    enum class Kind { None, Tap } kind = Kind::None;
    std::string ifname;
};

// Parses `tap:IFNAME`; false with the reason.
bool parse_wifi_net_option(const std::string& text, WifiNetOptions& options, std::string& error);

// Supervisor, before the firmware process: opens what the option names. False with the reason.
bool open_wifi_net(const WifiNetOptions& options, std::string& error);

// Firmware process, after the co-processor is attached: bridges its Wi-Fi data channel. Core
// context.
void attach_wifi_net();

} // namespace dolv::sim
