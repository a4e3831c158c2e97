// The shell on the emulated core in virtual time, driven through its pipe as a terminal would:
// the key parser's sequences, every key's echo, the history rules, running commands (in the
// shell's thread, in a thread of their own, without standard output), help, notifications, the
// ends of a session, the bound of the edited line, and the halts of misuse.

#include "firmware_test.h"

#include "cli_ansi.h"
#include "cli_shell.h"
#include "cli_shell_line.h"

#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

const std::string kPrompt = "\r\nt>: "; // the prompt "t": four columns, index i at column 5 + i

// Test code runs on the host's C library: it writes to the thread's standard output directly.
void print(const std::string& text) {
    tovu_thread_stdout_write(text.data(), text.size());
}

void motd(void*) {
    print("motd");
}

bool g_marked = false;

void command_nop(PipeSide*, TovuString*, void*) {}
void command_mark(PipeSide*, TovuString*, void*) {
    g_marked = true;
}
void command_say(PipeSide*, TovuString* args, void*) {
    print(std::string("[") + tovu_thread_get_name(tovu_thread_get_current_id()) + "] " +
          tovu_string_get_cstr(args));
}
void command_quiet(PipeSide*, TovuString*, void*) {
    print("LEAK");
}

// A shell on one side of a pipe, the test at the other.
struct Session {
    CliRegistry* registry = nullptr;
    CliShell* shell = nullptr;
    PipeSide* peer = nullptr;

    explicit Session(const char* prompt = "t") {
        static int loader;
        if (!tovu_record_exists("loader")) {
            tovu_record_create("loader", &loader);
        }
        registry = cli_registry_alloc();
        const auto in_shell =
            static_cast<CliCommandFlag>(CliCommandFlagUseShellThread | CliCommandFlagParallelSafe);
        cli_registry_add_command(registry, "nop", in_shell, command_nop, nullptr);
        cli_registry_add_command(registry, "mark", in_shell, command_mark, nullptr);
        cli_registry_add_command(registry, "inshell", in_shell, command_say, nullptr);
        cli_registry_add_command_ex(registry, "say", CliCommandFlagDefault, command_say, nullptr,
                                    2048);
        cli_registry_add_command(registry, "quiet", CliCommandFlagDontAttachStdio, command_quiet,
                                 nullptr);
        PipeSideBundle pipe = pipe_alloc(16384, 1);
        peer = pipe.alices_side;
        shell = cli_shell_alloc(motd, nullptr, pipe.bobs_side, registry, nullptr);
        cli_shell_set_prompt(shell, prompt);
        cli_shell_free_pipe_on_exit(shell);
        cli_shell_start(shell);
    }

    void send(const std::string& bytes) {
        ASSERT_EQ(pipe_send(peer, bytes.data(), bytes.size()), bytes.size());
    }

    // Everything that arrives until the shell has been silent for 50 ms.
    std::string output() {
        std::string out;
        char c;
        while (pipe_receive_timeout(peer, &c, 1, 50) == 1) {
            out.push_back(c);
        }
        return out;
    }

    std::string key(const std::string& bytes) {
        send(bytes);
        return output();
    }

    void end() {
        pipe_free(peer);
        cli_shell_join(shell);
        cli_shell_free(shell);
        cli_registry_free(registry);
    }
};

struct Step {
    std::string input;
    std::string output;
};

void run_steps(Session& s, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        EXPECT_EQ(s.key(step.input), step.output)
            << "input: " << testing::PrintToString(step.input);
    }
}

} // namespace

