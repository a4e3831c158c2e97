#include "dolv/bench/bench.h"
#include "dolv/bench/protocol.h"

#include "pending.h"
#include "record_commands.h"
#include "world.h"

#include "dolv/cpu.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace dolv::bench {

namespace {

// How long a client's thread waits for the core to take a command; past it the command is
// dropped (it never runs) and the client told so.
constexpr auto kTakeTimeout = std::chrono::seconds(10);
// How long an answer may wait for a client that does not read: then the client is dropped.
constexpr int kSendTimeoutSeconds = 10;
// How often a client's thread looks at its socket while a command of the client runs.
constexpr auto kWatchPeriod = std::chrono::milliseconds(50);

std::string errno_text() {
    return std::strerror(errno);
}

// The path as bind() and connect() take it: a path too long for a socket address is reached
// through a descriptor of its folder (/proc/self/fd/N/NAME). `folder_fd` is set then.
bool socket_address(const std::string& dir, const std::string& name, sockaddr_un& a, int& folder_fd,
                    std::string& error) {
    a = {};
    a.sun_family = AF_UNIX;
    folder_fd = -1;
    std::string path = dir + "/" + name;
    if (path.size() >= sizeof a.sun_path) {
        folder_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder_fd < 0) {
            error = "cannot open " + dir + ": " + errno_text();
            return false;
        }
        path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + name;
        if (path.size() >= sizeof a.sun_path) {
            error = "the bench socket's name is too long";
            return false;
        }
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool send_all(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false; // gone, or not reading (the send time-out)
        }
        p += n;
        left -= size_t(n);
    }
    return true;
}

std::atomic<unsigned> g_clients{0};
// How long an ending process waits for the answers it gave to go out.
constexpr auto kUnsentTimeout = std::chrono::seconds(1);

// A connected client. It holds one of the kMaxClients places while it can still send commands;
// once it has closed its connection or its sending side, the place is free, and the connection
// only carries the answers still owed to it.
class Client {
public:
    explicit Client(int fd) : fd_(fd) {}
    ~Client() {
        leave();
        ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int fd() const { return fd_; }
    void leave() {
        if (counted_) {
            counted_ = false;
            g_clients.fetch_sub(1);
        }
    }
    bool left() const { return !counted_; }

    // Looks at the socket while a command runs: gives the place up when the client can send no
    // more; true when the client is gone altogether (no answer can reach it).
    bool gone() {
        pollfd p{fd_, short(left() ? 0 : POLLRDHUP), 0};
        if (::poll(&p, 1, 0) <= 0) {
            return false;
        }
        if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            leave();
        }
        return (p.revents & (POLLHUP | POLLERR)) != 0;
    }

private:
    int fd_;
    bool counted_ = true;
};

// Runs one command in core context and waits for its answer; none when the client went away
// meanwhile (the command runs on to its end all the same).
std::optional<std::string> run_on_core(std::vector<std::string> words, Client& client,
                                       bool& counted) {
    auto pending = std::make_shared<Pending>();
    pending->client = true;
    cpu::post([pending, words = std::move(words)]() mutable {
        {
            std::lock_guard<std::mutex> lock(pending->mutex);
            if (pending->abandoned) {
                return;
            }
            pending->taken = true;
        }
        run_words(std::move(words), Answer(pending));
    });
    auto take_deadline = std::chrono::steady_clock::now() + kTakeTimeout;
    std::unique_lock<std::mutex> lock(pending->mutex);
    for (;;) {
        if (pending->answered) {
            counted = true; // the answer counts as unsent until this thread has sent it
            return pending->text;
        }
        if (!pending->taken && std::chrono::steady_clock::now() >= take_deadline) {
            pending->abandoned = true;
            return "error the board did not take the command within 10 s; it was dropped";
        }
        // Taken: the command runs to its answer (a deferred one, like a hold, when its time is
        // up), while the socket is watched.
        if (pending->changed.wait_for(lock, kWatchPeriod, [&] { return pending->answered; })) {
            continue;
        }
        lock.unlock();
        bool gone = client.gone();
        lock.lock();
        if (gone) {
            // No answer can reach the client: none of it is waited for at the end.
            if (pending->answered) {
                g_answers_unsent.fetch_sub(1);
            }
            pending->client = false;
            return std::nullopt;
        }
    }
}

