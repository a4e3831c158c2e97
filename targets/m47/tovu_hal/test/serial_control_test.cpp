// The serial-control thread: ownership of the ports, and the log on the console port as the far
// end of USART6 (its model, and the simulator's console connection) receives it.

#include "board_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/console.h"
#include "dolv/sim/usart.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_serial.h"
#include "tovu_hal_serial_control.h"

#include "tovu/core/log.h"

#include <FreeRTOS.h>
#include <task.h>

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using dolv::sim::Usart;
using dolv::sim::UsartPort;
using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;
namespace sim = dolv::sim;

namespace {

// A running kernel (the body in a thread at priority 16) on the board with its system models and
// the ports' models; the log also goes to the test's output.
FirmwareOptions control_board(std::function<void()> attach = {}) {
    FirmwareOptions o = board_test::board(true);
    auto attach_system = o.before_boot;
    o.before_boot = [attach_system, attach] {
        attach_system();
        for (unsigned i = 0; i < sim::kUsartPorts; ++i) {
            sim::attach_usart(UsartPort(i));
        }
        if (attach) {
            attach();
        }
    };
    return o;
}

void start_board() {
    board_test::init_early();
    tovu_hal_clock_init();
}

Usart& console() {
    return *sim::usart(UsartPort::Usart6);
}

bool usart6_clocked() {
    return (RCC->APB1ENR1 & (1u << 25)) != 0;
}

// The bytes the console port has sent, once its transmitter is idle.
std::string console_lines() {
    EXPECT_TRUE(board_test::within_us(200'000, [] {
        return console().feed_pending() == 0 && (USART6->ISR & USART_ISR_TC) != 0;
    }));
    return console().take_transmitted();
}

// "<tick> <green>[I][<tag>] <reset><message>\r\n"
std::string info_line(const std::string& tag, const std::string& message) {
    return " \033[0;32m[I][" + tag + "] \033[0m" + message + "\r\n";
}

} // namespace

// Before the thread exists the logging configuration is ignored and log lines go nowhere.
TEST(SerialControl, BeforeInitialisationLoggingGoesNowhere) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            tovu_hal_serial_control_set_logging_config(TovuHalSerialIdUsart6, 230400);
            TOVU_LOG_I("Test", "nowhere");
            EXPECT_FALSE(usart6_clocked());
            EXPECT_EQ(console().transmitted(), "");
        },
        control_board());
    EXPECT_CORE_PASSED(r);
}

// Logging on USART6 at 230400 baud: lines logged before the attach are lost; afterwards every
// line arrives whole, each frame 10 bits of 1/230547 s after the one before it.
TEST(SerialControl, LogLinesReachTheConsolePortAtTheLineRate) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            tovu_hal_serial_control_init();
            TaskHandle_t task = xTaskGetHandle("SerialControlDriver");
            ASSERT_NE(task, nullptr);
            EXPECT_EQ(uxTaskPriorityGet(task), 18u);

            TOVU_LOG_I("TovuHalRtc", "Init OK"); // no log port yet
            tovu_hal_serial_control_set_logging_config(TovuHalSerialIdUsart6, 230400);
            EXPECT_EQ(USART6->BRR, 694u);
            TOVU_LOG_I("Glimmet", "Boot mode %d", 0);
            TOVU_LOG_I("Glimmet", "Startup complete");
            ASSERT_TRUE(
                board_test::within_us(100'000, [] { return (USART6->ISR & USART_ISR_TC) != 0; }));
            Usart& m = console();
            std::string text = m.transmitted();
            std::regex lines(
                "[0-9]+ \033\\[0;32m\\[I\\]\\[Glimmet\\] \033\\[0mBoot mode 0\r\n"
                "[0-9]+ \033\\[0;32m\\[I\\]\\[Glimmet\\] \033\\[0mStartup complete\r\n");
            EXPECT_TRUE(std::regex_match(text, lines)) << text;

            const double frame_ps = 10 * 694 * 1e12 / 160e6; // 43.375 us
            const auto& f = m.tx_frames();
            size_t checked = 0;
            for (size_t i = 1; i < f.size(); ++i) {
                if (f[i - 1].data == '\n') {
                    continue; // the next line starts when it is logged
                }
                EXPECT_NEAR(double(f[i].end_ps - f[i - 1].end_ps), frame_ps, 10.0) << i;
                ++checked;
            }
            EXPECT_EQ(checked, text.size() - 2);
        },
        control_board());
    EXPECT_CORE_PASSED(r);
}