TEST(CliAnsiParser, Sequences) {
    CoreResult r = run_firmware([] {
        struct Case {
            const char* input;
            bool timeout_after; // the input falls silent after the bytes
            CliModKey modifiers;
            CliKey key; // Unrecognized: nothing done
        };
        static const Case kCases[] = {
            {"a", false, CliModKeyNo, CliKey('a')},
            {"\x1b[1;5D", false, CliModKeyCtrl, CliKeyLeft},
            {"\x1b[1;3C", false, CliModKeyAlt, CliKeyRight},
            {"\x1b[D", false, CliModKeyNo, CliKeyLeft},
            {"\x1b[A", false, CliModKeyNo, CliKeyUp},
            {"\x1b[H", false, CliModKeyNo, CliKeyHome},
            {"\x1b[F", false, CliModKeyNo, CliKeyEnd},
            {"\x1bx", false, CliModKeyAlt, CliKey('x')},
            {"\x1b", true, CliModKeyNo, CliKeyEsc},
            {"\x1b\x1b", false, CliModKeyNo, CliKeyEsc},
            {"\x1b[Z", false, CliModKeyNo, CliKeyUnrecognized},
            {"\x1b[12", false, CliModKeyNo, CliKeyUnrecognized},
            {"\x1b[", true, CliModKeyNo, CliKeyUnrecognized},
            {"\x1b[1;", true, CliModKeyNo, CliKeyUnrecognized},
        };
        CliAnsiParser* parser = cli_ansi_parser_alloc();
        for (const Case& c : kCases) {
            const std::string input = c.input;
            CliAnsiParserResult last{};
            for (size_t i = 0; i < input.size(); ++i) {
                last = cli_ansi_parser_feed(parser, input[i]);
                if (i + 1 < input.size()) {
                    EXPECT_FALSE(last.is_done) << testing::PrintToString(input) << " at " << i;
                }
            }
            if (c.timeout_after) {
                last = cli_ansi_parser_feed_timeout(parser);
            }
            const bool expect_done = c.key != CliKeyUnrecognized || !c.timeout_after;
            EXPECT_EQ(last.is_done, expect_done) << testing::PrintToString(input);
            if (last.is_done) {
                EXPECT_EQ(last.result.modifiers, c.modifiers) << testing::PrintToString(input);
                EXPECT_EQ(last.result.key, c.key) << testing::PrintToString(input);
            }
            // Back in the initial state: a plain byte is its own key
            CliAnsiParserResult next = cli_ansi_parser_feed(parser, 'q');
            EXPECT_TRUE(next.is_done && next.result.key == CliKey('q'))
                << "after " << testing::PrintToString(input);
        }
        cli_ansi_parser_free(parser);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(CliShellLine, EveryKeysEcho) {
    CoreResult r = run_firmware([] {
        Session s;
        EXPECT_EQ(s.output(), "motd" + kPrompt);
        run_steps(
            s,
            {
                {"abc", "abc"},
                {"\x1b[D", "\033[1D"},    // Left
                {"X", "\033[4hX\033[4l"}, // inserted inside: abXc
                {"\x1b[H", "\033[5G"},    // Home
                {"\x1b[D", ""},           // Left at the start
                {"\x08", "\a"},           // Backspace at index 0: the bell only
                {"\x1b[F", "\033[9G"},    // End
                {"\x1b[C", ""},           // Right at the end
                {"\x1b[D\x1b[D\x7f", "\033[1D\033[1D\033[1DXc\033[0K\033[2D"}, // DEL inside: aXc
                {"\x1b[F\x7f", "\033[8G\033[1D\033[0K"},                       // at the end: aX
                // Tab goes to the completions, not the line; Alt+x closes them and is no
                // character for the line
                {"\t", "\n\r\033[31mno completions\033[0m\033[0J\033[1A\033[7G"},
                {"\x1bx", "\033[7G\033[0J\033[7G"},
                {"\x1b", ""},  // Esc and silence: nothing for the line
                {"\x03", "^C" + kPrompt},
                {"ab  cd", "ab  cd"},
                {"\x1b[1;5D", "\033[9G"},                        // Ctrl+Left: to the start of cd
                {"\x1b[1;5D", "\033[7G"},                        // over the two spaces
                {"\x1b[1;5C", "\033[9G"},                        // Ctrl+Right over them again
                {"\x1b[F\x17", "\033[11G\033[9G\033[0K\033[9G"}, // Ctrl+W: cd goes
                {"\x17", "\033[7G\033[0K\033[7G"},               // then the spaces
                {"\x1b[H\x1b[1;5C", "\033[5G\033[7G"}, // Ctrl+Right from 0 to the end of ab
                {"\x1b[1;5C", "\033[7G"},              // at the end: stays
                {"\x0c", "\033[2J\033[3J\033[1;1Ht>: ab\033[7G"}, // Ctrl+L
                {"\x1b[D\x17", "\033[1D\033[5Gb\033[0K\033[5G"},  // Ctrl+W inside: a goes, b stays
            });
        s.end();
    });
    EXPECT_CORE_PASSED(r);
}

TEST(CliShellLine, HistoryRules) {
    CoreResult r = run_firmware([] {
        Session s;
        s.output();
        const std::string up = "\x1b[A", down = "\x1b[B";
        const std::string ran = "\r\n" + kPrompt; // a command that prints nothing, then the prompt
        run_steps(s, {
                         {"nop a\r", "nop a" + ran},
                         {"nop b\r", "nop b" + ran},
                         {"nop a\r", "nop a" + ran}, // the repeated line moves to the front
                         {up, "\033[1Gt>: nop a\033[0K"},
                         {up, "\033[1Gt>: nop b\033[0K"},
                         {up, ""}, // past the oldest: nothing
                         {down, "\033[1Gt>: nop a\033[0K"},
                         {down, "\033[1Gt>: \033[0K"},
                         {down, ""},                             // past entry 0: nothing
                         {up + "x", "\033[1Gt>: nop a\033[0Kx"}, // edits a copy in entry 0
                         {up + up, "\033[1Gt>: nop a\033[0K\033[1Gt>: nop b\033[0K"},
                         {"\x03   \r", "^C" + kPrompt + "   " + kPrompt}, // blanks: not stored
                         {up, "\033[1Gt>: nop a\033[0K"}, // the old entry is unchanged
                         {"\x03", "^C" + kPrompt},
                     });
        // Ten different lines: only the nine newest are reachable
        for (int i = 0; i < 10; ++i) {
            s.key("nop " + std::to_string(i) + "\r");
        }
        std::string seen;
        for (int i = 0; i < 10; ++i) {
            seen += s.key(up);
        }
        std::string expected;
        for (int i = 9; i >= 1; --i) {
            expected += "\033[1Gt>: nop " + std::to_string(i) + "\033[0K";
        }
        EXPECT_EQ(seen, expected);
        s.end();
    });
    EXPECT_CORE_PASSED(r);
}

TEST(CliShellLine, LongLineIsBounded) {
    CoreResult r = run_firmware([] {
        Session s;
        s.output();
        const std::string line(CLI_SHELL_LINE_MAX_LENGTH, 'a');
        EXPECT_EQ(s.key(line + "bbb"), line + "\a\a\a");
        EXPECT_EQ(s.key("\x1b[H\x7f"), "\033[5G\a"); // inserting at the start is refused too
        EXPECT_EQ(s.key("\x1b[Dc"), "\a");
        EXPECT_EQ(s.key("\x03nop\r"), "^C" + kPrompt + "nop\r\n" + kPrompt);
        s.end();
    });
    EXPECT_CORE_PASSED(r);
}

TEST(CliShell, RunsCommands) {
    CoreResult r = run_firmware([] {
        Session s;
        s.output();
        EXPECT_EQ(s.key("foo\r"),
                  "foo\r\n\033[31mcould not find command `foo`, try `help`\033[0m" + kPrompt);
        EXPECT_EQ(s.key("say hi  there\r"), "say hi  there\r\n[say] hi  there" + kPrompt);
        EXPECT_EQ(s.key("inshell x\r"), "inshell x\r\n[CliShell] x" + kPrompt);
        EXPECT_EQ(s.key("quiet\r"), "quiet\r\n" + kPrompt);
        EXPECT_EQ(s.key("say\r"), "say\r\n[say] " + kPrompt);

        // Help: the main registry's names, then the built-in ones, in dictionary order, by threes
        std::vector<std::string> names;
        CliRegistry* builtin = cli_registry_alloc(); // the same names added in the same order
        for (const char* name : {"help", "?", "exit"}) {
            cli_registry_add_command(builtin, name, CliCommandFlagDefault, command_nop, nullptr);
        }
        for (CliRegistry* registry : {s.registry, builtin}) {
            cli_registry_lock(registry);
            CliCommandDictIt it;
            for (cli_command_dict_it(&it, cli_registry_get_commands(registry));
                 !cli_command_dict_end_p(&it); cli_command_dict_next(&it)) {
                names.push_back(tovu_string_get_cstr(cli_command_dict_it_name(&it)));
            }
            cli_registry_unlock(registry);
        }
        cli_registry_free(builtin);
        ASSERT_EQ(names.size(), 8u);
        std::string listing = "Available commands:\r\n\033[32m";
        for (size_t i = 0; i < names.size(); ++i) {
            char cell[40];
            snprintf(cell, sizeof cell, "%-30s", names[i].c_str());
            listing += cell;
            if (i % 3 == 2) {
                listing += "\r\n";
            }
        }
        listing += "\033[0m\r\nFind out more: https://dolv.example/docs/cli";
        EXPECT_EQ(s.key("help\r"), "help\r\n" + listing + kPrompt);
        EXPECT_EQ(s.key("?\r"), "?\r\n" + listing + kPrompt);

        // "exit" ends the session without a prompt
        EXPECT_EQ(s.key("exit\r"), "exit\r\n");
        cli_shell_join(s.shell);
        EXPECT_EQ(pipe_state(s.peer), PipeStateBroken);
        s.end();
    });
    EXPECT_CORE_PASSED(r);
}

TEST(CliShell, NotificationAboveTheLine) {
    CoreResult r = run_firmware([] {
        for (const char* prompt : {"t", static_cast<const char*>(nullptr)}) {
            Session s(prompt);
            const std::string shown = prompt ? "t>: " : ">: ";
            const std::string tag = prompt ? "[t]" : "[notification]";
            EXPECT_EQ(s.output(), "motd\r\n" + shown);
            EXPECT_EQ(s.key("abc\x1b[D"), "abc\033[1D");
            cli_shell_notification_print(s.shell, "one\r\ntwo");
            const std::string column = prompt ? "7" : "6";
            EXPECT_EQ(s.output(), "\033[1G\033[96m" + tag +
                                      "\033[0m one\033[0m\033[0K\r\n\033[96m" + tag +
                                      "\033[0m two\033[0m\033[0K\r\n\033[1G" + shown +
                                      "abc\033[0K\033[" + column + "G");
            s.end();
        }
    });
    EXPECT_CORE_PASSED(r);
}

// Posted from a command that runs in the shell's thread (as a service's callback may be while
// the shell waits for that service): nothing waits, and they show once the command is done,
// the oldest dropped beyond the few kept.
TEST(CliShell, PostedNotificationsShowBetweenCommands) {
    CoreResult r = run_firmware([] {
        static CliShell* shell;
        Session s;
        shell = s.shell;
        cli_registry_add_command(
            s.registry, "post", CliCommandFlagUseShellThread,
            [](PipeSide*, TovuString* args, void*) {
                const int count = atoi(tovu_string_get_cstr(args));
                for (int i = 1; i <= count; ++i) {
                    cli_shell_notification_post(shell, std::to_string(i).c_str());
                }
                print("posted");
            },
            nullptr);
        s.output();
        const auto line = [](const std::string& text) {
            return "\033[1G\033[96m[t]\033[0m " + text + "\033[0m\033[0K\r\n\033[1Gt>: \033[0K\033[5G";
        };
        // The command's output and prompt first, then each above the (empty) line
        EXPECT_EQ(s.key("post 2\r"), "post 2\r\nposted" + kPrompt + line("1") + line("2"));
        static_assert(CLI_SHELL_NOTIFICATION_KEEP == 4U, "the cases below keep four");
        EXPECT_EQ(s.key("post 7\r"), "post 7\r\nposted" + kPrompt +
                                          line("(3 older notifications dropped)") + line("4") +
                                          line("5") + line("6") + line("7"));
        // From another thread while the line is being edited
        EXPECT_EQ(s.key("ab"), "ab");
        cli_shell_notification_post(s.shell, "x");
        EXPECT_EQ(s.output(), "\033[1G\033[96m[t]\033[0m x\033[0m\033[0K\r\n\033[1Gt>: ab\033[0K\033[7G");
        s.end();
    });
    EXPECT_CORE_PASSED(r);
}

TEST(CliShell, SessionEnds) {
    CoreResult r = run_firmware([] {
        {
            // Ctrl+D: "^D", no prompt, and the shell frees its side
            Session s;
            s.output();
            EXPECT_EQ(s.key("ab\x04"), "ab^D");
            cli_shell_join(s.shell);
            EXPECT_EQ(pipe_state(s.peer), PipeStateBroken);
            s.end();
        }
        {
            // The peer goes with a line still waiting: it runs first
            Session s;
            s.output();
            g_marked = false;
            s.send("mark\r");
            pipe_free(s.peer);
            cli_shell_join(s.shell);
            EXPECT_TRUE(g_marked);
            cli_shell_free(s.shell);
            cli_registry_free(s.registry);
        }
    });
    EXPECT_CORE_PASSED(r);
}

TEST(CliShell, ContractViolationsHalt) {
    static const dolv::test::HaltCase kCases[] = {
        {"no motd",
         [] {
             PipeSideBundle pipe = pipe_alloc(64, 1);
             cli_shell_alloc(nullptr, nullptr, pipe.bobs_side, cli_registry_alloc(), nullptr);
         },
         "tovu_check failed"},
        {"no pipe", [] { cli_shell_alloc(motd, nullptr, nullptr, cli_registry_alloc(), nullptr); },
         "tovu_check failed"},
        {"prompt while running",
         [] {
             Session s;
             cli_shell_set_prompt(s.shell, "x");
         },
         "tovu_check failed"},
        {"notification from the shell's own thread",
         [] {
             static CliShell* shell;
             Session s;
             shell = s.shell;
             cli_registry_add_command(
                 s.registry, "self", CliCommandFlagUseShellThread,
                 [](PipeSide*, TovuString*, void*) { cli_shell_notification_print(shell, "x"); },
                 nullptr);
             s.send("self\r");
             s.output();
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(kCases);
}
