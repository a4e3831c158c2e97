// The real-time clock and its set marker.

#include "tovu_hal_rtc.h"

#include "tovu_hal_bus.h"
#include "tovu_hal_cortex.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"

#include <stm32u5xx.h>
#include <stm32u5xx_ll_rtc.h>

#define TAG "TovuHalRtc"

namespace {

constexpr uint32_t kAsynchPrescaler = 127U; // 32768 Hz / 128 / 256 = 1 Hz
constexpr uint32_t kSynchPrescaler = 255U;
constexpr uint32_t kBackupAccessTimeoutUs = 10000U;
constexpr uint32_t kLseTimeoutUs = 5000000U;
constexpr uint32_t kInitModeTimeoutUs = 100000U; // a few RTC clock cycles are enough
constexpr uint32_t kSyncTimeoutUs = 100000U;

const DateTime kDefaultDate = {0, 0, 0, 1, 1, 2025, 3}; // 2025-01-01 00:00:00, Wednesday

template <typename Ready>
bool wait_for(Ready ready, uint32_t timeout_us) {
    return tovu_hal_cortex_wait(ready, timeout_us, tovu_hal_wait_false());
}

// Whether the calendar already runs as this firmware sets it up: initialised (INITS), 24-hour
// format and the 1 Hz prescalers.
bool calendar_is_set_up() {
    return LL_RTC_IsActiveFlag_INITS(RTC) != 0U && (RTC->CR & RTC_CR_FMT) == 0U &&
           RTC->PRER == ((kAsynchPrescaler << RTC_PRER_PREDIV_A_Pos) | kSynchPrescaler);
}

uint32_t bcd(uint32_t value) {
    return ((value / 10U) << 4) | (value % 10U);
}

uint32_t from_bcd(uint32_t value) {
    return ((value >> 4) & 0xFU) * 10U + (value & 0xFU);
}

bool in_interrupt() {
    return __get_IPSR() != 0U;
}

} // namespace

void tovu_hal_rtc_start_clock_and_switch(void) {
    if ((RCC->AHB3ENR & RCC_AHB3ENR_PWREN) == 0U) {
        tovu_hal_bus_enable(TovuHalBusPWR);
    }
    if ((PWR->DBPR & PWR_DBPR_DBP) == 0U) {
        PWR->DBPR |= PWR_DBPR_DBP;
        tovu_hal_cortex_wait([] { return (PWR->DBPR & PWR_DBPR_DBP) != 0U; },
                             kBackupAccessTimeoutUs,
                             tovu_hal_wait_crash("Backup domain access failed"));
    }
    // A backup-domain reset is the only way to choose the RTC clock again.
    RCC->BDCR |= RCC_BDCR_BDRST;
    RCC->BDCR &= ~RCC_BDCR_BDRST;
    RCC->BDCR &= ~RCC_BDCR_LSEDRV; // low drive
    RCC->BDCR |= RCC_BDCR_LSEON;
    tovu_hal_cortex_wait([] { return (RCC->BDCR & RCC_BDCR_LSERDY) != 0U; }, kLseTimeoutUs,
                         tovu_hal_wait_crash("LSE not ready"));
    RCC->BDCR = (RCC->BDCR & ~RCC_BDCR_RTCSEL) | RCC_BDCR_RTCSEL_0; // LSE
}

void tovu_hal_rtc_clock_enable(void) {
    RCC->BDCR |= RCC_BDCR_RTCEN;
    TOVU_CRITICAL_ENTER();
    RCC->APB3ENR |= RCC_APB3ENR_RTCAPBEN;
    RCC->APB3SMENR |= RCC_APB3SMENR_RTCAPBSMEN;
    TOVU_CRITICAL_EXIT();
}

void tovu_hal_rtc_init_early(void) {
    if ((RCC->BDCR & RCC_BDCR_RTCSEL) != RCC_BDCR_RTCSEL_0) {
        tovu_hal_rtc_start_clock_and_switch();
    }
    tovu_hal_rtc_clock_enable();
}

void tovu_hal_rtc_deinit_early(void) {}

void tovu_hal_rtc_init(void) {
    if (calendar_is_set_up()) {
        // Kept across the reset: initialisation mode would stop the calendar and drop the
        // fraction of the current second. The shadow registers were reset with the chip: the
        // first calendar read waits for their synchronisation.
        LL_RTC_DisableWriteProtection(RTC);
        tovu_hal_rtc_sync_shadow();
        LL_RTC_EnableWriteProtection(RTC);
    } else {
        LL_RTC_InitTypeDef init;
        init.HourFormat = LL_RTC_HOURFORMAT_24HOUR;
        init.AsynchPrescaler = kAsynchPrescaler;
        init.SynchPrescaler = kSynchPrescaler;
        if (LL_RTC_Init(RTC, &init) != SUCCESS) {
            TOVU_LOG_E(TAG, "Calendar set-up failed");
        }
    }

    // Backup registers and the RTC open to unprivileged and non-secure code.
    TAMP->PRIVCFGR = 0U;
    TAMP->SECCFGR = 0U;
    RTC->PRIVCFGR = 0U;
    RTC->SECCFGR = 0U;

    if (LL_RTC_BKP_GetRegister(TAMP, LL_RTC_BKP_DR0) != TOVU_HAL_RTC_SET_MARKER) {
        // The date first, then the marker: a power loss between the two leaves the marker
        // missing, so the next start sets the clock again.
        if (tovu_hal_rtc_set_datetime(&kDefaultDate)) {
            LL_RTC_BKP_SetRegister(TAMP, LL_RTC_BKP_DR0, TOVU_HAL_RTC_SET_MARKER);
        } else {
            TOVU_LOG_E(TAG, "Default date not set");
        }
    }
    TOVU_LOG_I(TAG, "Init OK");
}

