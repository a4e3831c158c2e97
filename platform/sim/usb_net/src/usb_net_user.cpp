// The user-mode network (libslirp): the computer is 10.0.4.21 on the device's network (the first
// address of the device's pool, with no DHCP of its own), and 127.0.0.1 ports of this machine
// are forwarded to the device's 10.0.4.20. The library runs in a thread of its own, which owns
// it: frames from the device reach it through a queue and a wake-up pipe, its frames to the
// device are posted to the core.

#include "dolv/sim/usb_net.h"

#include "dolv/cpu.h"
#include "dolv/cpu_pace.h"
#include "dolv/sim/usb_host.h"

#include <slirp/libslirp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace dolv::sim {

namespace {

constexpr const char* kComputer = "10.0.4.21";
constexpr const char* kDevice = "10.0.4.20";
constexpr const char* kNetwork = "10.0.4.0";
constexpr const char* kNetmask = "255.255.255.0";
constexpr size_t kQueueMax = 256;

struct Timer {
    SlirpTimerCb cb;
    void* opaque;
    int64_t expire = -1; // ns, -1: not armed
};

struct UserNet {
    std::vector<UsbNetOptions::Forward> forwards;
    UsbHost* host = nullptr;
    Slirp* slirp = nullptr;
    int wake[2] = {-1, -1};
    std::mutex lock;
    std::deque<std::vector<uint8_t>> to_slirp; // frames from the device
    std::vector<Timer*> timers;                // owned by the slirp thread
    std::vector<pollfd> fds;
};

UserNet g_net;

int64_t clock_ns(void*) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

ssize_t send_packet(const void* buf, size_t len, void*) {
    std::vector<uint8_t> frame(static_cast<const uint8_t*>(buf),
                               static_cast<const uint8_t*>(buf) + len);
    cpu::pace_real_time(kPeerAnswerWindowNs);
    cpu::post([frame = std::move(frame)]() mutable {
        if (g_net.host != nullptr) {
            g_net.host->send_frame(std::move(frame));
        }
    });
    return ssize_t(len);
}

void guest_error(const char* msg, void*) {
    std::fprintf(stderr, "dolv-sim: user-mode network: %s\n", msg);
}

void* timer_new(SlirpTimerCb cb, void* cb_opaque, void*) {
    Timer* t = new Timer{cb, cb_opaque};
    g_net.timers.push_back(t);
    return t;
}

void timer_free(void* timer, void*) {
    Timer* t = static_cast<Timer*>(timer);
    std::erase(g_net.timers, t);
    delete t;
}

void timer_mod(void* timer, int64_t expire_ms, void*) {
    static_cast<Timer*>(timer)->expire = expire_ms * 1'000'000;
}

void no_poll_fd(int, void*) {}

void notify(void*) {
    char c = 1;
    ssize_t n = write(g_net.wake[1], &c, 1);
    (void)n;
}

int add_poll(int fd, int events, void*) {
    short e = 0;
    if (events & SLIRP_POLL_IN) e |= POLLIN;
    if (events & SLIRP_POLL_OUT) e |= POLLOUT;
    if (events & SLIRP_POLL_PRI) e |= POLLPRI;
    g_net.fds.push_back({fd, e, 0});
    return int(g_net.fds.size() - 1);
}

int get_revents(int idx, void*) {
    short r = g_net.fds[size_t(idx)].revents;
    int e = 0;
    if (r & POLLIN) e |= SLIRP_POLL_IN;
    if (r & POLLOUT) e |= SLIRP_POLL_OUT;
    if (r & POLLPRI) e |= SLIRP_POLL_PRI;
    if (r & POLLERR) e |= SLIRP_POLL_ERR;
    if (r & POLLHUP) e |= SLIRP_POLL_HUP;
    return e;
}

const SlirpCb kCallbacks = {
    .send_packet = send_packet,
    .guest_error = guest_error,
    .clock_get_ns = clock_ns,
    .timer_new = timer_new,
    .timer_free = timer_free,
    .timer_mod = timer_mod,
    .register_poll_fd = no_poll_fd,
    .unregister_poll_fd = no_poll_fd,
    .notify = notify,
    .init_completed = nullptr,
    .timer_new_opaque = nullptr,
};

void run() {
    SlirpConfig cfg{};
    cfg.version = 4;
    cfg.restricted = 1; // the device reaches the computer, not the machine's other networks
    cfg.in_enabled = true;
    inet_pton(AF_INET, kNetwork, &cfg.vnetwork);
    inet_pton(AF_INET, kNetmask, &cfg.vnetmask);
    inet_pton(AF_INET, kComputer, &cfg.vhost);
    inet_pton(AF_INET, "10.0.4.22", &cfg.vdhcp_start);
    inet_pton(AF_INET, "10.0.4.3", &cfg.vnameserver);
    cfg.vhostname = "computer";
    cfg.if_mtu = 1500;
    cfg.if_mru = 1500;
    cfg.disable_dns = true;
    cfg.disable_dhcp = true;
    g_net.slirp = slirp_new(&cfg, &kCallbacks, nullptr);
    if (g_net.slirp == nullptr) {
        std::fprintf(stderr, "dolv-sim: the user-mode network could not start\n");
        cpu::exit(1);
    }
    in_addr loopback, device;
    inet_pton(AF_INET, "127.0.0.1", &loopback);
    inet_pton(AF_INET, kDevice, &device);
    for (const auto& f : g_net.forwards) {
        if (slirp_add_hostfwd(g_net.slirp, 0, loopback, f.host_port, device, f.device_port) != 0) {
            std::fprintf(stderr, "dolv-sim: cannot forward 127.0.0.1:%u: the port is in use\n",
                         unsigned(f.host_port));
            cpu::exit(1);
        }
    }
    for (;;) {
        g_net.fds.clear();
        g_net.fds.push_back({g_net.wake[0], POLLIN, 0});
        uint32_t timeout = 1000;
        slirp_pollfds_fill(g_net.slirp, &timeout, add_poll, nullptr);
        int64_t now = clock_ns(nullptr);
        for (Timer* t : g_net.timers) {
            if (t->expire >= 0) {
                int64_t left_ms = (t->expire - now) / 1'000'000;
                if (left_ms < int64_t(timeout)) {
                    timeout = uint32_t(left_ms < 0 ? 0 : left_ms);
                }
            }
        }
        int n = poll(g_net.fds.data(), g_net.fds.size(), int(timeout));
        if (g_net.fds[0].revents & POLLIN) {
            char drain[64];
            while (read(g_net.wake[0], drain, sizeof(drain)) > 0) {
            }
        }
        slirp_pollfds_poll(g_net.slirp, n < 0, get_revents, nullptr);
        now = clock_ns(nullptr);
        for (size_t i = 0; i < g_net.timers.size(); i++) {
            Timer* t = g_net.timers[i];
            if (t->expire >= 0 && t->expire <= now) {
                t->expire = -1;
                t->cb(t->opaque);
            }
        }
        std::deque<std::vector<uint8_t>> frames;
        {
            std::lock_guard<std::mutex> guard(g_net.lock);
            frames.swap(g_net.to_slirp);
        }
        for (const auto& f : frames) {
            slirp_input(g_net.slirp, f.data(), int(f.size()));
        }
    }
}

} // namespace

