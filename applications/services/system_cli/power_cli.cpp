// The "power" command: the power service's readings, charging, USB Power Delivery, reboots and
// power-off.

#include "system_cli.h"

#include "args.h"
#include "power.h"
#include "toolbox/property.h"
#include "toolbox/strint.h"

#include "tovu/core/kernel.h"
#include "tovu/core/record.h"

#include <stdio.h>

namespace {

// Maps a sub-command to calls on the power service, whose record the entry function opens once and
// holds until the handler is done. The two listings pass each reading through one property
// context, which builds a key from its parts and hands key and value to a printing callback.
// Handlers that take a value compare or parse the whole rest of the argument string and print
// their own usage line when it does not fit. Power-off is the one that can run long: it repeats a
// refused request while watching the pipe.
constexpr uint32_t kChargeCurrentMaxMa = 1500;
constexpr uint32_t kPdVoltageMaxMv = 20000;
// power_off is tried again this often while USB power keeps it refused
constexpr uint32_t kOffRetryMs = 1000;
// and the client is watched this often meanwhile (Ctrl+C, a closed connection)
constexpr uint32_t kOffPollMs = 50;

void power_cli_print_usage() {
    printf("Usage:\r\n");
    printf("power <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    printf("\tinfo\t - power information\r\n");
    printf("\toff\t - shutdown power\r\n");
    printf("\treboot\t - reboot\r\n");
    printf("\tboot\t - reboot to DFU bootloader\r\n");
    printf("\tch\t - charge on/off\r\n");
    printf("\tch_current\t - charge current limit\r\n");
    printf("\tpd_info\t - USB PD info\r\n");
    printf("\tpd_set\t - Request USB PD profile\r\n");
}

void power_cli_print_property(const char* key, const char* value, bool last, void* context) {
    (void)last;
    (void)context;
    // The key is padded to 30 columns so that the values line up; a longer key is printed in full
    // and pushes its value to the right.
    printf("%-30s: %s\r\n", key, value);
}

// The key and value strings of one listing.
class PropertyOut {
public:
    // The context is filled in member order: key string, value string, the callback for each
    // finished pair, and the separator between key parts. The two strings belong to this object.
    PropertyOut()
        : ctx_{tovu_string_alloc(), tovu_string_alloc(), power_cli_print_property, '.', false,
               nullptr} {}
    ~PropertyOut() {
        tovu_string_free(ctx_.key);
        tovu_string_free(ctx_.value);
    }
    // A copy would hold the same two string pointers, and both destructors would free them.
    PropertyOut(const PropertyOut&) = delete;
    PropertyOut& operator=(const PropertyOut&) = delete;
    // The pointer is good only while this object lives, so a listing keeps the object in a local
    // for its whole run.
    PropertyValueContext* get() { return &ctx_; }

private:
    PropertyValueContext ctx_;
};

// Bits count from 0 at the low end: for 0x50, bit 6 gives 0x50 >> 6 = 1, and bit 7 gives 0.
unsigned bit(uint8_t byte, unsigned n) {
    return (byte >> n) & 1U;
}

void power_cli_info(Power* power) {
    PowerInfo info;
    power_get_info(power, &info);
    PropertyOut out;
    PropertyValueContext* p = out.get();
    const char* state = power_info_charge_state_name(&info);
    // The number after the format says how many key parts follow, and the format's values come
    // after those. This line has one part, "state", and a null format because its value is already
    // a string; the next has two parts, "BAT" and "level".
    property_value_out(p, nullptr, 1, "state", state);
    // Values are passed as variadic arguments, where the compiler does not convert them to what
    // the format expects, so each is cast to the type its specifier reads.
    property_value_out(p, "%u%%", 2, "BAT", "level", static_cast<unsigned>(info.charge));
    property_value_out(p, "%u mV", 2, "BAT", "voltage",
                       static_cast<unsigned>(info.voltage_battery));
    property_value_out(p, "%d mA", 2, "BAT", "current", static_cast<int>(info.current_battery));
    property_value_out(p, "%.1f%%", 2, "BAT", "NTC",
                       static_cast<double>(info.temperature_battery));
    property_value_out(p, "%u mV", 2, "USB", "voltage", static_cast<unsigned>(info.voltage_usb));
    property_value_out(p, "%u mA", 2, "USB", "current", static_cast<unsigned>(info.current_usb));
    property_value_out(p, "%u mA", 2, "USB", "current_limit",
                       static_cast<unsigned>(info.charge_ilim_usb));
    property_value_out(p, "%u", 2, "charger", "enabled", info.charge_enabled ? 1U : 0U);
    property_value_out(p, "%u mA", 2, "charger", "current_limit",
                       static_cast<unsigned>(info.charge_ilim_battery));
    property_value_out(p, "%.1fC", 2, "charger", "temperature",
                       static_cast<double>(info.temperature_charger));
    const uint8_t* status = info.debug.charger_status.data;
    property_value_out(p, "%02X, %02X, %02X, %02X, %02X", 2, "charger", "status_raw", status[0],
                       status[1], status[2], status[3], status[4]);
    const uint8_t* fault = info.debug.charger_fault.data;
    property_value_out(p, "%02X, %02X", 2, "charger", "fault_raw", fault[0], fault[1]);

    struct FaultBit {
        const char* name;
        unsigned byte;
        unsigned bit;
    };
    // Each row names a flag, the fault byte it sits in and its bit there. With fault bytes 20 00
    // (hex) only VBAT_OVP, byte 0 bit 5, prints 1. Bits 3, 1 and 0 of the second byte have no row
    // and show up only in fault_raw.
    static constexpr FaultBit kFaults[] = {
        {"IBAT_REG", 0, 7},   {"VBUS_OVP", 0, 6}, {"VBAT_OVP", 0, 5},   {"IBUS_OCP", 0, 4},
        {"IBAT_OCP", 0, 3},   {"CONV_OCP", 0, 2}, {"VAC2_OVP", 0, 1},   {"VAC1_OVP", 0, 0},
        {"VSYS_SHORT", 1, 7}, {"VSYS_OVP", 1, 6}, {"OTG_OVP", 1, 5},    {"OTG_UVP", 1, 4},
        {"THERM_SHUT", 1, 2},
    };
    for (const FaultBit& f : kFaults) {
        // Three key parts here, so each flag gets a key of its own below the charger's fault
        // group.
        property_value_out(p, "%u", 3, "charger", "fault", f.name, bit(fault[f.byte], f.bit));
    }
}

void power_cli_pd_info(Power* power) {
    PowerPdInfo info;
    power_get_pd_info(power, &info);
    PropertyOut out;
    PropertyValueContext* p = out.get();
    property_value_out(p, "%u", 2, "PD", "cc_line", static_cast<unsigned>(info.cc_line));
    property_value_out(p, "%u mA", 2, "PD", "passive_current_limit",
                       static_cast<unsigned>(info.passive_mode_current));
    property_value_out(p, "%u mV", 2, "PD", "voltage", static_cast<unsigned>(info.voltage_set));
    property_value_out(p, "%u mA", 2, "PD", "current", static_cast<unsigned>(info.current_max));
    property_value_out(p, "%u", 2, "PD", "mode_id", static_cast<unsigned>(info.cap_id));
    // This is the number as reported, which can be larger than the number of rows listed below.
    property_value_out(p, "%u", 2, "PD", "capabilities_number",
                       static_cast<unsigned>(info.cap_number));
    // The reported number is cut to the size of the cap array, so a larger one cannot make the
    // loop read past its end.
    const unsigned count =
        info.cap_number < POWER_USB_PD_CAP_MAX ? info.cap_number : POWER_USB_PD_CAP_MAX;
    for (unsigned i = 0; i < count; ++i) {
        const PowerUsbPdCap& cap = info.cap[i];
        // Room for "cap_", the ten digits of the largest 32-bit number and the terminator: 4 + 10
        // + 1 = 15.
        char name[16];
        // The key carries the capability's own id, not its index in the array, so the two may
        // differ.
        snprintf(name, sizeof name, "cap_%u", static_cast<unsigned>(cap.pdo_id));
        // A fixed supply has a single voltage, taken from voltage_max; the other kind prints the
        // range from voltage_min to voltage_max.
        if (cap.is_fixed) {
            property_value_out(p, "FIX %u mV %u mA", 2, "PD", name,
                               static_cast<unsigned>(cap.voltage_max),
                               static_cast<unsigned>(cap.current_max));
        } else {
            property_value_out(p, "PPS %u-%u mV %u mA", 2, "PD", name,
                               static_cast<unsigned>(cap.voltage_min),
                               static_cast<unsigned>(cap.voltage_max),
                               static_cast<unsigned>(cap.current_max));
        }
    }
}

// True when the client typed Ctrl+C or went away during the wait.
bool power_cli_wait_or_stopped(PipeSide* pipe, uint32_t ms) {
    // Splits the wait into 50 ms steps with a check before each: 1000 ms makes 20 checks, 100 ms
    // makes 2. A time that is no multiple of 50 is rounded up to the next step.
    for (uint32_t waited = 0; waited < ms; waited += kOffPollMs) {
        if (cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
            return true;
        }
        tovu_delay_ms(kOffPollMs);
    }
    // Covers the last step, so a Ctrl+C typed during the final 50 ms is seen before the caller
    // tries again.
    return cli_is_pipe_broken_or_is_etx_next_char(pipe);
}

// power_off is refused while USB power is present: it is tried again once a second until it is
// accepted, or until the client types Ctrl+C or leaves (the device must not switch off long
// after nobody asks any more).
void power_cli_off(PipeSide* pipe, Power* power) {
    printf("Disconnect USB for shutdown\r\n");
    fflush(stdout);
    // Gives the message time to reach the client, and the user a chance to cancel, before the
    // first request, which may already cut the power.
    if (power_cli_wait_or_stopped(pipe, 100)) {
        printf("Shutdown cancelled\r\n");
        return;
    }
    // A refused request is followed by a full watched wait, so a cancel is noticed before the next
    // try and not after it.
    while (!power_off(power)) {
        if (power_cli_wait_or_stopped(pipe, kOffRetryMs)) {
            printf("Shutdown cancelled\r\n");
            return;
        }
    }
}

void power_cli_reboot(Power* power, TovuString* args) {
    PowerRebootMode mode;
    // The sub-command word has already been taken off args, so a plain "power reboot" arrives here
    // empty and means the same as "sw".
    if (tovu_string_empty(args) || tovu_string_equal_str(args, "sw")) {
        mode = PowerRebootNormal;
    } else if (tovu_string_equal_str(args, "hw")) {
        mode = PowerRebootHardware;
    } else if (tovu_string_equal_str(args, "u5")) {
        mode = PowerRebootNormalU5;
    } else if (tovu_string_equal_str(args, "917")) {
        mode = PowerRebootNormal917;
    } else {
        // An unknown mode returns before the reboot call, so mode is set on each path that reaches
        // it.
        cli_print_usage("power reboot", "<sw|hw|u5|917>", tovu_string_get_cstr(args));
        return;
    }
    // Pushes out buffered text first; what is still in the buffer when the chip restarts would be
    // lost.
    fflush(stdout);
    power_reboot(power, mode);
}

void power_cli_boot(Power* power, TovuString* args) {
    if (tovu_string_equal_str(args, "u5")) {
        fflush(stdout);
        power_reboot(power, PowerRebootDfuU5);
    } else if (tovu_string_equal_str(args, "917")) {
        power_reboot(power, PowerRebootDfu917);
    } else {
        cli_print_usage("power boot", "<u5|917>", tovu_string_get_cstr(args));
    }
}

void power_cli_ch(Power* power, TovuString* args) {
    // The whole rest of the line must match, so "on" or "1 x" changes nothing and prints the usage
    // line.
    if (tovu_string_equal_str(args, "1")) {
        power_charge_enable(power, true);
    } else if (tovu_string_equal_str(args, "0")) {
        power_charge_enable(power, false);
    } else {
        cli_print_usage("power ch", "<1|0>", tovu_string_get_cstr(args));
    }
}

// A decimal number in 1..max that is the whole argument string.
bool power_cli_read_range(const TovuString* args, uint32_t max, uint32_t* value) {
    char* end = nullptr;
    uint32_t number = 0;
    // The order of the tests matters: end starts as null and is read only after the parse has
    // succeeded. With a maximum of 1500, "1500" passes, "0" and "1501" are out of range, and
    // "500mA" fails because the parse stops at the "m". On failure the caller's value is left
    // untouched.
    if (strint_to_uint32(tovu_string_get_cstr(args), &end, &number, 10) != StrintParseNoError ||
        *end != '\0' || number < 1 || number > max) {
        return false;
    }
    *value = number;
    return true;
}

void power_cli_ch_current(Power* power, TovuString* args) {
    uint32_t ma = 0;
    if (!power_cli_read_range(args, kChargeCurrentMaxMa, &ma)) {
        cli_print_usage("power ch_current", "<ma>", tovu_string_get_cstr(args));
        return;
    }
    power_set_charge_current(power, ma);
}

void power_cli_pd_set(Power* power, TovuString* args) {
    uint32_t mv = 0;
    if (!power_cli_read_range(args, kPdVoltageMaxMv, &mv)) {
        cli_print_usage("power pd_set", "<mv>", tovu_string_get_cstr(args));
        return;
    }
    // The range check only bounds the number; whether that voltage can be had is the service's
    // decision, and its refusal is printed here.
    if (!power_set_pd_mode(power, mv)) {
        printf("USB PD request for %lu mV failed\r\n", static_cast<unsigned long>(mv));
    }
}

} // namespace

void cli_command_power(PipeSide* pipe, TovuString* args, void* context) {
    (void)context;
    TovuString* cmd = tovu_string_alloc();
    // With no sub-command the function returns before the record is opened, so only the word has
    // to be freed.
    if (!args_read_string_and_trim(args, cmd)) {
        power_cli_print_usage();
        tovu_string_free(cmd);
        return;
    }
    // No handler closes this record; each returns to this function, which closes it once below.
    // During a long "off" it therefore stays open.
    Power* power = static_cast<Power*>(tovu_record_open(RECORD_POWER));
    if (tovu_string_equal_str(cmd, "info")) {
        power_cli_info(power);
    } else if (tovu_string_equal_str(cmd, "off")) {
        power_cli_off(pipe, power);
    } else if (tovu_string_equal_str(cmd, "reboot")) {
        power_cli_reboot(power, args);
    } else if (tovu_string_equal_str(cmd, "boot")) {
        power_cli_boot(power, args);
    } else if (tovu_string_equal_str(cmd, "ch")) {
        power_cli_ch(power, args);
    } else if (tovu_string_equal_str(cmd, "ch_current")) {
        power_cli_ch_current(power, args);
    } else if (tovu_string_equal_str(cmd, "pd_info")) {
        power_cli_pd_info(power);
    } else if (tovu_string_equal_str(cmd, "pd_set")) {
        power_cli_pd_set(power, args);
    } else if (tovu_string_equal_str(cmd, "pd_list")) {
        // accepted: the capabilities are listed by pd_info
    } else {
        power_cli_print_usage();
    }
    tovu_record_close(RECORD_POWER);
    tovu_string_free(cmd);
}