void tovu_hal_rtc_sync_shadow(void) {
    if (LL_RTC_IsShadowRegBypassEnabled(RTC) != 0U) {
        return;
    }
    LL_RTC_ClearFlag_RS(RTC);
    tovu_hal_cortex_wait([] { return LL_RTC_IsActiveFlag_RS(RTC) != 0U; }, kSyncTimeoutUs,
                         tovu_hal_wait_log(TAG, "Shadow registers not synchronised"));
}

void tovu_hal_rtc_get_datetime(DateTime* datetime) {
    tovu_check(!in_interrupt() && datetime != NULL);
    TOVU_CRITICAL_ENTER();
    uint32_t tr = RTC->TR; // reading the time holds the date until it is read
    uint32_t dr = RTC->DR;
    TOVU_CRITICAL_EXIT();
    datetime->hour = (uint8_t)from_bcd((tr & (RTC_TR_HT | RTC_TR_HU)) >> RTC_TR_HU_Pos);
    datetime->minute = (uint8_t)from_bcd((tr & (RTC_TR_MNT | RTC_TR_MNU)) >> RTC_TR_MNU_Pos);
    datetime->second = (uint8_t)from_bcd((tr & (RTC_TR_ST | RTC_TR_SU)) >> RTC_TR_SU_Pos);
    datetime->year = (uint16_t)(2000U + from_bcd((dr & (RTC_DR_YT | RTC_DR_YU)) >> RTC_DR_YU_Pos));
    datetime->month = (uint8_t)from_bcd((dr & (RTC_DR_MT | RTC_DR_MU)) >> RTC_DR_MU_Pos);
    datetime->day = (uint8_t)from_bcd((dr & (RTC_DR_DT | RTC_DR_DU)) >> RTC_DR_DU_Pos);
    datetime->weekday = (uint8_t)((dr & RTC_DR_WDU) >> RTC_DR_WDU_Pos);
}

bool tovu_hal_rtc_set_datetime(const DateTime* datetime) {
    tovu_check(!in_interrupt() && datetime != NULL);
    if (!datetime_validate_datetime(datetime) ||
        datetime->day >
            datetime_get_days_per_month(datetime_is_leap_year(datetime->year), datetime->month)) {
        TOVU_LOG_E(TAG, "Invalid date %u-%02u-%02u %02u:%02u:%02u weekday %u", datetime->year,
                   datetime->month, datetime->day, datetime->hour, datetime->minute,
                   datetime->second, datetime->weekday);
        return false;
    }
    // Initialisation mode is awaited with interrupts enabled: a stopped RTC clock never grants
    // it, and the wait's bound must not mask interrupts. Only the two writes are masked, so that
    // an interrupt never sees half a date; errors are logged after the critical section.
    LL_RTC_DisableWriteProtection(RTC);
    LL_RTC_EnableInitMode(RTC);
    bool done = wait_for([] { return LL_RTC_IsActiveFlag_INIT(RTC) != 0U; }, kInitModeTimeoutUs);
    if (done) {
        TOVU_CRITICAL_ENTER();
        RTC->TR =
            (RTC->TR & ~(RTC_TR_HT | RTC_TR_HU | RTC_TR_MNT | RTC_TR_MNU | RTC_TR_ST | RTC_TR_SU)) |
            (bcd(datetime->hour) << RTC_TR_HU_Pos) | (bcd(datetime->minute) << RTC_TR_MNU_Pos) |
            (bcd(datetime->second) << RTC_TR_SU_Pos);
        RTC->DR = (RTC->DR & ~(RTC_DR_YT | RTC_DR_YU | RTC_DR_WDU | RTC_DR_MT | RTC_DR_MU |
                               RTC_DR_DT | RTC_DR_DU)) |
                  (bcd(datetime->year - 2000U) << RTC_DR_YU_Pos) |
                  ((uint32_t)datetime->weekday << RTC_DR_WDU_Pos) |
                  (bcd(datetime->month) << RTC_DR_MU_Pos) | (bcd(datetime->day) << RTC_DR_DU_Pos);
        TOVU_CRITICAL_EXIT();
    }
    LL_RTC_DisableInitMode(RTC);
    if (done) {
        tovu_hal_rtc_sync_shadow();
    }
    LL_RTC_EnableWriteProtection(RTC);
    if (!done) {
        TOVU_LOG_E(TAG, "Initialisation mode not reached");
    }
    return done;
}

uint32_t tovu_hal_rtc_get_timestamp(void) {
    DateTime now;
    tovu_hal_rtc_get_datetime(&now);
    // The backup domain can hold a calendar that no set wrote (a set cut short by a reset, a
    // glitch): report it and start the clock again from the default date.
    if (!datetime_validate_datetime(&now) ||
        now.day > datetime_get_days_per_month(datetime_is_leap_year(now.year), now.month)) {
        TOVU_LOG_E(TAG, "Corrupt calendar %u-%02u-%02u %02u:%02u:%02u weekday %u, reset", now.year,
                   now.month, now.day, now.hour, now.minute, now.second, now.weekday);
        if (!tovu_hal_rtc_set_datetime(&kDefaultDate)) {
            return datetime_datetime_to_timestamp(&kDefaultDate);
        }
        tovu_hal_rtc_get_datetime(&now);
    }
    return datetime_datetime_to_timestamp(&now);
}