void serve_client(int fd, unsigned idle_seconds) {
    Client client(fd);
    std::string line;
    bool discarding = false; // inside a line that is already too long
    char buf[4096];
    // A client is silent from its connection or its last answer on: bytes that make no line yet
    // do not count.
    auto quiet_since = std::chrono::steady_clock::now();
    const auto idle = std::chrono::seconds(idle_seconds);
    for (;;) {
        auto left = quiet_since + idle - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            send_all(fd, "error no command for " + std::to_string(idle_seconds) +
                             " s: the bench closes the connection\n");
            break;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(
            &p, 1, int(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; // gone (a line cut short is dropped unanswered)
        }
        bool alive = true;
        for (ssize_t i = 0; i < n && alive; ++i) {
            char c = buf[i];
            if (c != '\n') {
                if (discarding) {
                    continue;
                }
                // One more than the limit (and a "\r") may still end in time.
                if (line.size() > kMaxLine + 1) {
                    discarding = true;
                    line.clear();
                } else {
                    line.push_back(c);
                }
                continue;
            }
            std::optional<std::string> answer;
            bool counted = false;
            std::vector<std::string> words;
            std::string reason;
            if (discarding) {
                discarding = false;
                answer = "error the line is longer than " + std::to_string(kMaxLine) + " bytes";
            } else if (!split_line(line, words, reason)) {
                answer = "error " + reason;
            } else if (find_command(words[0]) == nullptr) {
                answer = "error unknown command \"" + words[0] + "\" (help lists them)";
            } else {
                answer = run_on_core(std::move(words), client, counted);
            }
            line.clear();
            alive = answer && send_all(fd, *answer + "\n");
            if (counted) {
                g_answers_unsent.fetch_sub(1);
            }
            quiet_since = std::chrono::steady_clock::now();
        }
        if (!alive) {
            break;
        }
    }
}

void accept_clients(int listener, unsigned idle_seconds) {
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
                errno == ENOBUFS || errno == ENOMEM) {
                if (errno != EINTR && errno != ECONNABORTED) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                continue;
            }
            std::fprintf(stderr, "dolv-sim: the bench stops accepting clients: %s\n",
                         errno_text().c_str());
            return;
        }
        timeval t{kSendTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // fails harmlessly on Unix
        if (g_clients.fetch_add(1) >= kMaxClients) {
            g_clients.fetch_sub(1);
            send_all(fd, "error too many bench clients (at most " + std::to_string(kMaxClients) +
                             ")\n");
            ::close(fd);
            continue;
        }
        std::thread([fd, idle_seconds] { serve_client(fd, idle_seconds); }).detach();
    }
}

} // namespace

std::atomic<int> g_answers_unsent{0};

bool parse_tcp_option(const std::string& text, Options& options, std::string& error) {
    Options o = options;
    o.tcp = true;
    size_t comma = text.find(',');
    std::string port = text.substr(0, comma);
    int64_t v = 0;
    if (port.empty() || port[0] == '+' || port[0] == '-' || !parse_integer(port, 0, 65535, v)) {
        error = "bad TCP port \"" + port + "\" (0 to 65535; 0 picks a free one)";
        return false;
    }
    o.tcp_port = uint16_t(v);
    if (comma != std::string::npos) {
        std::string rest = text.substr(comma + 1);
        if (rest.rfind("file=", 0) != 0 || rest.size() == 5) {
            error = "unexpected \"" + rest + "\" (expected file=PATH)";
            return false;
        }
        o.tcp_port_file = rest.substr(5);
    }
    options = o;
    return true;
}

bool parse_idle_option(const std::string& text, Options& options, std::string& error) {
    int64_t v = 0;
    if (text.empty() || text[0] == '+' || text[0] == '-' ||
        !parse_integer(text, 1, kMaxIdleSeconds, v)) {
        error = "bad time \"" + text + "\" (whole seconds, 1 to " +
                std::to_string(kMaxIdleSeconds) + ")";
        return false;
    }
    options.idle_seconds = unsigned(v);
    return true;
}

