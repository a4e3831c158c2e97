// Completions on the emulated core in virtual time, through a shell's pipe as a terminal would
// see them: what Tab offers and how, the highlight's moves with their wrap-arounds, and taking
// or closing the grid.

#include "firmware_test.h"

#include "cli_shell.h"
#include "cli_shell_completions.h"

#include "tovu/core/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

void motd(void*) {}
void command_nop(PipeSide*, TovuString*, void*) {}

// A shell with the prompt "t" (four columns: index i is at column 5 + i) over a registry of the
// given names.
struct Session {
    CliRegistry* registry = nullptr;
    CliShell* shell = nullptr;
    PipeSide* peer = nullptr;

    explicit Session(const std::vector<std::string>& names) {
        static int loader;
        if (!tovu_record_exists("loader")) {
            tovu_record_create("loader", &loader);
        }
        registry = cli_registry_alloc();
        for (const std::string& name : names) {
            cli_registry_add_command(registry, name.c_str(), CliCommandFlagUseShellThread,
                                     command_nop, nullptr);
        }
        PipeSideBundle pipe = pipe_alloc(16384, 1);
        peer = pipe.alices_side;
        shell = cli_shell_alloc(motd, nullptr, pipe.bobs_side, registry, nullptr);
        cli_shell_set_prompt(shell, "t");
        cli_shell_free_pipe_on_exit(shell);
        cli_shell_start(shell);
        output();
    }

    std::string output() {
        std::string out;
        char c;
        while (pipe_receive_timeout(peer, &c, 1, 50) == 1) {
            out.push_back(c);
        }
        return out;
    }

    std::string key(const std::string& bytes) {
        EXPECT_EQ(pipe_send(peer, bytes.data(), bytes.size()), bytes.size());
        return output();
    }

    // The registry's names that start with the prefix, in its own order.
    std::vector<std::string> names(const std::string& prefix) {
        std::vector<std::string> found;
        cli_registry_lock(registry);
        CliCommandDictIt it;
        for (cli_command_dict_it(&it, cli_registry_get_commands(registry));
             !cli_command_dict_end_p(&it); cli_command_dict_next(&it)) {
            std::string name = tovu_string_get_cstr(cli_command_dict_it_name(&it));
            if (name.rfind(prefix, 0) == 0) {
                found.push_back(name);
            }
        }
        cli_registry_unlock(registry);
        return found;
    }

    void end() {
        pipe_free(peer);
        cli_shell_join(shell);
        cli_shell_free(shell);
        cli_registry_free(registry);
    }
};

std::string cell(const std::string& name) {
    return name + std::string(30 - name.size(), ' ');
}

// The grid as Open draws it for a cursor at `column`.
std::string grid(const std::vector<std::string>& variants, size_t selected, size_t column) {
    std::string out = "\n\r";
    for (size_t i = 0; i < variants.size(); ++i) {
        out += i == selected ? "\033[7m" + cell(variants[i]) + "\033[0m" : cell(variants[i]);
        if (i % 3 == 2) {
            out += "\r\n";
        }
    }
    if (variants.empty()) {
        out += "\033[31mno completions\033[0m";
    }
    return out + "\033[0J\033[" + std::to_string(variants.size() / 3 + 1) + "A\033[" +
           std::to_string(column) + "G";
}

// The redraw of a highlight moving from `from` to `to`, the line ending at `end_column`.
std::string move(const std::vector<std::string>& v, size_t from, size_t to, size_t end_column) {
    auto down_to = [](size_t index) {
        const size_t row = index / 3;
        return (row ? "\033[" + std::to_string(row) + "B" : std::string()) + "\033[" +
               std::to_string(30 * (index % 3) + 1) + "G";
    };
    std::string out = "\n\r" + down_to(from) + cell(v[from]);
    if (from / 3) {
        out += "\033[" + std::to_string(from / 3) + "A";
    }
    out += "\033[1G" + down_to(to) + "\033[7m" + cell(v[to]) + "\033[0m";
    return out + "\033[" + std::to_string(to / 3 + 1) + "A\033[" + std::to_string(end_column) +
           "G";
}

const std::string kClosed = "\033[0J";

std::string close(size_t end_column, size_t cursor_column) {
    return "\033[" + std::to_string(end_column) + "G" + kClosed + "\033[" +
           std::to_string(cursor_column) + "G";
}

