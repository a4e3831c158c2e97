// A user-mode network (libslirp) beside the board: a virtual host on a private network that
// answers the board's frames as a router would, with ports of 127.0.0.1 on this machine forwarded
// to an address on that network. It needs no privileges and reaches nothing beyond itself: the
// network is restricted (no connection leaves it for the machine's other networks) and has no
// DNS forwarder. The library runs in a thread of its own, which owns it; frames from the board
// reach it through a queue and a wake-up pipe, its frames to the board are posted to the core.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dolv::sim {

// One forward of a 127.0.0.1 port of this machine to a port of the board.
struct NetForward {
    uint16_t host_port;
    uint16_t device_port;
};

struct UserNetConfig {
    std::string name;     // how messages name the network ("USB network")
    std::string network;  // its address and mask, dotted
    std::string netmask;
    std::string host;     // the virtual host's own address on it
    std::string nameserver; // an address of the network the host keeps (no DNS is served)
    std::string device;   // the board's address there: the forwards' target
    bool dhcp = false;    // the host's DHCP server leases `device` (the first of its pool)
    std::vector<NetForward> forwards;
    // Core context: a frame from the network for the board.
    std::function<void(std::vector<uint8_t>)> deliver;
};

// Parses the items after "user" (",fwd=HOSTPORT:DEVPORT" each); false with the reason.
bool parse_user_net_items(const std::string& items, std::vector<NetForward>& forwards,
                          std::string& error);

// Supervisor, before the firmware process: every forwarded port must be free now (the firmware
// process binds it), so that a port in use stops the simulator at start with its number. Prints
// each forward. False with the reason.
bool check_user_net_forwards(const UserNetConfig& config, std::string& error);

// Firmware process, core context: starts the network; the returned function takes each frame
// from the board (from the core; a full queue loses it, as a busy link would). Never returns an
// empty function: a network that cannot start ends the process with a message.
std::function<void(const std::vector<uint8_t>&)> start_user_net(UserNetConfig config);

} // namespace dolv::sim
