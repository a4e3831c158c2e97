// The command registry and the argument helpers on the emulated core: replacing and deleting
// commands, walking the dictionary while it grows, the argument readers' cases, the usage line,
// the Ctrl+C check, and the halts of misuse.

#include "firmware_test.h"

#include "cli.h"

#include "tovu/core/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// Two callbacks that do nothing but have different addresses, so a replaced command can be
// recognised by its pointer.
void command_a(PipeSide*, TovuString*, void*) {}
void command_b(PipeSide*, TovuString*, void*) {}

// Callers that only ask whether the name exists leave out null, and the record then goes into a
// local that is thrown away.
bool has(CliRegistry* registry, const char* name, CliRegistryCommand* out = nullptr) {
    CliRegistryCommand c;
    TovuString* key = tovu_string_alloc_set_str(name);
    bool found = cli_registry_get_command(registry, key, out ? out : &c);
    tovu_string_free(key);
    return found;
}

// The lock is held for the whole iteration. The set makes comparisons independent of the
// dictionary's order.
std::set<std::string> walk(CliRegistry* registry) {
    std::set<std::string> names;
    cli_registry_lock(registry);
    CliCommandDictIt it;
    for (cli_command_dict_it(&it, cli_registry_get_commands(registry)); !cli_command_dict_end_p(&it);
         cli_command_dict_next(&it)) {
        names.insert(tovu_string_get_cstr(cli_command_dict_it_name(&it)));
    }
    cli_registry_unlock(registry);
    return names;
}

// One reader case: the input, the expected result and what must remain in the arguments. In the
// failing cases the remainder equals the input, so a failed read must consume nothing.
struct Read {
    std::string args;
    bool ok;
    std::string word; // or the number
    std::string left;
};

} // namespace

