// dolv-bench: a client of a running simulator's bench (platform/bench/README.md).
//
//   dolv-bench [--state DIR | --socket PATH | --tcp PORT] [COMMAND WORD...]
//
// With a command it sends that one line, prints the answer (and the lines of a block answer)
// and ends with 0 for "ok", 1 for "error". "oled png FILE" and "matrix png [SCALE] FILE" write
// the display's PNG, "audio wav FILE" the amplifier's recording, "coproc backup store FILE" the
// co-processor's user data, to a new FILE instead of printing it; "coproc backup load FILE" sets
// that user data from FILE. Without a command it reads
// lines from its standard input and prints each answer (a person at a terminal, or a script),
// connecting again when the bench closed the connection for being silent. A refusal of the bench (too many clients) is printed as the answer it is.
// 2: bad command line or no bench.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "dolv-bench: %s\n", message.c_str());
    std::exit(kExitUsage);
}

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: dolv-bench [--state DIR | --socket PATH | --tcp PORT] [COMMAND WORD...]\n"
                 "  --state DIR    the simulator's state folder (default: ./state); its bench\n"
                 "                 socket is DIR/bench.sock\n"
                 "  --socket PATH  the bench socket itself\n"
                 "  --tcp PORT     the bench on 127.0.0.1:PORT (dolv-sim --bench-tcp)\n"
                 "With a command: sends it, prints the answer, exits 0 (ok) or 1 (error);\n"
                 "\"oled png FILE\" and \"matrix png [SCALE] FILE\" write the back or front\n"
                 "display's PNG to FILE (a new file), \"audio wav FILE\" what the amplifier\n"
                 "played as a WAV file, \"coproc backup store FILE\" the co-processor's\n"
                 "user data; \"coproc backup load FILE\" sets that user data from FILE.\n"
                 "Without: one command per line from the standard input. \"help\" lists the\n"
                 "commands.\n");
}

int connect_unix(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string target = path;
    int folder = -1;
    if (target.size() >= sizeof a.sun_path) {
        // Too long for a socket address: reach it through its folder.
        size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
        folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            fail("cannot open " + dir + ": " + std::strerror(errno));
        }
        target = "/proc/self/fd/" + std::to_string(folder) + "/" + path.substr(slash + 1);
        if (target.size() >= sizeof a.sun_path) {
            fail("the socket's name is too long: " + path);
        }
    }
    std::memcpy(a.sun_path, target.c_str(), target.size() + 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        fail("cannot reach the bench at " + path + ": " + std::strerror(errno) +
             " (is dolv-sim running on that state folder?)");
    }
    if (folder >= 0) {
        ::close(folder);
    }
    return fd;
}

int connect_tcp(const std::string& port_text) {
    char* end = nullptr;
    unsigned long port = std::strtoul(port_text.c_str(), &end, 10);
    if (port_text.empty() || *end != '\0' || port == 0 || port > 65535) {
        fail("bad TCP port \"" + port_text + "\"");
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        fail("cannot reach the bench at 127.0.0.1:" + port_text + ": " + std::strerror(errno));
    }
    return fd;
}

class Connection {
public:
    explicit Connection(std::function<int()> connect) : connect_(std::move(connect)), fd_(connect_()) {}

    void send_line(const std::string& line) {
        std::string text = line + "\n";
        const char* p = text.data();
        size_t left = text.size();
        while (left > 0) {
            ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // The bench may have answered and closed before the line went out (a refusal,
                // "too many bench clients"): that answer is what to report.
                int err = errno;
                std::string said;
                if (read_waiting_line(said)) {
                    std::printf("%s\n", said.c_str());
                    std::exit(said.rfind("ok", 0) == 0 ? 0 : kExitError);
                }
                fail(std::string("the bench went away: ") + std::strerror(err));
            }
            p += n;
            left -= size_t(n);
        }
    }

    // Before the next line from the standard input: a connection that the bench closed
    // meanwhile (a client silent for its idle time) is made anew; anything else it said before
    // closing (a refusal) ends the program.
    void reopen_if_closed() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) {
            return;
        }
        std::string said;
        bool got = read_line(said);
        if (got && said.rfind("error no command for ", 0) != 0) {
            std::printf("%s\n", said.c_str());
            std::exit(kExitError);
        }
        ::close(fd_);
        buffer_.clear();
        fd_ = connect_();
        std::fprintf(stderr, "dolv-bench: the bench had closed the connection (%s); connected again\n",
                     got ? said.c_str() + 6 : "it went away");
    }

    // One line of the answer (without its end); false when the bench closed.
    bool read_line(std::string& line) {
        line.clear();
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            char chunk[65536];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            buffer_.append(chunk, size_t(n));
        }
    }

    // A line the bench sent before it went away, read within a second.
    bool read_waiting_line(std::string& line) {
        timeval t{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        return read_line(line);
    }

    // The whole answer: the answer line and, for "ok N lines", its N lines.
    std::vector<std::string> answer() {
        std::vector<std::string> lines(1);
        if (!read_line(lines[0])) {
            fail("the bench closed the connection");
        }
        unsigned long count = 0;
        if (std::sscanf(lines[0].c_str(), "ok %lu lines", &count) == 1 &&
            lines[0] == "ok " + std::to_string(count) + " lines") {
            for (unsigned long i = 0; i < count; ++i) {
                std::string l;
                if (!read_line(l)) {
                    fail("the bench closed the connection inside a block");
                }
                lines.push_back(l);
            }
        }
        return lines;
    }

private:
    std::function<int()> connect_;
    int fd_;
    std::string buffer_;
};

