/*
 * Fills one command registry at start from a fixed list and a generated table, then publishes it
 * as a record through which other code reaches it. The debug commands follow a flag in
 * non-volatile memory: the routine that adds or removes them runs once at start and again whenever
 * `sysctl debug` is used, so the registry follows the flag without a restart. Text goes out
 * through stdout, except that device_info also has the co-processor's answer written straight to
 * the caller's pipe.
 */
#include "cli_m47.h"

#include "args.h"
#include "cli.h"
#include "glimmet_tables.h"
#include "storage.h"
#include "version.h"

#include "tovu/core/check.h"
#include "tovu/core/record.h"

#include <tovu_hal_info.h>
#include <tovu_hal_nvm.h>

#include <stdio.h>
#include <string.h>

namespace {

constexpr size_t kDirectStack = 4096;
constexpr const char* kManualAddress = "https://dolv.example/manual";

struct DirectCommand {
    const char* name;
    CliCommandExecuteCallback callback;
};

// The board's own commands, registered first and in this order.
constexpr DirectCommand kDirectCommands[] = {
    {"device_info", cli_command_device_info},
    {"sysctl", cli_command_sysctl},
    {"display", cli_command_display},
    {"status_lights", cli_command_status_lights},
    {"light_sensor", cli_command_light_sensor},
    {"audio", cli_command_audio},
    {"sl_cli", cli_command_sl_cli},
    {"date", cli_command_date},
};

// Present only while the persistent record's debug flag is set.
constexpr DirectCommand kDebugCommands[] = {
    {"gpio", cli_command_gpio},
    {"factory_reset", cli_command_factory_reset},
    {"otp", cli_command_otp},
};

// The banner's letters, five rows of five cells each.
constexpr const char* kLetters[][5] = {
    {"████ ", "█   █", "█   █", "█   █", "████ "}, // D
    {" ███ ", "█   █", "█   █", "█   █", " ███ "}, // O
    {"█    ", "█    ", "█    ", "█    ", "█████"}, // L
    {"█   █", "█   █", "█   █", " █ █ ", "  █  "}, // V
};
// Must equal the second dimension of kLetters, as the banner loop uses it to index the rows of
// each letter.
constexpr size_t kLetterRows = 5;
constexpr size_t kLabelRow = 2;
// Cells of a row inside the frame: margins, letters with gaps, the label and its margin.
constexpr size_t kFrameInner = 2 + 4 * 5 + 3 * 2 + 3 + 5 + 2;

constexpr const char* kOrange = "\033[38;2;255;130;0m";
constexpr const char* kRed = "\033[91m";
constexpr const char* kGreen = "\033[92m";

// Draws kFrameInner dashes between two corners: 2 + 20 + 6 + 3 + 5 + 2 = 38, the width of a letter
// row between its bars. They go out one by one because a dash takes several bytes in UTF-8, and a
// printf width would count bytes instead of cells.
void print_frame_edge(const char* left, const char* right) {
    printf("%s%s", kOrange, left);
    for (size_t i = 0; i < kFrameInner; ++i) {
        printf("─");
    }
    printf("%s\r\n", right);
}

// Callback for tovu_hal_info_get. Keys are padded to 30 columns to line up the values; a longer
// key is printed whole and pushes its value to the right.
void print_device_info_item(const char* key, const char* value, bool last, void* context) {
    (void)last;
    (void)context;
    printf("%-30s: %s\r\n", key, value);
}

// Handlers are registered with a NULL context, so the registry has to be fetched through its
// record here. The record stays open until the update has returned.
void update_debug_commands() {
    CliRegistry* registry = static_cast<CliRegistry*>(tovu_record_open(RECORD_CLI));
    cli_command_update_debug_mode(registry);
    tovu_record_close(RECORD_CLI);
}

void sysctl_usage() {
    printf("Usage:\r\n");
    printf("sysctl <cmd>\r\n");
    printf("Cmd list:\r\n");
    printf("\tdebug - enables or disables debug mode\r\n");
    // The same flag guards the command itself in cli_command_sysctl, so the list names it just
    // when it can be run.
    if (tovu_hal_nvm_is_flag_set(TovuHalNvmFlagDebug)) {
        printf("\tstorage_bkp_unlock - locks or unlocks backup storage\r\n");
    }
}

// Compares the whole remaining text: `1` sets the flag, while `1 x` matches neither value and gets
// the usage line.
void sysctl_debug(TovuString* args) {
    if (tovu_string_equal_str(args, "1")) {
        tovu_hal_nvm_set_flag(TovuHalNvmFlagDebug);
        printf("Debug enabled.");
    } else if (tovu_string_equal_str(args, "0")) {
        tovu_hal_nvm_reset_flag(TovuHalNvmFlagDebug);
        printf("Debug disabled.");
    } else {
        cli_print_usage("sysctl debug", "<1|0>", tovu_string_get_cstr(args));
    }
    // Reached from the usage branch too; the update reads the stored flag again, so a wrong
    // argument leaves the choice of commands as the flag has it.
    update_debug_commands();
}

// The argument is checked before the storage record is opened, so a wrong one changes nothing.
// Storage takes the opposite sense: `1` gives unlock = true and therefore read-only = false.
void sysctl_storage_bkp_unlock(TovuString* args) {
    const bool unlock = tovu_string_equal_str(args, "1");
    if (!unlock && !tovu_string_equal_str(args, "0")) {
        cli_print_usage("sysctl storage_bkp_unlock", "<1|0>", tovu_string_get_cstr(args));
        return;
    }
    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    storage_backup_set_readonly(storage, !unlock);
    tovu_record_close(RECORD_STORAGE);
    printf(unlock ? "Backup storage unlocked.\r\n" : "Backup storage locked.\r\n");
}

} // namespace

