#include "dolv/sim/console.h"

#include "dolv/cpu.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace dolv::sim {

namespace {

// The host side of the console failed: the simulator cannot run without it.
constexpr int kExitHostFailure = 1;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "dolv-sim: %s: %s\n", what.c_str(), std::strerror(errno));
    if (cpu::is_running()) {
        cpu::exit(kExitHostFailure);
    }
    std::exit(kExitHostFailure);
}

// What is kept for a TCP client that has not connected yet.
constexpr size_t kBacklogLimit = 4u << 20;

// Bytes read from the host and not yet sent to the port: once full, the console reads no more
// (the socket's or terminal's own buffers fill, and the sender waits).
constexpr size_t kInputLimit = 256;

// While the receiver has no room, how often the console looks again (at least).
constexpr uint64_t kRoomPollPs = 100'000'000; // 100 us

// Writes all of `data` to a blocking descriptor; false when the far end has gone.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

class HostConsole final : public Console {
public:
    HostConsole(UsartPort port, const ConsoleOptions& options) : port_(port) { options_ = options; }

    void start() {
        switch (options_.kind) {
            case ConsoleOptions::Kind::Stdout:
                out_fd_ = options_.output_fd;
                if (options_.stdin_input) {
                    start_reader(0, false);
                }
                break;
            case ConsoleOptions::Kind::Pty:
                open_pty();
                break;
            case ConsoleOptions::Kind::Tcp:
                open_tcp();
                break;
            case ConsoleOptions::Kind::None:
                break;
        }
        if (options_.kind != ConsoleOptions::Kind::None) {
            std::thread([this] { writer(); }).detach();
        }
        Usart& u = attach_usart(port_);
        u.set_tx_log(false);
        u.set_tx_sink([this](uint8_t byte) { push(byte); });
        cpu::on_exit([this](int) {
            attach_usart(port_).drain(); // the port goes on sending after the core stops
            flush();
            remove_own_link();
        });
        if (options_.kind == ConsoleOptions::Kind::Tcp && options_.tcp_wait) {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return client_fd_ >= 0; });
        }
    }

    uint64_t bytes_out() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_out_;
    }

    void flush() override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (options_.kind == ConsoleOptions::Kind::None) {
            pending_.clear();
            return;
        }
        int fd = output_fd_locked();
        if (fd < 0) {
            return; // kept for a client that never came
        }
        // Take over from the writer: it writes nothing while `flushing_` is set.
        flushing_ = true;
        cv_.wait(lock, [this] { return !writing_; });
        std::string data;
        data.swap(pending_);
        lock.unlock();
        write_all(fd, data.data(), data.size());
        lock.lock();
        flushing_ = false;
        cv_.notify_all();
    }

