/*
 * Runs an IP network for the board inside this process on libslirp, with chosen localhost TCP
 * ports forwarded to the device. One detached thread makes the libslirp calls and owns the timers
 * and the poll set; other code reaches it through the locked frame queue and the wake pipe. A
 * board frame goes from the sink that start_user_net returns into the queue and on to slirp_input;
 * an answer comes back through send_packet, which posts it to config.deliver. Forward items are
 * parsed and their ports tried before the start, because a failure in the thread ends the process.
 */
#include "dolv/sim/user_net.h"

#include "dolv/cpu.h"
#include "dolv/cpu_pace.h"
#include "dolv/sim/usb_net.h"

#include <slirp/libslirp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace dolv::sim {

namespace {

// With this many frames waiting the sink drops the new one, which bounds the memory used when the
// network's thread falls behind.
constexpr size_t kQueueMax = 256;

struct Timer {
    SlirpTimerCb cb;
    void* opaque;
    int64_t expire = -1; // ns, -1: not armed
};

// One network, handed to the libslirp callbacks as their opaque pointer. The lock guards to_slirp
// alone: timers and fds need none because only the network's thread touches them.
struct UserNet {
    UserNetConfig config;
    Slirp* slirp = nullptr;
    int wake[2] = {-1, -1};
    std::mutex lock;
    std::deque<std::vector<uint8_t>> to_slirp; // frames from the board
    std::vector<Timer*> timers;                // owned by the network's thread
    std::vector<pollfd> fds;
};

UserNet& net_of(void* opaque) {
    return *static_cast<UserNet*>(opaque);
}

// Takes decimal digits only, so signs and spaces are refused. Five characters at most keep v at or
// below 99999, so it cannot overflow; "65536" then fails the range check and "0" is refused too.
// The port is written only on success.
bool parse_port(const std::string& text, uint16_t& port) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + unsigned(c - '0');
    }
    if (v == 0 || v > 65535) {
        return false;
    }
    port = uint16_t(v);
    return true;
}

int64_t clock_ns(void*) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Called by libslirp on the network's thread with a buffer that is good only for this call, so the
// frame is copied before it is posted. Returning len reports the whole packet as sent.
ssize_t send_packet(const void* buf, size_t len, void* opaque) {
    UserNet* net = &net_of(opaque);
    std::vector<uint8_t> frame(static_cast<const uint8_t*>(buf),
                               static_cast<const uint8_t*>(buf) + len);
    cpu::pace_real_time(kPeerAnswerWindowNs);
    cpu::post([net, frame = std::move(frame)]() mutable { net->config.deliver(std::move(frame)); });
    return ssize_t(len);
}

void guest_error(const char* msg, void* opaque) {
    std::fprintf(stderr, "dolv-sim: %s: %s\n", net_of(opaque).config.name.c_str(), msg);
}

void* timer_new(SlirpTimerCb cb, void* cb_opaque, void* opaque) {
    Timer* t = new Timer{cb, cb_opaque};
    net_of(opaque).timers.push_back(t);
    return t;
}

void timer_free(void* timer, void* opaque) {
    Timer* t = static_cast<Timer*>(timer);
    std::erase(net_of(opaque).timers, t);
    delete t;
}

// libslirp gives an absolute time in milliseconds on the clock of clock_ns, so 1500 becomes
// 1,500,000,000 ns and run can compare it with that clock directly.
void timer_mod(void* timer, int64_t expire_ms, void*) {
    static_cast<Timer*>(timer)->expire = expire_ms * 1'000'000;
}

// Nothing to register: run asks libslirp for its descriptors afresh on every round.
void no_poll_fd(int, void*) {}

// Wakes run out of poll. The write may fail when the pipe is full, which does no harm: the bytes
// already in it wake the thread just as well.
void notify(void* opaque) {
    char c = 1;
    ssize_t n = write(net_of(opaque).wake[1], &c, 1);
    (void)n;
}