void cli_commands_init(CliRegistry* registry) {
    tovu_check(registry != NULL);
    for (const DirectCommand& command : kDirectCommands) {
        cli_registry_add_command_ex(registry, command.name, CliCommandFlagParallelSafe,
                                    command.callback, NULL, kDirectStack);
    }
    // Unlike the fixed commands, which share one flag and stack size, a generated row brings its
    // own.
    for (size_t i = 0; i < GLIMMET_CLI_COMMANDS_COUNT; ++i) {
        const GlimmetInternalCommandApplication* row = &GLIMMET_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row->name, row->flags, row->callback, NULL,
                                    row->stack_size);
    }
}

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    cli_commands_init(registry);
    // Published only after both tables are in, so whoever opens the record finds those commands
    // present. The debug commands follow just after.
    tovu_record_create(RECORD_CLI, registry);
    cli_command_update_debug_mode(registry);
}

void cli_command_update_debug_mode(CliRegistry* registry) {
    tovu_check(registry != NULL);
    const bool debug = tovu_hal_nvm_is_flag_set(TovuHalNvmFlagDebug);
    for (const DirectCommand& command : kDebugCommands) {
        if (debug) {
            cli_registry_add_command_ex(registry, command.name, CliCommandFlagParallelSafe,
                                        command.callback, NULL, kDirectStack);
        } else {
            // With the flag clear at start this asks for names that the loop has not added before,
            // so deletion has to cope with an absent name.
            cli_registry_delete_command(registry, command.name);
        }
    }
}

// Each row is built from the same pieces as kFrameInner; a change to a margin, gap or label here
// needs the same change there, or the right bar leaves the frame.
void cli_main_motd(void* context) {
    (void)context;
    print_frame_edge("╭", "╮");
    for (size_t row = 0; row < kLetterRows; ++row) {
        printf("%s│  %s", kOrange, kRed);
        for (size_t letter = 0; letter < sizeof kLetters / sizeof kLetters[0]; ++letter) {
            printf("%s%s", letter ? "  " : "", kLetters[letter][row]);
        }
        // Both label texts are five cells wide, which keeps the right bar in one column on rows
        // with and without the label.
        printf("   %s%s  %s│\r\n", kGreen, row == kLabelRow ? "> CLI" : "     ", kOrange);
    }
    print_frame_edge("╰", "╯");
    printf("\033[97mWelcome to DOLV Bar \033[93mU5\033[97m Command Line Interface!\r\n");
    printf("Read the manual: %s\r\n", kManualAddress);
    printf("Run `help` or `?` to list available commands\r\n\r\n\033[0m");
    const Version* v = version_get();
    if (v != NULL) {
        printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(v),
               version_get_version(v), version_get_githash(v),
               version_get_dirty_flag(v) ? "-dirty" : "", version_get_builddate(v));
    }
    // Pushes the buffered banner out now, before control returns to the caller.
    fflush(stdout);
}

void cli_command_device_info(PipeSide* pipe, TovuString* args, void* context) {
    (void)args;
    (void)context;
    tovu_hal_info_get(print_device_info_item, '_', NULL);
    // The co-processor's answer bypasses stdout. The bridge function flushes stdout before it
    // copies anything, so the items printed above come first; the status line below then closes
    // the list.
    const bool answered = cli_command_sl_cli_send_command_get_response(pipe, "device_info");
    printf("%-30s: %s\r\n", "sl_intercom_status", answered ? "ok" : "error");
}

// The first word is taken off args, and the sub-handler sees only the rest: `sysctl debug 1` gives
// command `debug` and args `1`. With the debug flag clear, storage_bkp_unlock falls through to the
// usage text like an unknown word.
void cli_command_sysctl(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)context;
    TovuString* command = tovu_string_alloc();
    if (!args_read_string_and_trim(args, command)) {
        sysctl_usage();
    } else if (tovu_string_equal_str(command, "debug")) {
        sysctl_debug(args);
    } else if (tovu_string_equal_str(command, "storage_bkp_unlock") &&
               tovu_hal_nvm_is_flag_set(TovuHalNvmFlagDebug)) {
        sysctl_storage_bkp_unlock(args);
    } else {
        sysctl_usage();
    }
    tovu_string_free(command);
}