private:
    // Drops terminal control sequences (ESC, then "[" with parameters up to a final byte, or one
    // more byte) when the console is not to show colours.
    bool strip(uint8_t byte) {
        switch (escape_) {
            case Escape::None:
                if (byte == 0x1B) {
                    escape_ = Escape::Start;
                    return true;
                }
                return false;
            case Escape::Start:
                escape_ = byte == '[' ? Escape::Csi : Escape::None;
                return true;
            case Escape::Csi:
                if (byte < 0x20 || byte > 0x3F) {
                    escape_ = Escape::None; // the final byte (or a stray one) ends it
                }
                return true;
        }
        return false;
    }

    void push(uint8_t byte) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!options_.colour && strip(byte)) {
            return;
        }
        ++bytes_out_;
        if (options_.kind == ConsoleOptions::Kind::None) {
            return;
        }
        if (options_.kind == ConsoleOptions::Kind::Tcp && client_fd_ < 0 && !had_client_) {
            if (pending_.size() >= kBacklogLimit) {
                return;
            }
        } else if (options_.kind == ConsoleOptions::Kind::Tcp && client_fd_ < 0) {
            return; // the client left: like a line with nothing attached
        }
        pending_.push_back(char(byte));
        cv_.notify_all();
    }

    int output_fd_locked() const {
        return options_.kind == ConsoleOptions::Kind::Tcp ? client_fd_ : out_fd_;
    }

    void writer() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock,
                     [this] { return !flushing_ && !pending_.empty() && output_fd_locked() >= 0; });
            int fd = output_fd_locked();
            std::string data;
            data.swap(pending_);
            writing_ = true;
            lock.unlock();
            bool ok = write_all(fd, data.data(), data.size());
            lock.lock();
            writing_ = false;
            cv_.notify_all();
            if (!ok && options_.kind == ConsoleOptions::Kind::Tcp && fd == client_fd_) {
                drop_client_locked();
            } else if (!ok && options_.kind != ConsoleOptions::Kind::Tcp) {
                return; // the terminal went away; output goes nowhere from now on
            }
        }
    }

    // Bytes from the host wait in `input_` (bounded) and go to the port's receiver at the line
    // rate, only as many as it has room for: a receiver that is off or full holds them back, and
    // the reader stops reading the host until there is room again.
    void deliver(const char* data, size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        input_.append(data, size);
        if (!pump_scheduled_) {
            pump_scheduled_ = true;
            cpu::post([this] { pump(); });
        }
    }

    // Core context.
    void pump() {
        Usart& u = attach_usart(port_);
        std::string bytes;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (input_.empty()) {
                pump_scheduled_ = false;
                return;
            }
            size_t n = std::min(u.rx_room(), input_.size());
            bytes = input_.substr(0, n);
            input_.erase(0, n);
            if (n > 0) {
                cv_.notify_all();
            }
        }
        if (!bytes.empty()) {
            u.feed(bytes);
        }
        // Again once these have arrived, or a while later when there was no room.
        uint64_t frame = u.frame_time_ps();
        uint64_t wait = bytes.empty() ? std::max(frame, kRoomPollPs)
                                      : (frame != 0 ? frame * bytes.size() : kRoomPollPs);
        cpu::at(cpu::now_ps() + wait, [this] { pump(); });
    }

    void start_reader(int fd, bool is_client) {
        std::thread([this, fd, is_client] {
            char buf[kInputLimit];
            for (;;) {
                size_t room = 0;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    cv_.wait(lock, [&] {
                        return input_.size() < kInputLimit || (is_client && client_fd_ != fd);
                    });
                    if (is_client && client_fd_ != fd) {
                        break; // the client was dropped (or replaced) while we waited
                    }
                    room = kInputLimit - input_.size();
                }
                ssize_t n = ::read(fd, buf, room);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0 && errno == EAGAIN) {
                    pollfd p{fd, POLLIN, 0};
                    ::poll(&p, 1, -1);
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                deliver(buf, size_t(n));
            }
            if (is_client) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (client_fd_ == fd) {
                    drop_client_locked();
                }
            }
        }).detach();
    }

    void open_pty() {
        int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            fail("cannot open a pseudo-terminal");
        }
        const char* name = ::ptsname(master);
        if (name == nullptr) {
            fail("cannot name the pseudo-terminal");
        }
        pty_path_ = name;
        // Keep the slave open ourselves, so output is not an error while no terminal program
        // has it open, and make it raw: the console's bytes pass unchanged.
        int slave = ::open(name, O_RDWR | O_NOCTTY);
        if (slave < 0) {
            fail("cannot open the pseudo-terminal's slave");
        }
        termios t{};
        if (::tcgetattr(slave, &t) == 0) {
            ::cfmakeraw(&t);
            ::cfsetispeed(&t, B230400);
            ::cfsetospeed(&t, B230400);
            ::tcsetattr(slave, TCSANOW, &t);
        }
        slave_fd_ = slave;
        int flags = ::fcntl(master, F_GETFL);
        ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
        out_fd_ = master;
        if (!options_.pty_link.empty()) {
            link_pty(name);
            std::fprintf(stderr, "dolv-sim: console (%s) on %s, linked from %s\n",
                         attach_usart(port_).port_name(), name, options_.pty_link.c_str());
        } else {
            std::fprintf(stderr, "dolv-sim: console (%s) on %s\n", attach_usart(port_).port_name(),
                         name);
        }
        start_reader(master, false);
    }

    // The link, while it still leads to this run's pseudo-terminal.
    void remove_own_link() {
        if (options_.pty_link.empty() || pty_path_.empty()) {
            return;
        }
        char target[256];
        ssize_t n = ::readlink(options_.pty_link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)) == pty_path_) {
            ::unlink(options_.pty_link.c_str());
        }
    }

    // Links LINK to the pseudo-terminal: made anew, or replacing only a link this simulator made
    // (one to a pseudo-terminal, left by an earlier run or by the run before a chip reset).
    void link_pty(const char* name) {
        const std::string& link = options_.pty_link;
        if (::symlink(name, link.c_str()) == 0) {
            return;
        }
        if (errno != EEXIST) {
            fail("cannot link " + link + " to the pseudo-terminal");
        }
        if (!console_link_is_ours(link)) {
            errno = EEXIST;
            fail("cannot link " + link +
                 " to the pseudo-terminal: something that is not this simulator's link is there");
        }
        // Made beside it, then renamed over it: the link is never missing, nothing else replaced.
        std::string tmp = link + ".dolv-sim-" + std::to_string(::getpid());
        ::unlink(tmp.c_str());
        if (::symlink(name, tmp.c_str()) != 0) {
            fail("cannot link " + link + " to the pseudo-terminal");
        }
        if (!console_link_is_ours(link) || ::rename(tmp.c_str(), link.c_str()) != 0) {
            int err = errno;
            ::unlink(tmp.c_str());
            errno = err;
            fail("cannot link " + link + " to the pseudo-terminal");
        }
    }

    void open_tcp() {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            fail("cannot create the console socket");
        }
        int one = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(options_.tcp_port);
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            fail("cannot bind the console to 127.0.0.1:" + std::to_string(options_.tcp_port));
        }
        if (::listen(s, 4) != 0) {
            fail("cannot listen on the console socket");
        }
        socklen_t len = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        tcp_port_ = ntohs(a.sin_port);
        std::fprintf(stderr, "dolv-sim: console (%s) on 127.0.0.1:%u\n",
                     attach_usart(port_).port_name(), unsigned(tcp_port_));
        if (!options_.tcp_port_file.empty()) {
            std::string tmp = options_.tcp_port_file + ".tmp";
            FILE* f = std::fopen(tmp.c_str(), "w");
            if (f == nullptr) {
                fail("cannot write " + options_.tcp_port_file);
            }
            std::fprintf(f, "%u\n", unsigned(tcp_port_));
            std::fclose(f);
            if (std::rename(tmp.c_str(), options_.tcp_port_file.c_str()) != 0) {
                fail("cannot write " + options_.tcp_port_file);
            }
        }
        std::thread([this, s] { acceptor(s); }).detach();
    }

    void acceptor(int listener) {
        for (;;) {
            int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return;
            }
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // A small receive buffer: a client that sends faster than the port takes its bytes
            // waits on its side, not in this process.
            int small = 4096;
            ::setsockopt(c, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (client_fd_ >= 0) {
                    // One client at a time: a new connection takes the console over.
                    drop_client_locked();
                }
                client_fd_ = c;
                had_client_ = true;
                cv_.notify_all();
            }
            start_reader(c, true);
        }
    }

    void drop_client_locked() {
        if (client_fd_ >= 0) {
            ::shutdown(client_fd_, SHUT_RDWR);
            // The reader thread may still be in read(): it sees the shutdown and ends; the
            // descriptor is closed after a grace period so it cannot be reused under it.
            int fd = client_fd_;
            std::thread([fd] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                ::close(fd);
            }).detach();
            client_fd_ = -1;
            cv_.notify_all(); // a reader waiting for room sees its client gone
        }
    }

    UsartPort port_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::string pending_;
    uint64_t bytes_out_ = 0;
    bool writing_ = false;
    bool flushing_ = false;
    int out_fd_ = -1;
    int slave_fd_ = -1;
    int client_fd_ = -1;
    bool had_client_ = false;
    std::string input_;
    bool pump_scheduled_ = false;
    enum class Escape { None, Start, Csi } escape_ = Escape::None;
};