// The returned index is what libslirp later gives to get_revents. Slot 0 is the wake pipe, so the
// first descriptor added here gets 1.
int add_poll(int fd, int events, void* opaque) {
    short e = 0;
    if (events & SLIRP_POLL_IN) e |= POLLIN;
    if (events & SLIRP_POLL_OUT) e |= POLLOUT;
    if (events & SLIRP_POLL_PRI) e |= POLLPRI;
    UserNet& net = net_of(opaque);
    net.fds.push_back({fd, e, 0});
    return int(net.fds.size() - 1);
}

int get_revents(int idx, void* opaque) {
    short r = net_of(opaque).fds[size_t(idx)].revents;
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

// The network's thread, for the process's life.
void run(UserNet* net) {
    const UserNetConfig& c = net->config;
    SlirpConfig cfg{};
    // libslirp reads the config fields only up to the version stated here; disable_dhcp needs
    // version 4.
    cfg.version = 4;
    cfg.restricted = 1; // the board reaches the virtual host, not the machine's other networks
    cfg.in_enabled = true;
    inet_pton(AF_INET, c.network.c_str(), &cfg.vnetwork);
    inet_pton(AF_INET, c.netmask.c_str(), &cfg.vnetmask);
    inet_pton(AF_INET, c.host.c_str(), &cfg.vhost);
    inet_pton(AF_INET, c.device.c_str(), &cfg.vdhcp_start);
    // No DNS forwarder (it would ask the machine's own resolver)
    inet_pton(AF_INET, c.nameserver.c_str(), &cfg.vnameserver);
    cfg.vhostname = "host";
    cfg.if_mtu = 1500;
    cfg.if_mru = 1500;
    cfg.disable_dns = true;
    cfg.disable_dhcp = !c.dhcp;
    net->slirp = slirp_new(&cfg, &kCallbacks, net);
    if (net->slirp == nullptr) {
        std::fprintf(stderr, "dolv-sim: the %s could not start\n", c.name.c_str());
        cpu::exit(1);
    }
    in_addr loopback, device;
    inet_pton(AF_INET, "127.0.0.1", &loopback);
    inet_pton(AF_INET, c.device.c_str(), &device);
    for (const auto& f : c.forwards) {
        // The 0 selects TCP. The trial bind of check_user_net_forwards has been released by now,
        // so another process may have taken the port since, and this can still fail.
        if (slirp_add_hostfwd(net->slirp, 0, loopback, f.host_port, device, f.device_port) != 0) {
            std::fprintf(stderr, "dolv-sim: %s: cannot forward 127.0.0.1:%u: the port is in use\n",
                         c.name.c_str(), unsigned(f.host_port));
            cpu::exit(1);
        }
    }
    for (;;) {
        net->fds.clear();
        net->fds.push_back({net->wake[0], POLLIN, 0});
        uint32_t timeout = 1000;
        slirp_pollfds_fill(net->slirp, &timeout, add_poll, net);
        int64_t now = clock_ns(nullptr);
        for (Timer* t : net->timers) {
            if (t->expire >= 0) {
                // Rounded down: a timer due in 2.5 ms gives 2, and the next rounds poll with 0
                // until it is due. An overdue timer must become 0, since poll takes a negative
                // timeout as waiting without end.
                int64_t left_ms = (t->expire - now) / 1'000'000;
                if (left_ms < int64_t(timeout)) {
                    timeout = uint32_t(left_ms < 0 ? 0 : left_ms);
                }
            }
        }
        int n = poll(net->fds.data(), net->fds.size(), int(timeout));
        // The pipe is emptied before the queue is taken below. A frame queued after this point
        // leaves a fresh byte, so the next poll returns at once; in the other order its wake-up
        // could be swallowed and the frame left until the timeout.
        if (net->fds[0].revents & POLLIN) {
            char drain[64];
            while (read(net->wake[0], drain, sizeof(drain)) > 0) {
            }
        }
        slirp_pollfds_poll(net->slirp, n < 0, get_revents, net);
        now = clock_ns(nullptr);
        // Walked by index because a callback may add or free timers, which would invalidate an
        // iterator.
        for (size_t i = 0; i < net->timers.size(); i++) {
            Timer* t = net->timers[i];
            if (t->expire >= 0 && t->expire <= now) {
                // Disarmed before the callback, so that a callback that arms the timer again is
                // not undone.
                t->expire = -1;
                t->cb(t->opaque);
            }
        }
        // The queue is swapped out under the lock and fed to libslirp without it, so the sink is
        // not held up while packets are processed.
        std::deque<std::vector<uint8_t>> frames;
        {
            std::lock_guard<std::mutex> guard(net->lock);
            frames.swap(net->to_slirp);
        }
        for (const auto& f : frames) {
            slirp_input(net->slirp, f.data(), int(f.size()));
        }
    }
}

} // namespace

