// "debug on|off": the Debug flag of the firmware's persistent record, which the firmware reads at
// start (log level Debug, the debug interface on, and the input service's log of every key
// event). The bench writes it through the chip's bus as a debug probe would, so the backup
// domain keeps it in the state folder like any write of the firmware's.
// "rtc": the real-time clock's date and time as the backup domain's calendar counts them.

#include "record_commands.h"

#include "dolv/bench/protocol.h"

#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/sim/backup_domain.h"
#include "stm32u5xx.h"

#include <cstdint>
#include <cstdio>

namespace dolv::bench {

namespace {

// The record's layout as the firmware's hardware layer keeps it at the start of backup SRAM:
// magic, version, then the flags word (bit 0: Debug).
constexpr uint32_t kRecordMagic = 0xB00B0005u;
constexpr uint32_t kRecordVersion = 1u;
constexpr uint32_t kFlagsAddress = BKPSRAM_BASE + 8u;
constexpr uint32_t kDebugFlag = 1u << 0;

// The record's flags; false when the firmware has not set the record up (or backup SRAM does not
// answer now: its clock is off).
bool read_flags(uint32_t& flags) {
    uint32_t header[3] = {};
    if (!chip::master_read(BKPSRAM_BASE, header, sizeof header) || header[0] != kRecordMagic ||
        header[1] != kRecordVersion) {
        return false;
    }
    flags = header[2];
    return true;
}

void debug(Call& call) {
    int set = call.count() == 1 ? pick(call.arg(0), {"off", "on"}) : -1;
    if (call.count() > 1 || (call.count() == 1 && set < 0)) {
        call.usage();
        return;
    }
    uint32_t flags = 0;
    if (!read_flags(flags)) {
        call.error("the firmware's persistent record is not set up (the firmware has not started "
                   "yet, or backup SRAM is switched off); try again once it runs");
        return;
    }
    if (set < 0) {
        call.ok((flags & kDebugFlag) != 0 ? "on" : "off");
        return;
    }
    uint32_t changed = set == 1 ? flags | kDebugFlag : flags & ~kDebugFlag;
    uint32_t now = 0;
    if (!chip::master_write(kFlagsAddress, &changed, sizeof changed) || !read_flags(now) ||
        now != changed) {
        call.error("backup SRAM does not take writes now (its write access is off)");
        return;
    }
    call.ok();
}

void rtc(Call& call) {
    if (call.count() != 0) {
        call.usage();
        return;
    }
    sim::RtcCalendar c = sim::rtc_calendar();
    char text[96];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u weekday %u %s since-reset %llu",
                  c.year, c.month, c.day, c.hour, c.minute, c.second, c.weekday,
                  c.counting ? "running" : "stopped",
                  static_cast<unsigned long long>(cpu::now_ns() / 1000000));
    call.ok(text);
}

const Command kRecordCommands[] = {
    {"debug", "[on|off]",
     "switches the firmware's debug log (the persistent record's Debug flag) on or off from its "
     "next start; alone: the flag",
     debug},
    {"rtc", "",
     "the real-time clock's date and time (as it counts now), its weekday (1 Monday to 7 "
     "Sunday), whether it runs, and the board's time since its reset in ms",
     rtc},
};

} // namespace

void add_record_commands() {
    add_commands(kRecordCommands);
}

} // namespace dolv::bench
