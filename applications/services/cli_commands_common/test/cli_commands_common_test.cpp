// The general commands run by a shell on the emulated core in virtual time, read from the far
// side of the shell's pipe: uptime (also past a wrap of the 32-bit tick), top's single table
// and its prompt end on Ctrl+C, and log with its levels, overlapping runs, and a client that
// stops reading while other threads keep logging.

#include "firmware_test.h"

#include "cli_commands_common.h"
#include "cli_shell.h"

#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <FreeRTOS.h>
#include <task.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

const std::string kPrompt = "\r\n>: ";

void motd(void*) {}

// A shell with the general commands on one side of a pipe of `capacity` bytes each way.
struct Session {
    CliRegistry* registry = nullptr;
    CliShell* shell = nullptr;
    PipeSide* peer = nullptr;

    explicit Session(size_t capacity = 16384) {
        static int loader;
        if (!tovu_record_exists("loader")) {
            tovu_record_create("loader", &loader);
        }
        registry = cli_registry_alloc();
        const struct {
            const char* name;
            CliCommandExecuteCallback callback;
        } commands[] = {
            {"uptime", cli_command_uptime}, {"free", cli_command_free},
            {"echo", cli_command_echo},     {"top", cli_command_top},
            {"log", cli_command_log},       {"free_blocks", cli_command_free_blocks},
        };
        for (const auto& c : commands) {
            cli_registry_add_command_ex(registry, c.name, CliCommandFlagDefault, c.callback,
                                        nullptr, 2048);
        }
        PipeSideBundle pipe = pipe_alloc(capacity, 1);
        peer = pipe.alices_side;
        shell = cli_shell_alloc(motd, nullptr, pipe.bobs_side, registry, nullptr);
        cli_shell_free_pipe_on_exit(shell);
        cli_shell_start(shell);
        EXPECT_EQ(read_until(kPrompt), kPrompt);
    }

    void send(const std::string& bytes) {
        EXPECT_EQ(pipe_send(peer, bytes.data(), bytes.size()), bytes.size());
    }

    // Everything up to and including `end` (bounded: 60 s of virtual time).
    std::string read_until(const std::string& end) {
        std::string out;
        const uint32_t start = tovu_get_tick();
        char c;
        while (out.size() < end.size() || out.compare(out.size() - end.size(), end.size(), end)) {
            if (pipe_receive_timeout(peer, &c, 1, 100) == 1) {
                out.push_back(c);
            } else if (tovu_get_tick() - start > 60000) {
                ADD_FAILURE() << "no " << testing::PrintToString(end) << " in "
                              << testing::PrintToString(out);
                break;
            }
        }
        return out;
    }

    // Runs a command line; its output without the echo and the next prompt.
    std::string run(const std::string& line) {
        send(line + "\r");
        std::string out = read_until(kPrompt);
        out = out.substr(0, out.size() - kPrompt.size());
        EXPECT_EQ(out.rfind(line + "\r\n", 0), 0u) << out;
        return out.substr(std::min(out.size(), line.size() + 2));
    }

    void end() {
        pipe_free(peer);
        cli_shell_join(shell);
        cli_shell_free(shell);
        cli_registry_free(registry);
    }
};

