/**
 * @file cli_socket_telnet.h
 * The TCP command line's telnet side. A connection whose first byte is IAC (0xFF) comes from a
 * telnet client: the device then acts as a telnet server that echoes and suppresses go-ahead
 * (it offers both once) and refuses every other option; the client's commands are taken out of
 * the bytes that reach the shell (IAC IAC is one 0xFF, CR NUL and CR LF are one CR), and each
 * 0xFF the shell writes is sent as IAC IAC. Any other client's bytes pass unchanged both ways.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define CLI_SOCKET_TELNET_IAC 0xFFU

typedef enum : uint8_t {
    CliSocketTelnetModeUndecided = 0, // no byte received yet
    CliSocketTelnetModeRaw = 1,
    CliSocketTelnetModeTelnet = 2,
} CliSocketTelnetMode;

typedef struct {
    CliSocketTelnetMode mode;
    uint8_t state;   // where in a command the last byte left the parser
    uint8_t verb;    // WILL, WONT, DO or DONT while its option is awaited
    bool echo;       // we echo (offered, not refused since)
    bool sga;        // we suppress go-ahead
} CliSocketTelnet;

/** The most reply bytes one input chunk of `length` bytes can give. */
#define CLI_SOCKET_TELNET_REPLY_MAX(length) ((length) + 6U)

/** A parser before the first byte. */
void cli_socket_telnet_init(CliSocketTelnet* telnet);

/** Filters `length` received bytes: the shell's bytes go to `out` (at most `length`), the
 *  answers to the client's commands to `reply` (at most CLI_SOCKET_TELNET_REPLY_MAX(length)).
 *  Returns the shell's byte count; *reply_length gets the reply's. */
size_t cli_socket_telnet_input(CliSocketTelnet* telnet, const uint8_t* in, size_t length,
                               uint8_t* out, uint8_t* reply, size_t* reply_length);

/** Copies the shell's bytes for the client: in telnet mode each 0xFF doubled (`out` holds at
 *  least 2 * length bytes). Returns the bytes written to out. */
size_t cli_socket_telnet_output(const CliSocketTelnet* telnet, const uint8_t* in, size_t length,
                                uint8_t* out);