// Reads items such as ",fwd=8080:80,fwd=2222:22": the first comma is at 0 and the next at 12, so
// the item is the 11 characters "fwd=8080:80". An empty string is valid and gives no forwards.
// After a failure forwards may still hold the items before the bad one.
bool parse_user_net_items(const std::string& items, std::vector<NetForward>& forwards,
                          std::string& error) {
    forwards.clear();
    size_t at = 0;
    while (at < items.size()) {
        if (items[at] != ',') {
            error = "items after \"user\" start with a comma";
            return false;
        }
        size_t next = items.find(',', at + 1);
        std::string item =
            items.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        at = next == std::string::npos ? items.size() : next;
        if (item.rfind("fwd=", 0) != 0) {
            error = "unknown item \"" + item + "\" (fwd=HOSTPORT:DEVPORT)";
            return false;
        }
        std::string spec = item.substr(4);
        size_t colon = spec.find(':');
        NetForward f{};
        // Split at the first colon; in "1:2:3" the device part is "2:3", which parse_port refuses.
        if (colon == std::string::npos || !parse_port(spec.substr(0, colon), f.host_port) ||
            !parse_port(spec.substr(colon + 1), f.device_port)) {
            error = "fwd takes HOSTPORT:DEVPORT (ports 1 to 65535), not \"" + spec + "\"";
            return false;
        }
        // Only the machine's port must be unique; two of them may lead to the same device port.
        for (const auto& other : forwards) {
            if (other.host_port == f.host_port) {
                error = "port " + std::to_string(f.host_port) + " is forwarded twice";
                return false;
            }
        }
        forwards.push_back(f);
    }
    return true;
}

bool check_user_net_forwards(const UserNetConfig& config, std::string& error) {
    for (const auto& f : config.forwards) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(f.host_port);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        int one = 1;
        // Lets the bind succeed while old connections of an earlier run linger in TIME_WAIT; on
        // Linux a port with a listener is still refused.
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
    for (const auto& f : config.forwards) {
        std::fprintf(stderr, "dolv-sim: %s: 127.0.0.1:%u forwarded to the device's %s:%u\n",
                     config.name.c_str(), unsigned(f.host_port), config.device.c_str(),
                     unsigned(f.device_port));
    }
    return true;
}

// config.deliver must be set, as it is called for each frame the network sends. The returned sink
// may run on another thread than the network's, and a copy of it stays usable because net is never
// freed.
std::function<void(const std::vector<uint8_t>&)> start_user_net(UserNetConfig config) {
    // The network lives as long as the process (its thread never ends)
    UserNet* net = new UserNet;
    net->config = std::move(config);
    // Non-blocking, so that the drain loop in run ends once the pipe is empty and notify never
    // stalls on a full one.
    if (pipe2(net->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "dolv-sim: cannot start the %s: %s\n", net->config.name.c_str(),
                     std::strerror(errno));
        cpu::exit(1);
    }
    std::thread(run, net).detach();
    return [net](const std::vector<uint8_t>& frame) {
        cpu::pace_real_time(kPeerAnswerWindowNs);
        {
            std::lock_guard<std::mutex> guard(net->lock);
            if (net->to_slirp.size() >= kQueueMax) {
                return; // the network is behind: the frame is lost, as on a busy link
            }
            net->to_slirp.push_back(frame);
        }
        // Comes after the push, so the woken thread finds the frame in the queue.
        notify(net);
    };
}

} // namespace dolv::sim
