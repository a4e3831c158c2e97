/*
 * Frames travel both ways between the co-processor's Wi-Fi channel and a host network: a frame
 * sink takes what the device sends, and a callback delivers what the host answers. The option is
 * parsed and opened once in the supervisor, which stores it in file-level state. Each forked
 * firmware process inherits that state and attaches its own bridge, so opening must come before
 * the fork.
 */
#include "dolv/sim/wifi_net.h"

#include "dolv/coproc/wifi_channel.h"
#include "dolv/cpu.h"
#include "dolv/cpu_pace.h"
#include "dolv/sim/usb_net.h"

#include <unistd.h>

namespace dolv::sim {

namespace {

WifiNetOptions g_options;
int g_tap_fd = -1;
// Set only in a firmware process, so the child forked after a chip reset starts with false and
// attaches again.
bool g_attached = false;

UserNetConfig user_net_config() {
    UserNetConfig config;
    config.name = "Wi-Fi network";
    config.network = "10.0.5.0";
    config.netmask = "255.255.255.0";
    config.host = "10.0.5.2";
    config.nameserver = "10.0.5.3";
    config.device = kWifiUserNetDevice;
    config.dhcp = true;
    config.forwards = g_options.forwards;
    return config;
}

} // namespace

bool parse_wifi_net_option(const std::string& text, WifiNetOptions& options, std::string& error) {
    // Clears an earlier parse, so a repeated option replaces the first and its forwards do not add
    // up.
    options = {};
    if (text.rfind("tap:", 0) == 0) {
        options.kind = WifiNetOptions::Kind::Tap;
        return parse_tap_option(text, options.ifname, error);
    }
    if (text == "user" || text.rfind("user,", 0) == 0) {
        options.kind = WifiNetOptions::Kind::User;
        // The leading comma stays in: "user,fwd=8080:80" passes ",fwd=8080:80", and plain "user"
        // passes an empty string.
        return parse_user_net_items(text.substr(4), options.forwards, error);
    }
    error = "takes tap:IFNAME or user[,fwd=HOSTPORT:DEVPORT]...";
    return false;
}

bool open_wifi_net(const WifiNetOptions& options, std::string& error) {
    // Must precede user_net_config(), which reads the forwards from g_options.
    g_options = options;
    if (options.kind == WifiNetOptions::Kind::Tap) {
        return open_tap_device(options.ifname, g_tap_fd, error);
    }
    if (options.kind == WifiNetOptions::Kind::User) {
        return check_user_net_forwards(user_net_config(), error);
    }
    return true;
}

void attach_wifi_net() {
    coproc::WifiChannel* wifi = coproc::wifi_channel();
    if (g_options.kind == WifiNetOptions::Kind::None || g_attached || wifi == nullptr) {
        return;
    }
    g_attached = true;
    if (g_options.kind == WifiNetOptions::Kind::User) {
        UserNetConfig config = user_net_config();
        // Looks the channel up for each frame; without one the frame is dropped.
        config.deliver = [](std::vector<uint8_t> frame) {
            if (coproc::WifiChannel* w = coproc::wifi_channel()) {
                w->deliver(frame);
            }
        };
        wifi->set_frame_sink(start_user_net(std::move(config)));
        return;
    }
    int fd = g_tap_fd;
    wifi->set_frame_sink([fd](const std::vector<uint8_t>& frame) {
        // A full or gone device loses the frame, as the air would
        cpu::pace_real_time(kPeerAnswerWindowNs);
        ssize_t n = write(fd, frame.data(), frame.size());
        (void)n;
    });
    start_tap_reader(fd, g_options.ifname, [](std::vector<uint8_t> frame) {
        if (coproc::WifiChannel* w = coproc::wifi_channel()) {
            w->deliver(frame);
        }
    });
}

} // namespace dolv::sim