bool open_usb_net_user(const UsbNetOptions& options, std::string& error) {
    // Each port must be free now (the firmware process forwards it): a clear error at start
    for (const auto& f : options.forwards) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(f.host_port);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        bool ok = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        int why = errno;
        if (s >= 0) {
            close(s);
        }
        if (!ok) {
            error = "cannot forward 127.0.0.1:" + std::to_string(f.host_port) + ": " +
                    std::strerror(why);
            return false;
        }
    }
    for (const auto& f : options.forwards) {
        std::fprintf(stderr, "dolv-sim: USB network: 127.0.0.1:%u forwarded to the device's %s:%u\n",
                     unsigned(f.host_port), kDevice, unsigned(f.device_port));
    }
    return true;
}

void attach_usb_net_user(UsbHost& host) {
    g_net.host = &host;
    g_net.forwards = usb_net_options().forwards;
    if (pipe2(g_net.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "dolv-sim: cannot start the user-mode network: %s\n",
                     std::strerror(errno));
        cpu::exit(1);
    }
    host.set_frame_sink([](const std::vector<uint8_t>& frame) {
        cpu::pace_real_time(kPeerAnswerWindowNs);
        {
            std::lock_guard<std::mutex> guard(g_net.lock);
            if (g_net.to_slirp.size() >= kQueueMax) {
                return; // the computer is behind: the frame is lost, as on a busy link
            }
            g_net.to_slirp.push_back(frame);
        }
        notify(nullptr);
    });
    std::thread(run).detach();
}

} // namespace dolv::sim