HostConsole* g_consoles[kUsartPorts];

} // namespace

bool parse_console_option(const std::string& text, ConsoleOptions& options, std::string& error) {
    ConsoleOptions o;
    auto starts = [&](const char* p) { return text.rfind(p, 0) == 0; };
    if (text == "stdout") {
        o.kind = ConsoleOptions::Kind::Stdout;
    } else if (text == "stdio") {
        o.kind = ConsoleOptions::Kind::Stdout;
        o.stdin_input = true;
    } else if (text == "none") {
        o.kind = ConsoleOptions::Kind::None;
    } else if (text == "pty" || starts("pty:")) {
        o.kind = ConsoleOptions::Kind::Pty;
        if (text.size() > 4) {
            o.pty_link = text.substr(4);
        } else if (text.size() == 4) {
            error = "the link's path after pty: is empty";
            return false;
        }
    } else if (text == "tcp" || starts("tcp:") || starts("tcp,")) {
        o.kind = ConsoleOptions::Kind::Tcp;
        std::string rest = text.substr(3);
        if (!rest.empty() && rest[0] == ':') {
            size_t end = rest.find(',');
            std::string port =
                rest.substr(1, end == std::string::npos ? std::string::npos : end - 1);
            char* stop = nullptr;
            unsigned long v = std::strtoul(port.c_str(), &stop, 10);
            if (port.empty() || *stop != '\0' || v > 65535) {
                error = "bad TCP port \"" + port + "\"";
                return false;
            }
            o.tcp_port = uint16_t(v);
            rest = end == std::string::npos ? std::string() : rest.substr(end);
        }
        while (!rest.empty()) {
            if (rest[0] != ',') {
                error = "unexpected \"" + rest + "\"";
                return false;
            }
            size_t end = rest.find(',', 1);
            std::string item =
                rest.substr(1, end == std::string::npos ? std::string::npos : end - 1);
            if (item == "wait") {
                o.tcp_wait = true;
            } else if (item.rfind("file=", 0) == 0 && item.size() > 5) {
                o.tcp_port_file = item.substr(5);
            } else {
                error = "unknown TCP setting \"" + item + "\"";
                return false;
            }
            rest = end == std::string::npos ? std::string() : rest.substr(end);
        }
    } else {
        error = "expected stdout, stdio, none, pty[:LINK] or tcp[:PORT][,wait][,file=PATH]";
        return false;
    }
    options = o;
    return true;
}

Console& attach_console(UsartPort port, const ConsoleOptions& options) {
    unsigned i = unsigned(port);
    if (i >= kUsartPorts) {
        std::fprintf(stderr, "dolv-sim: console: no such port %u\n", i);
        std::abort();
    }
    if (g_consoles[i] != nullptr) {
        std::fprintf(stderr, "dolv-sim: %s already has a console\n",
                     attach_usart(port).port_name());
        std::abort();
    }
    auto* c = new HostConsole(port, options);
    g_consoles[i] = c;
    c->start();
    return *c;
}

} // namespace dolv::sim

namespace dolv::sim {

bool console_link_is_ours(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return false;
    }
    char target[256];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return false;
    }
    target[n] = '\0';
    return std::strncmp(target, "/dev/pts/", 9) == 0;
}

void remove_console_link(const std::string& path) {
    if (console_link_is_ours(path)) {
        ::unlink(path.c_str());
    }
}

} // namespace dolv::sim
