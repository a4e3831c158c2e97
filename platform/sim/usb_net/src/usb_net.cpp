/*
 * Turns a `tap:` or `user` option into a running link between the board's USB port and a network.
 * The choice and the TAP descriptor are kept in file-level state by open_usb_net, which must
 * therefore run before attach_usb_net. Attaching builds the host model on the board's USB chip,
 * ties it to the board's USB power, connects both frame directions and then plugs it in. With a
 * TAP device, a detached thread reads frames and posts them to the core, while frames from the
 * board are written straight to the descriptor.
 */
#include "dolv/sim/usb_net.h"

#include "dolv/cpu.h"
#include "dolv/cpu_pace.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/usb_host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace dolv::sim {

namespace {

// Written by open_usb_net and read by attach_usb_net; Kind::None, the default, makes attaching do
// nothing.
UsbNetOptions g_options;
int g_tap_fd = -1;
UsbHost* g_host = nullptr;

// Frames from the TAP device to the core, one post each.
void tap_reader(int fd, std::string name, const std::function<void(std::vector<uint8_t>)>* deliver) {
    // Much larger than an accepted frame, so an oversized one arrives whole and is recognised by
    // its length; a 1514-byte buffer would cut it to a size that passes the check below.
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                // Waits without a timeout until the descriptor is readable, so a non-blocking one
                // doesn't make the loop spin.
                pollfd p = {fd, POLLIN, 0};
                poll(&p, 1, -1);
                continue;
            }
            std::fprintf(stderr, "dolv-sim: reading the TAP device %s failed: %s\n", name.c_str(),
                         std::strerror(errno));
            return;
        }
        if (n == 0 || n > 1514) {
            continue; // nothing, or larger than a link carries
        }
        // The frame gets its own copy because the next read overwrites the buffer, possibly before
        // the core has run the post.
        std::vector<uint8_t> frame(buffer.begin(), buffer.begin() + n);
        cpu::pace_real_time(kPeerAnswerWindowNs);
        cpu::post([deliver, frame = std::move(frame)]() mutable { (*deliver)(std::move(frame)); });
    }
}

} // namespace

bool open_tap_device(const std::string& name, int& fd_out, std::string& error) {
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
        return false;
    }
    ifreq ifr{};
    // IFF_TAP selects whole Ethernet frames, and IFF_NO_PI drops the packet information header, so
    // that reads and writes carry the frame alone.
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    // Copies at most 15 characters; the zeroed ifreq supplies the terminator.
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
        error = "cannot attach to the TAP device " + name + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    fd_out = fd;
    return true;
}

void start_tap_reader(int fd, const std::string& name,
                      std::function<void(std::vector<uint8_t>)> deliver) {
    // The reader keeps its delivery for the process's life (the thread never ends)
    auto* kept = new std::function<void(std::vector<uint8_t>)>(std::move(deliver));
    std::thread(tap_reader, fd, name, kept).detach();
}

bool parse_tap_option(const std::string& text, std::string& ifname, std::string& error) {
    // Skips the four characters of `tap:`, so `tap:tap0` gives `tap0`. The caller must have
    // checked the prefix: substr throws on text shorter than four characters.
    ifname = text.substr(4);
    if (ifname.empty() || ifname.size() >= IFNAMSIZ) {
        error = "the TAP device's name must have 1 to " + std::to_string(IFNAMSIZ - 1) +
                " characters";
        return false;
    }
    return true;
}

bool parse_usb_net_option(const std::string& text, UsbNetOptions& options, std::string& error) {
    // Clears earlier results first, so that forwards from a previous parse don't linger.
    options = {};
    if (text.rfind("tap:", 0) == 0) {
        options.kind = UsbNetOptions::Kind::Tap;
        return parse_tap_option(text, options.ifname, error);
    }
    if (text == "user" || text.rfind("user,", 0) == 0) {
        options.kind = UsbNetOptions::Kind::User;
        // The comma stays with the items: `user,fwd=8080:80` passes `,fwd=8080:80`, and plain
        // `user` passes an empty string.
        return parse_user_net_items(text.substr(4), options.forwards, error);
    }
    error = "takes tap:IFNAME or user[,fwd=HOSTPORT:DEVPORT]...";
    return false;
}

bool open_usb_net(const UsbNetOptions& options, std::string& error) {
    g_options = options;
    if (options.kind == UsbNetOptions::Kind::Tap) {
        return open_tap_device(options.ifname, g_tap_fd, error);
    }
    if (options.kind == UsbNetOptions::Kind::User) {
        return open_usb_net_user(options, error);
    }
    return true;
}

void attach_usb_net() {
    // A second call returns here, so there is one host model and one reader thread.
    if (g_options.kind == UsbNetOptions::Kind::None || g_host != nullptr) {
        return;
    }
    BoardChips& chips = attach_board_chips();
    g_host = new UsbHost(*chips.usb);
    PowerWorld* power = chips.power;
    // The computer's port gives the USB power: the link follows it
    g_host->set_power_probe([power] { return power->usb_plugged() && power->usb_voltage_mv() > 0; });
    // `was` starts with the present state and is kept between calls, so the host hears only of
    // changes: a move from 5000 to 4900 mV while plugged is ignored, a drop to 0 is reported.
    power->add_watcher([power, was = power->usb_plugged() && power->usb_voltage_mv() > 0]() mutable {
        bool now = power->usb_plugged() && power->usb_voltage_mv() > 0;
        if (now != was && g_host != nullptr) {
            was = now;
            g_host->power_changed();
        }
    });
    if (g_options.kind == UsbNetOptions::Kind::Tap) {
        int fd = g_tap_fd;
        g_host->set_frame_sink([fd](const std::vector<uint8_t>& frame) {
            // A full or gone device loses the frame, as a link would
            cpu::pace_real_time(kPeerAnswerWindowNs);
            ssize_t n = write(fd, frame.data(), frame.size());
            (void)n;
        });
        start_tap_reader(fd, g_options.ifname, [](std::vector<uint8_t> frame) {
            if (g_host != nullptr) {
                g_host->send_frame(std::move(frame));
            }
        });
    } else {
        attach_usb_net_user(*g_host);
    }
    g_host->on_enumerated([](const UsbEnumeration& e) {
        if (e.configured) {
            std::fprintf(stderr, "dolv-sim: USB network: the computer configured the device (%s speed)\n",
                         e.high_speed ? "high" : "full");
        }
    });
    // Comes last, once the power probe, frame path and enumeration callback are in place. A false
    // result isn't fatal: the watcher above reports power when it appears.
    if (!g_host->plug(true)) {
        std::fprintf(stderr, "dolv-sim: USB network: no USB power yet: the computer enumerates the "
                             "device once USB is plugged\n");
    }
}

UsbHost* usb_net_host() {
    return g_host;
}

const UsbNetOptions& usb_net_options() {
    return g_options;
}

} // namespace dolv::sim
