// The SNTP service: a periodic timer in "SntpSrv" checks the Wi-Fi state and starts one update
// thread "SntpTimeUpdate" per attempt; that thread polls its own manager of the networking
// library until its SNTP connection has closed and sets the clock when the time came.

#include "sntp.h"

#include "datetime/datetime.h"
#include "mongoose.h"
#include "network.h"
#include "tovu_hal_rtc.h"
#include "wifi.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <stdlib.h>

#define TAG "SntpSvc"
#define UPDATE_TAG "SntpTimeUpdate"

namespace {

constexpr uint32_t kUpdateStack = 2048;
constexpr int kPollMs = 1000;
// The custom event the update thread sets on the service's loop.
constexpr uint32_t kEventStatus = 1U << 1;

enum : uint8_t {
    SntpStatusIdle = 0,
    SntpStatusSuccess = 1,
    SntpStatusFailure = 2,
};

} // namespace

struct Sntp {
    TovuEventLoop* event_loop;
    TovuEventLoopTimer* timer;
    // Written by the service and the update thread: a single byte.
    volatile uint8_t status;
};

namespace {

// One attempt's state, on the update thread's stack.
struct SntpUpdate {
    bool time_set; // the time came and the clock took it
    bool closed;   // the connection has closed
};

// Sets the clock to the local time of a server time in milliseconds since 1970 (UTC): false when
// that time is one the clock cannot hold (before 2000 or after 2099), which leaves it alone.
bool sntp_set_clock(int64_t milliseconds) {
    const int64_t seconds = milliseconds / 1000;
    const int millis = (int)(milliseconds % 1000);
    const int64_t local = seconds + SNTP_LOCAL_OFFSET_S;
    if (milliseconds < 0 || local > (int64_t)UINT32_MAX) {
        TOVU_LOG_E(UPDATE_TAG, "Server time %lld ms is outside the clock's range",
                   (long long)milliseconds);
        return false;
    }
    const uint32_t previous_timestamp = tovu_hal_rtc_get_timestamp();
    DateTime utc;
    datetime_timestamp_to_datetime((uint32_t)seconds, &utc);
    DateTime updated;
    datetime_timestamp_to_datetime((uint32_t)local, &updated);
    if (!tovu_hal_rtc_set_datetime(&updated)) {
        TOVU_LOG_E(UPDATE_TAG, "The clock refused %04u-%02u-%02u %02u:%02u:%02u", updated.year,
                   updated.month, updated.day, updated.hour, updated.minute, updated.second);
        return false;
    }
    TOVU_LOG_I(UPDATE_TAG, "Exact UTC time: %04u-%02u-%02u %02u:%02u:%02u.%03d", utc.year,
               utc.month, utc.day, utc.hour, utc.minute, utc.second, millis);
    TOVU_LOG_I(UPDATE_TAG, "Time adjustment from RTC: %+lld seconds",
               (long long)local - (long long)previous_timestamp);
    return true;
}

void sntp_update_event(struct mg_connection* c, int ev, void* ev_data) {
    SntpUpdate* update = static_cast<SntpUpdate*>(c->fn_data);
    if (ev == MG_EV_SNTP_TIME) {
        update->time_set = sntp_set_clock(*static_cast<int64_t*>(ev_data));
    } else if (ev == MG_EV_CLOSE) {
        update->closed = true;
    }
}

int32_t sntp_update_thread(void* context) {
    Sntp* sntp = static_cast<Sntp*>(context);
    TOVU_LOG_D(UPDATE_TAG, "Start");
    Network* network = static_cast<Network*>(tovu_record_open(RECORD_NETWORK));
    network_init_current_thread(network);

    SntpUpdate update = {};
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    if (mg_sntp_connect(&mgr, NULL, sntp_update_event, &update) == NULL) {
        update.closed = true;
    }
    while (!update.closed) {
        mg_mgr_poll(&mgr, kPollMs);
    }
    mg_mgr_free(&mgr);
    network_deinit_current_thread(network);
    tovu_record_close(RECORD_NETWORK);

    if (update.time_set) {
        sntp_status_update(sntp, true);
    }
    TOVU_LOG_D(UPDATE_TAG, "Stopping thread");
    return 0;
}

void sntp_update_thread_state(TovuThread* thread, TovuThreadState state, void* context) {
    (void)context;
    if (state == TovuThreadStateStopped) {
        tovu_thread_free(thread);
        TOVU_LOG_D(TAG, "Stop");
    }
}

bool sntp_is_wifi_connected(void) {
    Wifi* wifi = static_cast<Wifi*>(tovu_record_open(RECORD_WIFI));
    WifiInfo info;
    WifiStatus status = wifi_get_info(wifi, &info);
    bool connected = false;
    if (status != WifiStatusOk) {
        TOVU_LOG_D(TAG, "Failed to get Wifi info: %d", (int)status);
    } else if (info.state == WifiStateUp) {
        TOVU_LOG_D(TAG, "Wifi is connected");
        connected = true;
    } else {
        TOVU_LOG_D(TAG, "Wifi is not connected");
    }
    tovu_record_close(RECORD_WIFI);
    return connected;
}

void sntp_start_update(Sntp* sntp) {
    TOVU_LOG_D(TAG, "Starting thread");
    TovuThread* thread =
        tovu_thread_alloc_ex("SntpTimeUpdate", kUpdateStack, sntp_update_thread, sntp);
    tovu_thread_set_state_callback(thread, sntp_update_thread_state);
    tovu_thread_start(thread);
}

void sntp_timer_callback(void* context) {
    Sntp* sntp = static_cast<Sntp*>(context);
    const uint8_t status = sntp->status;
    if (status == SntpStatusIdle) {
        if (sntp_is_wifi_connected()) {
            sntp_start_update(sntp);
        }
    } else if (status == SntpStatusSuccess) {
        sntp->status = SntpStatusIdle;
    } else {
        TOVU_LOG_E(TAG, "SNTP time update failed with status: %d", (int)status);
        sntp->status = SntpStatusIdle;
    }
}

void sntp_custom_event(uint32_t events, void* context) {
    Sntp* sntp = static_cast<Sntp*>(context);
    if ((events & kEventStatus) != 0) {
        TOVU_LOG_I(TAG, "SNTP time update successful");
        sntp->status = SntpStatusIdle;
        tovu_event_loop_timer_start(sntp->timer, tovu_ms_to_ticks(SNTP_SUCCESS_PERIOD_MS));
    }
}

} // namespace

void sntp_status_update(Sntp* sntp, bool success) {
    tovu_check(sntp);
    sntp->status = success ? SntpStatusSuccess : SntpStatusFailure;
    tovu_event_loop_set_custom_event(sntp->event_loop, kEventStatus);
}

int32_t sntp_srv(void* context) {
    (void)context;
    Sntp* sntp = static_cast<Sntp*>(calloc(1, sizeof(Sntp)));
    tovu_check(sntp);
    sntp->event_loop = tovu_event_loop_alloc();
    sntp->timer = tovu_event_loop_timer_alloc(sntp->event_loop, sntp_timer_callback,
                                              TovuEventLoopTimerTypePeriodic, sntp);
    tovu_event_loop_set_custom_event_callback(sntp->event_loop, sntp_custom_event, sntp);
    tovu_event_loop_timer_start(sntp->timer, tovu_ms_to_ticks(SNTP_CHECK_PERIOD_MS));
    TOVU_LOG_I(TAG, "Service started");
    tovu_event_loop_run(sntp->event_loop);
    tovu_crash("SntpSrv loop returned");
}