// Acquiring the log port detaches the log (lines are dropped) and hands the port to the client;
// releasing it de-initialises it and the log comes back at the logging rate. A held port is not
// handed out twice.
TEST(SerialControl, AcquireAndReleaseMoveTheLog) {
    CoreResult r = run_firmware(
        [] {
            start_board();
            tovu_hal_serial_control_init();
            tovu_hal_serial_control_set_logging_config(TovuHalSerialIdUsart6, 230400);
            TOVU_LOG_I("Test", "attached");
            EXPECT_NE(console_lines().find(info_line("Test", "attached")), std::string::npos);

            TovuHalSerialHandle* h = tovu_hal_serial_control_acquire(TovuHalSerialIdUsart6);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->id, TovuHalSerialIdUsart6);
            EXPECT_TRUE(h->in_use);
            EXPECT_TRUE(tovu_hal_serial_control_is_dolv(TovuHalSerialIdUsart6));
            EXPECT_FALSE(usart6_clocked()) << "the log's port was de-initialised";
            EXPECT_EQ(tovu_hal_serial_control_acquire(TovuHalSerialIdUsart6), nullptr);
            TOVU_LOG_I("Test", "dropped");
            tovu_hal_serial_init(h, 115200);
            ASSERT_EQ(tovu_hal_serial_tx(h, (const uint8_t*)"client", 6, 100), 6u);
            EXPECT_EQ(console_lines(), "client");

            tovu_hal_serial_control_release(h);
            EXPECT_FALSE(h->in_use);
            EXPECT_EQ(USART6->BRR, 694u) << "re-initialised at the logging rate";
            TOVU_LOG_I("Test", "back");
            std::string back = console_lines();
            EXPECT_NE(back.find(info_line("Test", "back")), std::string::npos) << back;
            EXPECT_EQ(back.find("dropped"), std::string::npos);

            // Another port: one holder at a time.
            TovuHalSerialHandle* link = tovu_hal_serial_control_acquire(TovuHalSerialIdUsart1);
            ASSERT_NE(link, nullptr);
            EXPECT_EQ(tovu_hal_serial_control_acquire(TovuHalSerialIdUsart1), nullptr);
            EXPECT_FALSE(tovu_hal_serial_control_is_dolv(TovuHalSerialIdUsart2));
            tovu_hal_serial_init(link, 11250000);
            tovu_hal_serial_control_release(link);
            EXPECT_FALSE(RCC->APB2ENR & (1u << 14)) << "release de-initialises the port";
            EXPECT_EQ(tovu_hal_serial_control_acquire(TovuHalSerialIdUsart1), link);

            // Logging off.
            tovu_hal_serial_control_set_logging_config(TovuHalSerialIdMax, 230400);
            EXPECT_FALSE(usart6_clocked());
            TOVU_LOG_I("Test", "off");
            board_test::within_us(1000, [] { return false; });
            EXPECT_EQ(console().transmitted(), "");
        },
        control_board());
    EXPECT_CORE_PASSED(r);
}

// Misuse halts through the crash report.
TEST(SerialControl, ContractViolationsHalt) {
    static void (*const acts[])() = {
        [] { tovu_hal_serial_control_acquire(TovuHalSerialIdUsart1); }, // before init
        [] {
            tovu_hal_serial_control_init();
            tovu_hal_serial_control_init();
        },
        [] {
            tovu_hal_serial_control_init();
            tovu_hal_serial_control_release(nullptr);
        },
        [] {
            tovu_hal_serial_control_init();
            TovuHalSerialHandle* h = tovu_hal_serial_control_acquire(TovuHalSerialIdUsart2);
            tovu_hal_serial_control_release(h);
            tovu_hal_serial_control_release(h); // not held any more
        },
        [] {
            tovu_hal_serial_control_init();
            tovu_hal_serial_control_set_logging_config(TovuHalSerialIdUsart6, 9599);
        },
        [] {
            tovu_hal_serial_control_init();
            tovu_hal_serial_control_set_logging_config(TovuHalSerialIdUsart6, 4'000'001);
        },
        [] { tovu_hal_serial_control_set_logging_config(TovuHalSerialId(7), 230400); },
    };
    for (auto act : acts) {
        CoreResult r = run_firmware(
            [act] {
                start_board();
                act();
                ADD_FAILURE() << "no halt";
            },
            control_board());
        EXPECT_CRASH(r, "tovu_check failed");
    }
}

// The simulator's console on TCP: a client reads the log lines byte for byte as the port sent
// them, from the attach of the log on; what was logged before that never reaches it.
TEST(SerialControl, ConsoleOverTcpShowsTheLog) {
    static std::string port_file;
    port_file = board_test::fresh_state_dir() + "/console.port";
    CoreResult r = run_firmware(
        [] {
            start_board();
            tovu_hal_serial_control_init();
            TOVU_LOG_I("TovuHalClock", "Init OK");
            tovu_hal_serial_control_set_logging_config(TovuHalSerialIdUsart6, 230400);
            const std::string want = info_line("Glimmet", "Startup complete");
            TOVU_LOG_I("Glimmet", "Startup complete");
            ASSERT_TRUE(
                board_test::within_us(100'000, [] { return (USART6->ISR & USART_ISR_TC) != 0; }));

            unsigned port = 0;
            std::ifstream(port_file) >> port;
            ASSERT_NE(port, 0u);
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            std::string got;
            while (got.find("\r\n") == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                ASSERT_GT(poll(&p, 1, 2000), 0) << got;
                char buf[256];
                ssize_t n = read(fd, buf, sizeof buf);
                ASSERT_GT(n, 0);
                got.append(buf, size_t(n));
            }
            close(fd);
            EXPECT_EQ(got.find("Init OK"), std::string::npos);
            size_t digits = got.find(' ');
            ASSERT_NE(digits, std::string::npos);
            EXPECT_EQ(got.substr(digits), want);
        },
        control_board([] {
            sim::ConsoleOptions o;
            o.kind = sim::ConsoleOptions::Kind::Tcp;
            o.tcp_port_file = port_file;
            sim::attach_console(UsartPort::Usart6, o);
        }));
    EXPECT_CORE_PASSED(r);
}
