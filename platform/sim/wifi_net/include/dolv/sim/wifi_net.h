// The network the co-processor's Wi-Fi joins: the Ethernet frames of its data channel bridged
// to a TAP device of the machine (`tap:IFNAME`, for tests in a network namespace with a real
// DHCP server, ping, HTTP and iperf peers on it), or to a user-mode network (`user`, libslirp,
// no privileges: its router 10.0.5.2 leases the device 10.0.5.15 by DHCP, and each
// `,fwd=HOSTPORT:DEVPORT` forwards a port of 127.0.0.1 to that address). Frames pass only while
// the co-processor has joined one of the networks the bench set, as on the air.
//
// As on the USB network, the TAP device is opened by the supervisor before the firmware
// process starts, and every frame across the bridge paces the core's virtual time to the
// host's for a moment.
#pragma once

#include "dolv/sim/user_net.h"

#include <string>
#include <vector>

namespace dolv::sim {

struct WifiNetOptions {
    enum class Kind { None, Tap, User } kind = Kind::None;
    std::string ifname;              // tap
    std::vector<NetForward> forwards; // user
};

// The device's address on the user-mode network (its DHCP server's first lease).
constexpr const char* kWifiUserNetDevice = "10.0.5.15";

// Parses `tap:IFNAME` or `user[,fwd=HOSTPORT:DEVPORT]...`; false with the reason.
bool parse_wifi_net_option(const std::string& text, WifiNetOptions& options, std::string& error);

// Supervisor, before the firmware process: opens what the option names. False with the reason.
bool open_wifi_net(const WifiNetOptions& options, std::string& error);

// Firmware process, after the co-processor is attached: bridges its Wi-Fi data channel. Core
// context.
void attach_wifi_net();

} // namespace dolv::sim
