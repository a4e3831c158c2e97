// The chip's backup domain: the low-speed oscillators and the RTC clock selection (RCC BDCR),
// the real-time clock, the tamper unit with its 32 backup registers, and the 2 KiB backup SRAM.
//
// Everything here survives a chip reset, and lives in the board's state folder (the file
// kBackupDomainStateFile, written on every change and when the core exits), so it also survives
// a restart of the simulator; a fresh board starts with the domain in its reset state (LSE off,
// no RTC clock, calendar at 2000-01-01, backup registers and backup SRAM zero).
//
// What a driver can observe:
// - BDCR: LSEON/LSION report ready after their start-up time (the LSE keeps running across a
//   chip reset once on); RTCSEL can be chosen once, until a backup-domain reset (BDRST);
//   a backup-domain reset returns BDCR, the RTC and the tamper unit to their reset values (the
//   backup SRAM keeps its contents).
// - RTC: its registers are declared as the reference manual gives them (dolv/registers.h);
//   writes need backup-domain write access (PWR DBP) and the RTC bus clock (APB3ENR
//   RTCAPBEN), which reads need too; TR, DR, PRER, CR, the wake-up, calibration and alarm
//   registers and ICSR's INIT, BIN and BCDU take writes only after the unlock keys 0xCA, 0x53
//   (WPR, the write protection declared as their lock), TR, DR and PRER only in initialisation
//   mode; RSF is cleared by writing 0; SSR, the time stamps and the status registers are
//   read-only, WPR and SCR read 0. INITF and RSF follow the RTC clock (two of its
//   cycles), so without a running RTC clock they never come. The calendar counts at
//   RTCCLK / ((PREDIV_A + 1) (PREDIV_S + 1)) while RTCEN is set, the clock runs and the RTC is
//   out of initialisation mode (entering it drops the fraction of the second); with shadow
//   registers (BYPSHAD = 0) a read of TR or SSR holds DR until DR is read, and after a chip
//   reset TR, DR and SSR read their reset values (2000-01-01 00:00:00) until the first RSF. The
//   weekday counts on from the value written.
// - Across restarts the calendar advances by the host time that passed while the simulator was
//   not running (the board's battery keeps the clock going); within a run it follows the core's
//   time (real or virtual).
// - TAMP: backup registers and configuration read back (writes need DBP and the RTC bus clock).
// - Backup SRAM: needs its clock (AHB1ENR BKPSRAMEN) to be read or written, and DBP to be
//   written.
//
// Host code, core context only.
#pragma once

#include <cstdint>

namespace dolv::sim {

constexpr const char* kBackupDomainStateFile = "backup_domain";

// Attaches the backup domain (and the clock controller it hangs on) to the chip, loading its
// state from the board's state folder (once per process; later calls do nothing).
void attach_backup_domain();

// Fault injection: the LSE clock-security system detects a failure of the crystal (only while
// BDCR LSECSSON is set): BDCR LSECSSD, the tamper unit's internal tamper 3 flag (SR ITAMP3F,
// cleared through SCR) and, with its interrupt enabled (IER ITAMP3IE), the TAMP interrupt. With
// `stops`, the crystal is dead: LSERDY drops and the calendar stands still.
void backup_domain_fail_lse(bool stops);

// The calendar as the RTC counts it at this moment (BCD decoded; year 2000 + the two digits).
struct RtcCalendar {
    unsigned year, month, day, hour, minute, second, weekday;
    bool counting;
};
RtcCalendar rtc_calendar();

} // namespace dolv::sim