TEST(CliRegistry, CommandsAndTheirWalk) {
    CoreResult r = run_firmware([] {
        CliRegistry* registry = cli_registry_alloc();
        int context = 7;
        cli_registry_add_command(registry, "top", CliCommandFlagDefault, command_a, nullptr);
        // Adds the same name again with a different callback, context, flags and stack size. The
        // checks below show that the whole record was replaced and that the walk still meets one
        // name.
        cli_registry_add_command_ex(registry, "top", CliCommandFlagParallelSafe, command_b,
                                    &context, 2048);
        CliRegistryCommand c;
        ASSERT_TRUE(has(registry, "top", &c));
        EXPECT_EQ(c.execute_callback, command_b);
        EXPECT_EQ(c.context, &context);
        EXPECT_EQ(c.flags, CliCommandFlagParallelSafe);
        EXPECT_EQ(c.stack_depth, 2048u);
        EXPECT_EQ(walk(registry), (std::set<std::string>{"top"}));
        cli_registry_add_command(registry, "free", CliCommandFlagDefault, command_a, nullptr);
        ASSERT_TRUE(has(registry, "free", &c));
        EXPECT_EQ(c.stack_depth, CLI_COMMAND_DEFAULT_STACK_SIZE);

        // Deleting trims the name and turns inner spaces into "_"
        cli_registry_add_command(registry, "a_b", CliCommandFlagDefault, command_a, nullptr);
        cli_registry_delete_command(registry, " \t a b \r\n");
        EXPECT_FALSE(has(registry, "a_b"));
        // Deleting a name that was never added must pass quietly rather than halt.
        cli_registry_delete_command(registry, "missing");
        EXPECT_FALSE(has(registry, "top2"));

        // Many commands: every one found and walked once while the table grows
        std::set<std::string> expected = {"top", "free"};
        for (int i = 0; i < 300; ++i) {
            std::string name = "cmd" + std::to_string(i);
            cli_registry_add_command(registry, name.c_str(), CliCommandFlagDefault, command_a,
                                     nullptr);
            expected.insert(name);
        }
        EXPECT_EQ(walk(registry), expected);
        // Compares the dictionary's own count, 300 numbered names plus "top" and "free", which the
        // set from the walk could not show if a name were repeated.
        EXPECT_EQ(cli_command_dict_size(cli_registry_get_commands(registry)), expected.size());
        // Deletes the even numbers, which leaves 150 odd ones and the two first names, and checks
        // that removals do not disturb the remaining entries.
        for (int i = 0; i < 300; i += 2) {
            cli_registry_delete_command(registry, ("cmd" + std::to_string(i)).c_str());
            expected.erase("cmd" + std::to_string(i));
        }
        EXPECT_EQ(walk(registry), expected);

        // The lock is recursive: a walker may look commands up
        cli_registry_lock(registry);
        // An odd number, so it survived the deletions above.
        EXPECT_TRUE(has(registry, "cmd1"));
        cli_registry_unlock(registry);
        cli_registry_free(registry);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(CliRegistry, ArgumentReaders) {
    static const Read kStrings[] = {
        {"first second third", true, "first", "second third"},
        {"one", true, "one", ""},
        {"one  \t\r\n", true, "one", ""},
        {"", false, "", ""},
    };
    // The reader takes a whole word even when only its start is a number: "12abc" gives 12 and
    // leaves nothing. "0x10" is expected to give ten, with the prefix skipped and the digits read
    // as decimal. 99999999999 does not fit 32 bits and is refused.
    static const Read kInts[] = {
        {"12 x", true, "12", "x"},
        {"x 12", false, "", "x 12"},
        {"12abc", true, "12", ""},
        {"0x10 y", true, "10", "y"},
        {"-5", true, "-5", ""},
        {"99999999999 z", false, "", "99999999999 z"},
        {"", false, "", ""},
    };
    // An opening quote without a closing one fails, but a quote that is the entire input is read
    // as a plain word. An empty pair of quotes succeeds with an empty word.
    static const Read kQuoted[] = {
        {"\"a b\" c", true, "a b", "c"},
        {"\"a b c", false, "", "\"a b c"},
        {"\"", true, "\"", ""},
        {"\"\"  rest", true, "", "rest"},
        {"plain word", true, "plain", "word"},
    };
    CoreResult r = run_firmware([] {
        TovuString* args = tovu_string_alloc();
        TovuString* word = tovu_string_alloc();
        for (const Read& c : kStrings) {
            tovu_string_set_str(args, c.args.c_str());
            // Cleared for each case, so that a failed read is compared with an empty word and not
            // with the previous result.
            tovu_string_reset(word);
            EXPECT_EQ(args_read_string_and_trim(args, word), c.ok) << c.args;
            EXPECT_EQ(tovu_string_get_cstr(word), c.word) << c.args;
            EXPECT_EQ(tovu_string_get_cstr(args), c.left) << c.args;
        }
        for (const Read& c : kInts) {
            tovu_string_set_str(args, c.args.c_str());
            // A marker value: a failed read must leave it as it is.
            int32_t value = 1234;
            EXPECT_EQ(args_read_int_and_trim(args, &value), c.ok) << c.args;
            // The conversion runs only for successful cases, since std::stoi throws on the empty
            // text of the failing ones.
            EXPECT_EQ(value, c.ok ? std::stoi(c.word) : 1234) << c.args;
            EXPECT_EQ(tovu_string_get_cstr(args), c.left) << c.args;
        }
        for (const Read& c : kQuoted) {
            tovu_string_set_str(args, c.args.c_str());
            tovu_string_reset(word);
            EXPECT_EQ(args_read_probably_quoted_string_and_trim(args, word), c.ok) << c.args;
            EXPECT_EQ(tovu_string_get_cstr(word), c.word) << c.args;
            EXPECT_EQ(tovu_string_get_cstr(args), c.left) << c.args;
        }
        tovu_string_free(word);
        tovu_string_free(args);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(CliRegistry, UsageLineAndCtrlC) {
    CoreResult r = run_firmware([] {
        PipeSideBundle p = pipe_alloc(256, 1);
        // A command's output reaches the shell's side of the pipe
        pipe_install_as_stdio(p.bobs_side);
        cli_print_usage("log", "<level>", "loud");
        // Pushes out what the thread's output may still hold, because the read below does not
        // wait.
        tovu_thread_stdout_flush();
        char out[128] = {};
        size_t n = pipe_receive_timeout(p.alices_side, out, sizeof out, 0);
        EXPECT_EQ(std::string(out, n), "log: illegal option -- loud\r\nusage: log <level>");

        // Nothing waiting: false at once; a waiting key other than Ctrl+C is consumed
        EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(p.bobs_side));
        // One byte is taken per check: "q" gives false, Ctrl+C (0x03) gives true, and "z" gives
        // false and leaves the pipe empty.
        pipe_send(p.alices_side, "q\x03z", 3);
        EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(p.bobs_side));
        EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(p.bobs_side));
        EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(p.bobs_side));
        EXPECT_EQ(pipe_bytes_available(p.bobs_side), 0u);
        // A broken pipe
        pipe_free(p.alices_side);
        // True although no byte is waiting: the freed peer alone decides it.
        EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(p.bobs_side));
        // Standard input and output still lead to this side of the pipe, so they are detached
        // before it is freed.
        tovu_thread_set_stdout_callback(nullptr, nullptr);
        tovu_thread_set_stdin_callback(nullptr, nullptr);
        pipe_free(p.bobs_side);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(CliRegistry, ContractViolationsHalt) {
    // Each case gets one argument wrong and keeps the others valid, so the halt can be traced to
    // that argument. The registries are not freed, as the calls are expected not to return.
    static const dolv::test::HaltCase kCases[] = {
        {"a name with a space",
         [] { cli_registry_add_command(cli_registry_alloc(), "a b", CliCommandFlagDefault, command_a, nullptr); },
         "tovu_check failed"},
        {"shell thread and no stdio together",
         [] {
             // The name and callback are valid here, and only the pair of flags is refused. In C++
             // the combined flags are an integer, hence the cast back to the enum.
             cli_registry_add_command(
                 cli_registry_alloc(), "x",
                 CliCommandFlag(CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio),
                 command_a, nullptr);
         },
         "tovu_check failed"},
        {"a null callback",
         [] { cli_registry_add_command(cli_registry_alloc(), "x", CliCommandFlagDefault, nullptr, nullptr); },
         "tovu_check failed"},
        {"a null registry",
         [] { cli_registry_add_command(nullptr, "x", CliCommandFlagDefault, command_a, nullptr); },
         "tovu_check failed"},
        {"a null name",
         [] { cli_registry_delete_command(cli_registry_alloc(), nullptr); }, "tovu_check failed"},
    };
    dolv::test::expect_halts(kCases);
}