const char* const kTab = "\t";
const std::string kUp = "\x1b[A", kDown = "\x1b[B", kLeft = "\x1b[D", kRight = "\x1b[C";

} // namespace

TEST(CliShellCompletions, WhatTabOffers) {
    CoreResult r = run_firmware([] {
        Session s({"power", "storage", "status_lights", "echo"});
        // One name: taken at once, no grid
        EXPECT_EQ(s.key("po"), "po");
        EXPECT_EQ(s.key(kTab), "\033[5Gpower\033[0K");
        EXPECT_EQ(s.key("\x03"), "^C\r\nt>: ");

        // Two: both, the first highlighted; Enter takes it and closes
        const std::vector<std::string> st = s.names("st");
        ASSERT_EQ(st.size(), 2u);
        EXPECT_EQ(s.key("st"), "st");
        EXPECT_EQ(s.key(kTab), grid(st, 0, 7));
        const size_t end = 5 + st[0].size();
        EXPECT_EQ(s.key("\r"), "\033[5G" + st[0] + "\033[0K" + close(end, end));
        EXPECT_EQ(s.key("\x03"), "^C\r\nt>: ");

        // No name starts with the word; arguments are not completed
        s.key("zz");
        EXPECT_EQ(s.key(kTab), grid({}, 0, 7));
        EXPECT_EQ(s.key("\x1b\x1b"), close(7, 7)); // Esc closes
        s.key("\x03");
        s.key("storage li");
        EXPECT_EQ(s.key(kTab), grid({}, 0, 15));
        s.key("\x03");

        // Leading spaces are skipped, and the completed name replaces only the word
        EXPECT_EQ(s.key("  st"), "  st");
        EXPECT_EQ(s.key(kTab), grid(st, 0, 9));
        EXPECT_EQ(s.key(kRight + "\r"), move(st, 0, 1, 9) + "\033[5G  " + st[1] + "\033[0K" +
                                            close(7 + st[1].size(), 7 + st[1].size()));
        s.end();
    });
    EXPECT_CORE_PASSED(r);
}

TEST(CliShellCompletions, HighlightMovesAndWraps) {
    CoreResult r = run_firmware([] {
        Session s({"aa1", "aa2", "aa3", "aa4", "bb"});
        const std::vector<std::string> v = s.names("aa");
        ASSERT_EQ(v.size(), 4u); // rows: 0 1 2 / 3
        s.key("aa");
        EXPECT_EQ(s.key(kTab), grid(v, 0, 7));
        struct Step {
            std::string keys;
            size_t from, to;
        };
        const Step steps[] = {
            {kLeft, 0, 3},  // from the first to the last
            {kRight, 3, 0}, // and back round
            {kUp, 0, 2},    // above the top of column 0: the bottom of the last column
            {kDown, 2, 0},  // below the bottom of the last column: the top of the first
            {kDown, 0, 3},  // column 0 has two rows
            {kDown, 3, 1},  // below its bottom: the top of column 1
            {kUp, 1, 3},    // above the top of column 1: the bottom of column 0
            {kUp, 3, 0},
            {kTab, 0, 1}, // Tab while shown moves right
        };
        for (const Step& step : steps) {
            EXPECT_EQ(s.key(step.keys), move(v, step.from, step.to, 7))
                << "from " << step.from << " with " << testing::PrintToString(step.keys);
        }
        // Another key closes the grid and goes on to the line
        EXPECT_EQ(s.key("x"), close(7, 7) + "x");
        s.end();
    });
    EXPECT_CORE_PASSED(r);
}

TEST(CliShellCompletions, MisuseHalts) {
    static const dolv::test::HaltCase kCases[] = {
        {"close while hidden",
         [] {
             static CliRegistry* registries[2] = {cli_registry_alloc(), cli_registry_alloc()};
             PipeSideBundle pipe = pipe_alloc(64, 1);
             CliShell* shell = cli_shell_alloc(motd, nullptr, pipe.bobs_side, registries[0],
                                               nullptr);
             CliShellLine* line = cli_shell_line_alloc(shell);
             CliShellCompletions* c = cli_shell_completions_alloc(registries, shell, line);
             cli_shell_completions_render(c, CliShellCompletionsActionClose);
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(kCases);
}
