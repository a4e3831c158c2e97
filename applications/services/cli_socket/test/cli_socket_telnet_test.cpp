// The telnet side of the TCP command line, byte for byte: what reaches the shell and what the
// device answers, for the openings of real clients and the commands inside a session.

#include "cli_socket_telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::string;

struct Filtered {
    Bytes shell;
    Bytes reply;
};

// Feeds the pieces one call each, as separate TCP segments would arrive.
Filtered feed(CliSocketTelnet* telnet, const std::vector<Bytes>& pieces) {
    Filtered result;
    for (const Bytes& piece : pieces) {
        std::vector<uint8_t> out(piece.size() + 1);
        std::vector<uint8_t> reply(CLI_SOCKET_TELNET_REPLY_MAX(piece.size()));
        size_t reply_length = 0;
        size_t n = cli_socket_telnet_input(telnet, reinterpret_cast<const uint8_t*>(piece.data()),
                                           piece.size(), out.data(), reply.data(), &reply_length);
        EXPECT_LE(n, piece.size());
        EXPECT_LE(reply_length, reply.size());
        result.shell.append(reinterpret_cast<const char*>(out.data()), n);
        result.reply.append(reinterpret_cast<const char*>(reply.data()), reply_length);
    }
    return result;
}

const Bytes kOffer = "\xff\xfb\x01\xff\xfb\x03"; // WILL ECHO, WILL SUPPRESS-GO-AHEAD

struct Case {
    const char* name;
    std::vector<Bytes> pieces;
    Bytes shell;
    Bytes reply;
};

TEST(CliSocketTelnet, InputTable) {
    const std::vector<Case> cases = {
        {"a raw client passes byte for byte, IAC and CR NUL included",
         {Bytes("ls\r\0\x03", 5), "\xff\xff"}, Bytes("ls\r\0\x03\xff\xff", 7), ""},
        // A Linux telnet client's opening: DO SGA, WILL TTYPE, WILL NAWS, WILL TSPEED, WILL
        // LFLOW, WILL LINEMODE, WILL NEW-ENVIRON, DO STATUS, WILL XDISPLOC
        {"telnet's opening never reaches the shell as Ctrl+C",
         {"\xff\xfd\x03\xff\xfb\x18\xff\xfb\x1f\xff\xfb\x20\xff\xfb\x21\xff\xfb\x22\xff\xfb\x27"
          "\xff\xfd\x05\xff\xfb\x23"},
         "",
         kOffer + "\xff\xfe\x18\xff\xfe\x1f\xff\xfe\x20\xff\xfe\x21\xff\xfe\x22\xff\xfe\x27"
                  "\xff\xfc\x05\xff\xfe\x23"},
        {"commands split across segments",
         {"\xff", "\xfd", "\x03" "ab\xff", "\xff", "c"}, "ab\xff" "c", kOffer},
        {"IAC IAC is one 0xFF; CR NUL and CR LF are one CR; CR then a byte keeps both",
         {"\xff\xfd\x01", Bytes("a\r\0b\r\nc\rd\r\r\0", 12)}, "a\rb\rc\rd\r\r", kOffer},
        {"a line end split after its CR", {"\xff\xf1x\r", Bytes("\0y", 2)}, "x\ry", kOffer},
        {"subnegotiation skipped whole, IAC inside it too",
         {"\xff\xfa\x18\x01\xff\xff\x41\xff", "\xf0ok"}, "ok", kOffer},
        {"NOP, GA and AYT are taken out", {"\xff\xf1\xff\xf9\xff\xf6z"}, "z", kOffer},
        {"DONT ECHO turns our echo off once; DO ECHO then is refused",
         {"\xff\xfe\x01\xff\xfe\x01\xff\xfd\x01"}, "", kOffer + "\xff\xfc\x01\xff\xfc\x01"},
        {"WONT of any option is not answered", {"\xff\xfc\x18\xff\xfc\x01k"}, "k", kOffer},
    };
    for (const Case& c : cases) {
        CliSocketTelnet telnet;
        cli_socket_telnet_init(&telnet);
        Filtered f = feed(&telnet, c.pieces);
        EXPECT_EQ(f.shell, c.shell) << c.name;
        EXPECT_EQ(f.reply, c.reply) << c.name;
    }
}

TEST(CliSocketTelnet, OutputDoublesIacOnlyForTelnet) {
    const uint8_t text[] = {'a', 0xFF, 'b', 0xFF, 0xFF};
    uint8_t out[2 * sizeof text];
    CliSocketTelnet raw;
    cli_socket_telnet_init(&raw);
    feed(&raw, {"x"});
    ASSERT_EQ(cli_socket_telnet_output(&raw, text, sizeof text, out), sizeof text);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), sizeof text), "a\xff" "b\xff\xff");

    CliSocketTelnet telnet;
    cli_socket_telnet_init(&telnet);
    feed(&telnet, {"\xff\xfd\x03"});
    size_t n = cli_socket_telnet_output(&telnet, text, sizeof text, out);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), n), "a\xff\xff" "b\xff\xff\xff\xff");
}

} // namespace
