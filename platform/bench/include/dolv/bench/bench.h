// The bench: how a person or a test acts on the simulated board's physical world and sees it,
// over a control socket with the line protocol of dolv/bench/protocol.h (and README.md here).
//
// One bench per running board. The simulator's supervisor opens its sockets once, before the
// first firmware process starts, and keeps them across chip resets: a Unix socket
// "bench.sock" in the state folder (only the user may connect), and, when asked, a TCP port on
// 127.0.0.1. Each firmware process serves them: host threads accept clients (at most
// kMaxClients at once), read their lines (bounded, checked) and run each command in core
// context through dolv::cpu::post, waiting for its answer. A client that disconnects mid-line,
// sends garbage or floods the socket gets error answers or is dropped; the board goes on. A
// client that sends no command for the idle time is closed, and one that closes its connection
// (or its sending side) gives its place up at once, even while a command of its own still runs.
//
// Host code.
#pragma once

#include <cstdint>
#include <string>

namespace dolv::bench {

constexpr const char* kSocketName = "bench.sock";
constexpr unsigned kMaxClients = 8;
constexpr unsigned kDefaultIdleSeconds = 60;
constexpr unsigned kMaxIdleSeconds = 86400;

struct Options {
    bool tcp = false;
    uint16_t tcp_port = 0;     // 0: a free one
    std::string tcp_port_file; // written with the bound port once listening (when not empty)
    unsigned idle_seconds = kDefaultIdleSeconds; // a client silent this long is closed
};

// Parses the simulator's "--bench-tcp PORT[,file=PATH]"; false with a message otherwise.
bool parse_tcp_option(const std::string& text, Options& options, std::string& error);
// Parses the simulator's "--bench-idle SECONDS" (1 to kMaxIdleSeconds).
bool parse_idle_option(const std::string& text, Options& options, std::string& error);

struct World; // what the bench set of the physical world, kept across chip resets

struct Listeners {
    int unix_fd = -1;
    int tcp_fd = -1;
    std::string unix_path;
    uint16_t tcp_port = 0;
    unsigned idle_seconds = kDefaultIdleSeconds;
    uint64_t unix_dev = 0, unix_ino = 0; // the socket file this run made
    World* world = nullptr;              // shared with the firmware processes
};

// Supervisor: opens the sockets. A socket file left at the path by an earlier run (the state
// folder is locked, so it is this simulator's) is replaced; anything else there is refused.
// False with a message naming the problem.
bool open_listeners(const std::string& state_dir, const Options& options, Listeners& listeners,
                    std::string& error);
// Supervisor, at its end: closes the sockets and removes the socket file if it is still the one
// this run made.
void close_listeners(Listeners& listeners);

// Firmware process: the board's own commands join the table (controls through the co-processor,
// power, battery, light, card, displays, charger, pins), the models get back what the bench set
// of the physical world before a chip reset (USB power, battery, light, card; the controls start
// released, the switch at its first position), and host threads serve the listeners. Attach the
// models first; before the core runs.
void serve(const Listeners& listeners);

// The board's commands alone (serve() adds them; tests of the commands call this).
void add_board_commands();

} // namespace dolv::bench
