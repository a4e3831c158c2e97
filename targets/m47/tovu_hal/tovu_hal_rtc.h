/**
 * @file tovu_hal_rtc.h
 * The real-time clock on the 32.768 kHz crystal: a 1 Hz calendar in BCD, kept across chip
 * resets with its set marker (tamper backup register 0 = 0x10F1 once the clock has been set up).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "datetime/datetime.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Backup register 0 holds this once the clock has been set up. */
#define TOVU_HAL_RTC_SET_MARKER 0x10F1U

/** When the RTC clock is not the LSE crystal: backup-domain reset, LSE on and selected; then the
 *  RTC clock and its bus clock (also in sleep mode) on. */
void tovu_hal_rtc_init_early(void);

/** Calendar at 1 Hz, access for unprivileged and non-secure code, the default date
 *  (2025-01-01 00:00:00, Wednesday) when the set marker is missing; logs "Init OK". */
void tovu_hal_rtc_init(void);

/** Nothing to undo. */
void tovu_hal_rtc_deinit_early(void);

/** Resets the backup domain, starts the LSE (low drive) and selects it as the RTC clock. */
void tovu_hal_rtc_start_clock_and_switch(void);

/** RTC clock enable in the backup domain; RTC bus clock on, also in sleep mode. */
void tovu_hal_rtc_clock_enable(void);

/** The current date and time (time read before date, in a critical section). Threads only; a
 *  null pointer halts. */
void tovu_hal_rtc_get_datetime(DateTime* datetime);

/** Sets the date and time. Threads only; a null pointer halts. A date that is not valid
 *  (datetime_validate_datetime, and a day within the month) is refused without touching the
 *  clock: false; false too when the RTC does not enter initialisation mode. */
bool tovu_hal_rtc_set_datetime(const DateTime* datetime);

/** The current date and time as seconds since 1970-01-01 00:00:00. */
uint32_t tovu_hal_rtc_get_timestamp(void);

/** Unless the shadow registers are bypassed: clears the registers-synchronised flag and waits
 *  until the hardware sets it again. */
void tovu_hal_rtc_sync_shadow(void);

#ifdef __cplusplus
}
#endif