bool base64_decode(const std::string& text, std::string& out) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    if (text.size() % 4 != 0) {
        return false;
    }
    out.clear();
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else if (pad > 0 || (v[k] = value(c)) < 0) {
                return false;
            }
        }
        uint32_t n =
            uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out += char(n >> 16);
        if (pad < 2)
            out += char(n >> 8);
        if (pad < 1)
            out += char(n);
    }
    return true;
}

// Runs a command whose answer is "ok KIND BASE64" and writes the decoded file to a new file.
int write_file(Connection& c, const std::string& command, const std::string& kind,
               const std::string& path) {
    c.send_line(command);
    std::vector<std::string> a = c.answer();
    const std::string prefix = "ok " + kind + " ";
    if (a[0].rfind(prefix, 0) != 0) {
        std::printf("%s\n", a[0].c_str());
        return kExitError;
    }
    std::string bytes;
    if (!base64_decode(a[0].substr(prefix.size()), bytes)) {
        fail("the bench's " + kind + " file is not valid base64");
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail("cannot create " + path + ": " + std::strerror(errno) +
             (errno == EEXIST ? " (an existing file is not replaced)" : ""));
    }
    bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        fail("cannot write " + path);
    }
    std::printf("ok wrote %s (%zu bytes)\n", path.c_str(), bytes.size());
    return 0;
}

// Loads the co-processor's user data from a file of exactly its size, 64 bytes a line.
int load_backup_store(Connection& c, const std::string& path) {
    constexpr size_t kStoreSize = 20480;
    constexpr size_t kPerLine = 64;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("cannot open " + path + ": " + std::strerror(errno));
    }
    std::string bytes(kStoreSize + 1, '\0');
    size_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail("cannot read " + path + ": " + std::strerror(errno));
        }
        if (n == 0 || (got += size_t(n)) == bytes.size()) {
            break;
        }
    }
    ::close(fd);
    if (got != kStoreSize) {
        fail(path + " is not " + std::to_string(kStoreSize) + " bytes long (the user data's size)");
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t at = 0; at < kStoreSize; at += kPerLine) {
        std::string line = "coproc backup set " + std::to_string(at) + " ";
        for (size_t i = at; i < at + kPerLine; ++i) {
            line += kHex[uint8_t(bytes[i]) >> 4];
            line += kHex[uint8_t(bytes[i]) & 15];
        }
        c.send_line(line);
        std::vector<std::string> a = c.answer();
        if (a[0] != "ok") {
            std::printf("%s\n", a[0].c_str());
            return kExitError;
        }
    }
    std::printf("ok loaded %s (%zu bytes)\n", path.c_str(), kStoreSize);
    return 0;
}

int run_one(Connection& c, const std::string& line) {
    c.send_line(line);
    std::vector<std::string> a = c.answer();
    for (const std::string& l : a) {
        std::printf("%s\n", l.c_str());
    }
    return a[0] == "ok" || a[0].rfind("ok ", 0) == 0 ? 0 : kExitError;
}

} // namespace

int main(int argc, char** argv) {
    std::string socket_path = "state/bench.sock";
    std::string tcp_port;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        std::string a = argv[i];
        if (a == "--help") {
            usage(stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            usage(stderr);
            return kExitUsage;
        }
        if (a == "--state") {
            socket_path = std::string(argv[++i]) + "/bench.sock";
        } else if (a == "--socket") {
            socket_path = argv[++i];
        } else if (a == "--tcp") {
            tcp_port = argv[++i];
        } else {
            usage(stderr);
            return kExitUsage;
        }
    }
    std::vector<std::string> words(argv + i, argv + argc);
    Connection c([&]() {
        return tcp_port.empty() ? connect_unix(socket_path) : connect_tcp(tcp_port);
    });
    auto is_number = [](const std::string& w) {
        return !w.empty() && w.find_first_not_of("0123456789") == std::string::npos;
    };
    if (words.size() == 3 && words[0] == "oled" && words[1] == "png") {
        return write_file(c, "oled png", "png", words[2]);
    }
    if (words.size() == 3 && words[0] == "matrix" && words[1] == "png" && !is_number(words[2])) {
        return write_file(c, "matrix png", "png", words[2]);
    }
    if (words.size() == 4 && words[0] == "matrix" && words[1] == "png") {
        return write_file(c, "matrix png " + words[2], "png", words[3]);
    }
    if (words.size() == 4 && words[0] == "coproc" && words[1] == "backup" &&
        words[2] == "store") {
        return write_file(c, "coproc backup store", "store", words[3]);
    }
    if (words.size() == 4 && words[0] == "coproc" && words[1] == "backup" &&
        words[2] == "load") {
        return load_backup_store(c, words[3]);
    }
    if (words.size() == 3 && words[0] == "audio" && words[1] == "wav") {
        return write_file(c, "audio wav", "wav", words[2]);
    }
    if (!words.empty()) {
        std::string line;
        for (const std::string& w : words) {
            line += (line.empty() ? "" : " ") + w;
        }
        return run_one(c, line);
    }
    bool terminal = ::isatty(0);
    std::string line;
    int status = 0;
    for (;;) {
        if (terminal) {
            std::fputs("bench> ", stdout);
            std::fflush(stdout);
        }
        if (!std::getline(std::cin, line)) {
            break;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue; // nothing to send
        }
        c.reopen_if_closed();
        status = run_one(c, line);
        std::fflush(stdout);
    }
    return status;
}