bool open_listeners(const std::string& state_dir, const Options& options, Listeners& out,
                    std::string& error) {
    Listeners l;
    l.idle_seconds = options.idle_seconds;
    l.unix_path = state_dir + "/" + kSocketName;
    sockaddr_un a;
    int folder_fd = -1;
    if (!socket_address(state_dir, kSocketName, a, folder_fd, error)) {
        return false;
    }
    auto close_folder = [&] {
        if (folder_fd >= 0) {
            ::close(folder_fd);
        }
    };
    // The state folder is locked by this simulator: a socket file there is one an earlier run
    // left behind. Nothing else is ever removed.
    struct stat st;
    if (::lstat(a.sun_path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = l.unix_path + " exists and is not the bench's socket: not replaced";
            close_folder();
            return false;
        }
        if (::unlink(a.sun_path) != 0) {
            error = "cannot remove the old bench socket " + l.unix_path + ": " + errno_text();
            close_folder();
            return false;
        }
    }
    l.unix_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    mode_t old_mask = ::umask(0077); // only the user may connect
    bool bound =
        l.unix_fd >= 0 && ::bind(l.unix_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::umask(old_mask);
    if (!bound || ::listen(l.unix_fd, 16) != 0 || ::lstat(a.sun_path, &st) != 0) {
        error = "cannot open the bench socket " + l.unix_path + ": " + errno_text();
        close_folder();
        if (l.unix_fd >= 0) {
            ::close(l.unix_fd);
        }
        return false;
    }
    close_folder();
    l.world = map_shared_world();
    if (l.world == nullptr) {
        error = std::string("cannot map the bench's memory of the physical world: ") + errno_text();
        ::close(l.unix_fd);
        ::unlink(a.sun_path);
        return false;
    }
    l.unix_dev = st.st_dev;
    l.unix_ino = st.st_ino;
    if (options.tcp) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in.sin_port = htons(options.tcp_port);
        if (s >= 0) {
            ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        }
        socklen_t len = sizeof in;
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 ||
            ::listen(s, 16) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&in), &len) != 0) {
            error = "cannot open the bench on 127.0.0.1:" + std::to_string(options.tcp_port) +
                    ": " + errno_text();
            if (s >= 0) {
                ::close(s);
            }
            close_listeners(l);
            return false;
        }
        l.tcp_fd = s;
        l.tcp_port = ntohs(in.sin_port);
        if (!options.tcp_port_file.empty()) {
            std::string tmp = options.tcp_port_file + ".tmp";
            FILE* f = std::fopen(tmp.c_str(), "w");
            bool written = f != nullptr && std::fprintf(f, "%u\n", unsigned(l.tcp_port)) > 0;
            written = f != nullptr && std::fclose(f) == 0 && written;
            if (!written || std::rename(tmp.c_str(), options.tcp_port_file.c_str()) != 0) {
                error = "cannot write " + options.tcp_port_file + ": " + errno_text();
                close_listeners(l);
                return false;
            }
        }
    }
    out = l;
    return true;
}

void close_listeners(Listeners& l) {
    if (l.unix_fd >= 0) {
        ::close(l.unix_fd);
        l.unix_fd = -1;
        sockaddr_un a;
        int folder_fd = -1;
        std::string error;
        std::string dir = l.unix_path.substr(0, l.unix_path.size() - std::strlen(kSocketName) - 1);
        struct stat st;
        if (socket_address(dir, kSocketName, a, folder_fd, error) &&
            ::lstat(a.sun_path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == l.unix_dev &&
            st.st_ino == l.unix_ino) {
            ::unlink(a.sun_path);
        }
        if (folder_fd >= 0) {
            ::close(folder_fd);
        }
    }
    if (l.tcp_fd >= 0) {
        ::close(l.tcp_fd);
        l.tcp_fd = -1;
    }
}

void serve(const Listeners& listeners) {
    cpu::on_exit([](int) {
        auto until = std::chrono::steady_clock::now() + kUnsentTimeout;
        while (g_answers_unsent.load() > 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    use_world(listeners.world);
    add_board_commands();
    add_record_commands();
    restore_world();
    for (int fd : {listeners.unix_fd, listeners.tcp_fd}) {
        if (fd >= 0) {
            std::thread([fd, idle = listeners.idle_seconds] { accept_clients(fd, idle); })
                .detach();
        }
    }
}

} // namespace dolv::bench
