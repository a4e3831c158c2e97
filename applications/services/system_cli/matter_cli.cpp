// The "matter" command: a nested shell on the command's own pipe with the two Matter virtual
// switches, told of changes made on the Matter side.

#include "system_cli.h"

#include "args.h"
#include "cli_registry.h"
#include "cli_shell.h"
#include "matter.h"

#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"

#include <stdio.h>

namespace {

// Runs a nested shell with its own registry of two commands, set and reset, on the caller's pipe,
// and returns when that shell has ended. Meanwhile a subscription to the Matter service turns its
// events into notifications posted to the shell. The callback holds a pointer to the shell, so the
// shell is created before the subscription and freed after its removal. The commands and the
// greeting open the Matter record for themselves instead of sharing a handle.
constexpr CliCommandFlag kMatterCommandFlags =
    static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread);

// "Switch 1: off" with the state in red (off) or green (on).
void matter_cli_format_state(TovuString* out, MatterVirtualDevice device, bool on) {
    // Appends to out and never clears it: the event callback relies on this to keep its prefix,
    // and the greeting has to reset its line itself. A device other than switch 1 is shown as
    // switch 2.
    tovu_string_cat_printf(out, "Switch %u: %s", device == MatterVirtualDeviceSwitch1 ? 1U : 2U,
                           on ? "\033[32mon\033[0m" : "\033[31moff\033[0m");
}

void matter_cli_motd(void* context) {
    (void)context;
    printf("\r\n");
    printf("\033[30m\033[107m   ↓  Matter  \033[0m\r\n");
    printf("\033[30m\033[107m  ↗ ↖ CLI     \033[0m\r\n");
    printf("\r\n");
    printf("Virtual device state:\r\n");
    MatterSrv* matter = static_cast<MatterSrv*>(tovu_record_open(RECORD_MATTER));
    TovuString* line = tovu_string_alloc();
    // Turns the index into the enum, which relies on the device values running from 0 without gaps
    // up to the count.
    for (uint8_t d = 0; d < MATTER_VIRTUAL_DEVICE_COUNT; ++d) {
        // Without the reset the second line would begin with the text of the first.
        tovu_string_reset(line);
        const MatterVirtualDevice device = static_cast<MatterVirtualDevice>(d);
        matter_cli_format_state(line, device, matter_get_state(matter, device).bool_val != 0);
        printf("  %s\r\n", tovu_string_get_cstr(line));
    }
    tovu_string_free(line);
    tovu_record_close(RECORD_MATTER);
    fflush(stdout);
}

void matter_cli_set_usage() {
    printf("Usage: set <device> <state>\r\n");
    printf("  device: switch1|switch2\r\n");
    printf("  state: on|off\r\n");
}

void matter_cli_set(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)context;
    TovuString* device = tovu_string_alloc();
    TovuString* state = tovu_string_alloc();
    // The state starts as off, so below only "on" has to store a value: "set switch2 on" ends as
    // switch 2 with bool_val 1.
    MatterVirtualDeviceState value = {MatterVirtualDeviceSwitch1, 0};
    bool ok = args_read_string_and_trim(args, device) && args_read_string_and_trim(args, state);
    if (ok) {
        // Upper and lower case are treated alike, so "Switch1" and "ON" are accepted. Both words
        // are checked before the service is called, so a wrong state word never leaves a
        // half-applied change. Text after the second word is not looked at.
        if (tovu_string_cmpi_str(device, "switch1") == 0) {
            value.device = MatterVirtualDeviceSwitch1;
        } else if (tovu_string_cmpi_str(device, "switch2") == 0) {
            value.device = MatterVirtualDeviceSwitch2;
        } else {
            ok = false;
        }
        if (tovu_string_cmpi_str(state, "on") == 0) {
            value.bool_val = 1;
        } else if (tovu_string_cmpi_str(state, "off") != 0) {
            ok = false;
        }
    }
    if (ok) {
        MatterSrv* matter = static_cast<MatterSrv*>(tovu_record_open(RECORD_MATTER));
        matter_set_state(matter, value);
        tovu_record_close(RECORD_MATTER);
    } else {
        matter_cli_set_usage();
    }
    tovu_string_free(state);
    tovu_string_free(device);
}

void matter_cli_reset(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    MatterSrv* matter = static_cast<MatterSrv*>(tovu_record_open(RECORD_MATTER));
    matter_factory_reset(matter);
    tovu_record_close(RECORD_MATTER);
    printf("Done. Please do a manual hardware reset of both chips.\r\n");
}

// In the Matter service's thread: the text is handed to the shell without waiting for it, so
// that neither a command of this shell waiting for the service nor a client that stops reading
// holds the service up.
void matter_cli_on_event(const void* message, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    const MatterEvent* event = static_cast<const MatterEvent*>(message);
    TovuString* text = tovu_string_alloc();
    if (event->type == MatterEventTypeStateUpdate) {
        tovu_string_cat_str(text, "State update: ");
        matter_cli_format_state(text, event->update.new_state.device,
                                event->update.new_state.bool_val != 0);
    }
    cli_shell_notification_post(shell, tovu_string_get_cstr(text));
    tovu_string_free(text);
}

} // namespace

void cli_command_matter(PipeSide* pipe, TovuString* args, void* context) {
    (void)args;
    (void)context;
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "set", kMatterCommandFlags, matter_cli_set, nullptr);
    cli_registry_add_command(registry, "reset", kMatterCommandFlags, matter_cli_reset, nullptr);
    // The shell is given the registry, which therefore stays allocated until the shell has been
    // freed.
    CliShell* shell = cli_shell_alloc(matter_cli_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "matter");

    // The record stays open for the whole session, because the hub obtained from it is needed
    // again to unsubscribe.
    MatterSrv* matter = static_cast<MatterSrv*>(tovu_record_open(RECORD_MATTER));
    TovuPubSub* hub = matter_get_pubsub(matter);
    TovuPubSubSubscription* subscription = tovu_pubsub_subscribe(hub, matter_cli_on_event, shell);
    cli_shell_start(shell);
    // Blocks until the nested shell ends, which keeps the shell, the registry and the subscription
    // in place while commands and events still use them.
    cli_shell_join(shell);
    // From here on no event may reach the shell, so this has to come before cli_shell_free.
    tovu_pubsub_unsubscribe(hub, subscription);
    tovu_record_close(RECORD_MATTER);

    cli_shell_free(shell);
    cli_registry_free(registry);
}
