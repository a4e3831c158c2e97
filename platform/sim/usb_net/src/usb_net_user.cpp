// The USB network's user-mode form: the computer is 10.0.4.21 on the device's network (the
// first address of the device's pool, with no DHCP of its own), and 127.0.0.1 ports of this
// machine are forwarded to the device's 10.0.4.20.

#include "dolv/sim/usb_net.h"
#include "dolv/sim/usb_host.h"
#include "dolv/sim/user_net.h"

namespace dolv::sim {

namespace {

UserNetConfig usb_user_net_config(const UsbNetOptions& options) {
    UserNetConfig config;
    config.name = "USB network";
    config.network = "10.0.4.0";
    config.netmask = "255.255.255.0";
    config.host = "10.0.4.21";
    config.nameserver = "10.0.4.3";
    config.device = "10.0.4.20";
    config.dhcp = false;
    config.forwards = options.forwards;
    return config;
}

UsbHost* g_user_host = nullptr;

} // namespace

bool open_usb_net_user(const UsbNetOptions& options, std::string& error) {
    return check_user_net_forwards(usb_user_net_config(options), error);
}

void attach_usb_net_user(UsbHost& host) {
    g_user_host = &host;
    UserNetConfig config = usb_user_net_config(usb_net_options());
    config.deliver = [](std::vector<uint8_t> frame) {
        if (g_user_host != nullptr) {
            g_user_host->send_frame(std::move(frame));
        }
    };
    host.set_frame_sink(start_user_net(std::move(config)));
}

} // namespace dolv::sim
