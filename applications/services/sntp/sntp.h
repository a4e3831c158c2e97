/**
 * @file sntp.h
 * The SNTP service "SntpSrv": while Wi-Fi is connected it sets the real-time clock from a time
 * server, which the networking library's SNTP client asks (its default server, its name looked
 * up with the DNS servers of the Wi-Fi lease). The clock keeps local time, UTC plus 4 hours.
 *
 * The service thread only schedules: a periodic timer checks the Wi-Fi state every 5 minutes
 * (the first check 5 minutes after start) and, when connected, starts a short-lived thread
 * "SntpTimeUpdate" for one attempt. After the first successful update the checks come every 3
 * hours. A failed attempt reports nothing; the next check tries again.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The period of the checks until the first success, and from then on. */
#define SNTP_CHECK_PERIOD_MS 300000U
#define SNTP_SUCCESS_PERIOD_MS 10800000U

/** The clock's local time: UTC plus this many seconds. */
#define SNTP_LOCAL_OFFSET_S 14400U

typedef struct Sntp Sntp;

/** From the update thread: stores the status (1 success, 2 failure) and wakes the service,
 *  which restarts its timer with the 3-hour period. Called only after a successful update. */
void sntp_status_update(Sntp* sntp, bool success);

#ifdef __cplusplus
}

/** The service entry of "SntpSrv" (a row of the services table); never returns. */
int32_t sntp_srv(void* context);
#endif
