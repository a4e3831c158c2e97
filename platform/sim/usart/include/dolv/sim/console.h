// The console connection: the far end of a serial port as a terminal on the host.
//
// The simulator attaches the log console port (USART6) to the host with one call:
//   dolv::sim::attach_console(dolv::sim::UsartPort::Usart6, options);
// Every frame the firmware transmits on that port reaches the host byte by byte as its stop bit
// ends (so at the port's baud rate, in the core's time); bytes from the host are sent to the
// port's receiver at the line rate. Bytes transmitted before the attach do not reach it.
//
// Where the console goes:
// - stdout (the default): the simulator's standard output (or another descriptor), and, when
//   asked, its standard input as the receive side;
// - pty: a pseudo-terminal in raw mode (the slave's path is reported, and linked when asked), for
//   a terminal program. The link is made anew or replaces only a link this simulator made (one
//   to a pseudo-terminal); anything else there is refused. It is removed when the run ends;
// - tcp: a listening socket on 127.0.0.1 (a fixed port, or a free one written to a file; the
//   address is reported), one client at a time; what is transmitted before the first client
//   connects is kept for it, so an integration test that connects late still reads the console
//   from the start;
// - none: frames go nowhere.
//
// Output never blocks the emulated core: a host thread writes it out, and the core's exit hook
// flushes what is left. Without `colour`, terminal control sequences (the log's colours) are
// dropped from it.
//
// Input behaves like a peer behind a small buffer: host threads read it into a bounded buffer,
// and the core sends it to the port's receiver at the line rate, only as much as the receiver
// has room for (Usart::rx_room). While the receiver is full or off the buffer fills and the
// console stops reading, so the host's sender waits (back-pressure) and nothing is queued
// without bound or lost to an overrun.
#pragma once

#include "dolv/sim/usart.h"

#include <cstdint>
#include <string>

namespace dolv::sim {

struct ConsoleOptions {
    enum class Kind { Stdout, Pty, Tcp, None };
    Kind kind = Kind::Stdout;

    // Stdout: the descriptor written to, and whether the host's standard input feeds the port.
    int output_fd = 1;
    bool stdin_input = false;

    // Pty: a symbolic link to the slave device (nothing when empty).
    std::string pty_link;

    // Tcp: the port on 127.0.0.1 (0 picks a free one); the file the bound port number is written
    // to once listening (nothing when empty); whether the attach waits for the first client.
    uint16_t tcp_port = 0;
    std::string tcp_port_file;
    bool tcp_wait = false;

    // Whether terminal control sequences (colours) pass; false drops them.
    bool colour = true;
};

// Parses a console option as the simulator's command line gives it:
//   "stdout" | "stdio" (stdout with standard input) | "none" | "pty[:LINK]" |
//   "tcp[:PORT][,wait][,file=PATH]"
// Returns false with a message for anything else.
bool parse_console_option(const std::string& text, ConsoleOptions& options, std::string& error);

class Console {
public:
    virtual ~Console() = default;
    const ConsoleOptions& options() const { return options_; }
    // Pty: the slave device's path. Tcp: the bound port.
    const std::string& pty_path() const { return pty_path_; }
    uint16_t tcp_port() const { return tcp_port_; }
    // Bytes handed to the host so far (written, or kept for a client that has yet to connect).
    virtual uint64_t bytes_out() const = 0;
    // Writes out everything transmitted so far (blocking; also run by the core's exit hook).
    virtual void flush() = 0;

protected:
    ConsoleOptions options_;
    std::string pty_path_;
    uint16_t tcp_port_ = 0;
};

// Attaches the console to `port` (creating the port's model when needed) and returns it; one
// console per port. A failure of the host side (no pseudo-terminal, the TCP port in use) ends
// the process with a message: the simulator cannot run without the console it was asked for.
// Core context or before the core runs.
Console& attach_console(UsartPort port, const ConsoleOptions& options = {});

// Whether `path` is a link this simulator makes for a pseudo-terminal console (a symbolic link
// to a pseudo-terminal's slave), which it may replace or remove.
bool console_link_is_ours(const std::string& path);
// Removes `path` when it is such a link (the simulator's supervisor does at its end).
void remove_console_link(const std::string& path);

} // namespace dolv::sim
