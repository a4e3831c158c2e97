// The console connection: a port's frames reach the host's standard output, a pseudo-terminal or
// a TCP client, and the host's bytes reach the port's receiver.
#include "dolv/chip.h"
#include "dolv/core_test.h"
#include "dolv/sim/console.h"
#include "stm32u5xx.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace dolv;
using dolv::sim::ConsoleOptions;
using dolv::sim::UsartPort;
using dolv::test::finish;
using dolv::test::run_on_core;

namespace {

void wait_until(const std::function<bool()>& done, uint64_t limit_ns = 10'000'000'000) {
    uint64_t until = cpu::now_ns() + limit_ns;
    while (!done()) {
        ASSERT_LT(cpu::now_ns(), until) << "condition not reached";
        cpu::spend(64);
        cpu::point();
    }
}

// USART6 at 230400 baud 8N1 from a 160 MHz SYSCLK, FIFO mode, both directions.
void start_usart6() {
    sim::Usart& m = sim::attach_usart(UsartPort::Usart6);
    m.set_kernel_clock_hz(160'000'000);
    RCC->APB1ENR1 |= 1u << 25; // USART6EN
    USART6->BRR = 694;
    USART6->CR1 = USART_CR1_FIFOEN | USART_CR1_TE | USART_CR1_RE;
    USART6->CR1 |= USART_CR1_UE;
}

void send(const std::string& text) {
    for (char c : text) {
        wait_until([] { return (USART6->ISR & USART_ISR_TXE_TXFNF) != 0; });
        USART6->TDR = uint8_t(c);
    }
    wait_until([] { return (USART6->ISR & USART_ISR_TC) != 0; });
}

// Reads from a descriptor until `n` bytes came or a second of host time passed.
std::string read_bytes(int fd, size_t n) {
    std::string got;
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) {
            break;
        }
        char buf[256];
        ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0) {
            break;
        }
        got.append(buf, size_t(r));
    }
    return got;
}

std::string temp_dir() {
    return dolv::test::temporary_dir("console_test");
}

} // namespace

TEST(Console, ParsesTheSimulatorsOption) {
    struct Row {
        const char* text;
        bool ok;
        ConsoleOptions::Kind kind;
        bool stdin_input;
        uint16_t port;
        bool wait;
        const char* file;
        const char* link;
    };
    using K = ConsoleOptions::Kind;
    const Row rows[] = {
        {"stdout", true, K::Stdout, false, 0, false, "", ""},
        {"stdio", true, K::Stdout, true, 0, false, "", ""},
        {"none", true, K::None, false, 0, false, "", ""},
        {"pty", true, K::Pty, false, 0, false, "", ""},
        {"pty:/tmp/console", true, K::Pty, false, 0, false, "", "/tmp/console"},
        {"tcp", true, K::Tcp, false, 0, false, "", ""},
        {"tcp:4321", true, K::Tcp, false, 4321, false, "", ""},
        {"tcp:0,wait,file=/tmp/p", true, K::Tcp, false, 0, true, "/tmp/p", ""},
        {"tcp,file=/tmp/p", true, K::Tcp, false, 0, false, "/tmp/p", ""},
        {"tcp:70000", false, K::Stdout, false, 0, false, "", ""},
        {"tcp:12ab", false, K::Stdout, false, 0, false, "", ""},
        {"tcp:1,later", false, K::Stdout, false, 0, false, "", ""},
        {"serial", false, K::Stdout, false, 0, false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        ConsoleOptions o;
        std::string error;
        ASSERT_EQ(sim::parse_console_option(row.text, o, error), row.ok) << error;
        if (!row.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(o.kind, row.kind);
        EXPECT_EQ(o.stdin_input, row.stdin_input);
        EXPECT_EQ(o.tcp_port, row.port);
        EXPECT_EQ(o.tcp_wait, row.wait);
        EXPECT_EQ(o.tcp_port_file, row.file);
        EXPECT_EQ(o.pty_link, row.link);
    }
}

// The default console: the simulator's standard output. What the port sent before the console
// was attached does not show; what it sends afterwards does, including the frames still in the
// port's FIFO when the run ends (the port goes on sending after the core stops).
TEST(Console, StandardOutputShowsWhatThePortSendsAfterTheAttach) {
    auto r = run_on_core([] {
        start_usart6();
        send("before\r\n");
        sim::attach_console(UsartPort::Usart6);
        send("Startup complete\r\n");
        for (char c : std::string("halt\r\n")) {
            USART6->TDR = uint8_t(c); // into the FIFO; the run ends at once
        }
        finish();
    });
    EXPECT_CORE_PASSED(r);
    EXPECT_EQ(r.output.find("before"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Startup complete\r\nhalt\r\n"), std::string::npos) << r.output;
}

// A TCP client that connects after the port has started sending still reads everything from the
// attach on, then the live output; what it types arrives at the port's receiver.
TEST(Console, TcpClientReadsFromTheStartAndTypesIntoThePort) {
    auto r = run_on_core([] {
        start_usart6();
        std::string dir = temp_dir();
        ConsoleOptions o;
        o.kind = ConsoleOptions::Kind::Tcp;
        o.tcp_port_file = dir + "/console.port";
        sim::Console& c = sim::attach_console(UsartPort::Usart6, o);
        send("version 1\r\n");

        unsigned port = 0;
        std::ifstream(o.tcp_port_file) >> port;
        ASSERT_EQ(port, c.tcp_port());
        ASSERT_NE(port, 0u);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(read_bytes(fd, 11), "version 1\r\n");
        send("Boot mode 0\r\n");
        EXPECT_EQ(read_bytes(fd, 13), "Boot mode 0\r\n");
        EXPECT_EQ(c.bytes_out(), 24u);

        ASSERT_EQ(::write(fd, "hi", 2), 2);
        std::string got;
        wait_until([&] {
            if (USART6->ISR & USART_ISR_RXNE_RXFNE) {
                got.push_back(char(USART6->RDR));
            }
            return got.size() == 2;
        });
        EXPECT_EQ(got, "hi");
        ::close(fd);
        finish();
    });
    EXPECT_CORE_PASSED(r);
}

// A pseudo-terminal in raw mode: a terminal program on the slave (linked where asked) reads the
// port's bytes unchanged and its keys reach the receiver.
TEST(Console, PseudoTerminalCarriesBothDirections) {
    auto r = run_on_core([] {
        start_usart6();
        std::string link = temp_dir() + "/console";
        ConsoleOptions o;
        o.kind = ConsoleOptions::Kind::Pty;
        o.pty_link = link;
        sim::Console& c = sim::attach_console(UsartPort::Usart6, o);
        ASSERT_FALSE(c.pty_path().empty());
        int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        send("line\r\n\x03");
        EXPECT_EQ(read_bytes(fd, 7), "line\r\n\x03");
        ASSERT_EQ(::write(fd, "k\r", 2), 2);
        std::string got;
        wait_until([&] {
            if (USART6->ISR & USART_ISR_RXNE_RXFNE) {
                got.push_back(char(USART6->RDR));
            }
            return got.size() == 2;
        });
        EXPECT_EQ(got, "k\r");
        ::close(fd);
        finish();
    });
    EXPECT_CORE_PASSED(r);
}