// Sets the kernel's tick ahead to `ms` milliseconds after its start, as a tick-less idle
// would after a long sleep (nothing else may be due before).
void set_tick(uint64_t ms) {
    for (uint64_t now = tovu_get_tick64(); now < ms; now = tovu_get_tick64()) {
        const uint64_t left = ms - now;
        vTaskSuspendAll();
        vTaskStepTick(static_cast<TickType_t>(left < (1u << 30) ? left : (1u << 30)));
        xTaskResumeAll();
    }
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace

TEST(CliCommandsCommon, UptimeAndItsTickWrap) {
    // The tick is set before the shell starts: then no thread waits for a time
    CoreResult r = run_firmware([] {
        const uint64_t day_and_more = ((26 * 60 + 3) * 60 + 4) * 1000ull + 500;
        set_tick(day_and_more);
        {
            Session s;
            EXPECT_EQ(s.run("uptime"), "Uptime: 01d 02h 03m 04s");
            s.end();
        }
        // Past the 32-bit tick's wrap (49d 17h 02m 47.296s), which is counted
        set_tick((1ull << 32) + day_and_more);
        ASSERT_LT(tovu_get_tick(), 100000000u) << "the tick did not wrap";
        Session s;
        EXPECT_EQ(s.run("uptime"), "Uptime: 50d 19h 05m 51s");
        EXPECT_NE(s.run("top 0").find("Uptime: 1219h5m51s\033[0K\r\n"), std::string::npos);
        s.end();
    });
    EXPECT_CORE_PASSED(r);
}

TEST(CliCommandsCommon, PrintingCommands) {
    CoreResult r = run_firmware([] {
        Session s;
        EXPECT_EQ(s.run("echo two  words"), "two  words");
        const std::string free = s.run("free");
        size_t at = 0;
        for (const char* label : {"Free heap size: ", "Total heap size: ", "Minimum heap size: ",
                                  "Maximum heap block: ", "Pool free: ", "Maximum pool block: "}) {
            at = free.find(label, at);
            ASSERT_NE(at, std::string::npos) << label << " in " << free;
            EXPECT_TRUE(isdigit(static_cast<unsigned char>(free[at + strlen(label)]))) << free;
        }
        EXPECT_FALSE(s.run("free_blocks").empty());
        s.end();
    });
    EXPECT_CORE_PASSED(r);
}

TEST(CliCommandsCommon, TopOnceAndUntilCtrlC) {
    CoreResult r = run_firmware([] {
        Session s;
        // 0: one table, no cursor move, and the command returns
        const std::string once = s.run("top 0");
        EXPECT_EQ(once.find("\033[1;1H"), std::string::npos);
        EXPECT_EQ(once.rfind("Threads: ", 0), 0u) << once;
        EXPECT_NE(once.find("AppID             Name                 State       Prio  Stack start"),
                  std::string::npos)
            << once;
        EXPECT_NE(once.find(" top "), std::string::npos) << "the command's own thread: " << once;
        EXPECT_EQ(count(once, "Threads: "), 1);
        EXPECT_EQ(once.substr(once.size() - 4), "\033[0J");

        // A long interval still ends at Ctrl+C within one check's slice
        s.send("top 2000000000\r");
        EXPECT_EQ(s.read_until("\033[0J").rfind("top 2000000000\r\n\033[1;1HThreads: ", 0), 0u);
        tovu_delay_ms(5000);
        const uint32_t pressed = tovu_get_tick();
        s.send("\x03");
        EXPECT_EQ(s.read_until(kPrompt), kPrompt); // no second table came
        EXPECT_LE(tovu_get_tick() - pressed, CLI_COMMAND_POLL_MS + 5);
        s.end();
    });
    EXPECT_CORE_PASSED(r);
}

TEST(CliCommandsCommon, LogLevels) {
    CoreResult r = run_firmware([] {
        Session s;
        const std::string list = s.run("log ?");
        EXPECT_EQ(count(list, "\r\n"), 7);
        EXPECT_EQ(list.rfind("<log> — start logging using the current level", 0), 0u) << list;
        EXPECT_NE(list.find("<log trace> — system traces including <log debug> (may impact "
                            "system performance)\r\n"),
                  std::string::npos);

        struct Case {
            const char* line;
            const char* shown;
            bool debug_passes;
        };
        for (const Case& c : {Case{"log debug", "debug", true}, Case{"log", "info", false}}) {
            tovu_log_set_level(TovuLogLevelInfo);
            s.send(std::string(c.line) + "\r");
            EXPECT_EQ(s.read_until("Press CTRL+C to stop...\r\n"),
                      std::string(c.line) + "\r\nCurrent log level: " + c.shown +
                          "\r\nUse <log ?> to list available log levels\r\nPress CTRL+C to "
                          "stop...\r\n");
            TOVU_LOG_D("LogTest", "a debug line");
            TOVU_LOG_I("LogTest", "an info line");
            const std::string logged = s.read_until("an info line\r\n");
            EXPECT_EQ(logged.find("a debug line") != std::string::npos, c.debug_passes) << logged;
            s.send("\x03");
            s.read_until(kPrompt);
            EXPECT_EQ(tovu_log_get_level(), TovuLogLevelInfo) << c.line;
        }
        s.end();
    });
    EXPECT_CORE_PASSED(r);
}

TEST(CliCommandsCommon, OverlappingLogRunsLeaveTheLevel) {
    CoreResult r = run_firmware([] {
        tovu_log_set_level(TovuLogLevelInfo);
        for (bool first_ends_first : {true, false}) {
            Session a, b;
            for (Session* s : {&a, &b}) {
                s->send("log debug\r");
                s->read_until("Press CTRL+C to stop...\r\n");
            }
            Session& first = first_ends_first ? a : b;
            Session& second = first_ends_first ? b : a;
            first.send("\x03");
            first.read_until(kPrompt);
            second.send("\x03");
            second.read_until(kPrompt);
            EXPECT_EQ(tovu_log_get_level(), TovuLogLevelInfo) << first_ends_first;
            a.end();
            b.end();
        }
    });
    EXPECT_CORE_PASSED(r);
}

// A client that stops reading: the threads that log go on, what did not fit is reported once
// the client reads again, and the line that follows arrives whole.
TEST(CliCommandsCommon, LogToAClientThatStopsReading) {
    CoreResult r = run_firmware([] {
        Session s(512);
        s.send("log\r");
        s.read_until("Press CTRL+C to stop...\r\n");

        static volatile bool logged_all;
        logged_all = false;
        TovuThread* logger = tovu_thread_alloc_ex(
            "Logger", 2048,
            [](void*) -> int32_t {
                for (int i = 0; i < 2000; ++i) {
                    TOVU_LOG_I("Logger", "line %d of a client that stopped reading", i);
                }
                logged_all = true;
                return 0;
            },
            nullptr);
        tovu_thread_start(logger);
        tovu_thread_join(logger); // would never return if the log waited for the client
        tovu_thread_free(logger);
        EXPECT_TRUE(logged_all);

        // What fitted, in whole lines: the pipe holds a few
        std::string kept;
        char c;
        while (pipe_receive_timeout(s.peer, &c, 1, 50) == 1) {
            kept.push_back(c);
        }
        EXPECT_NE(kept.find("line 0 of a client"), std::string::npos) << kept;
        EXPECT_EQ(kept.find("line 1999 of"), std::string::npos);
        EXPECT_EQ(kept.substr(kept.size() - 2), "\r\n") << kept;

        TOVU_LOG_I("Logger", "after the pause");
        const std::string after = s.read_until("after the pause\r\n");
        EXPECT_NE(after.find(" bytes of log output dropped\r\n"), std::string::npos) << after;
        EXPECT_EQ(count(after, "\r\n"), 2) << after;
        s.send("\x03");
        s.read_until(kPrompt);
        s.end();
    });
    EXPECT_CORE_PASSED(r);
}
