// Calendar initialisation, initialisation mode and synchronisation of the low-level RTC driver.

#include "stm32u5xx_ll_rtc.h"

#include "chip/wait.h"

namespace {

constexpr uint32_t kTimeoutUs = 1000000; // far beyond the few RTC clock cycles either takes

// Polls the given condition under the shared limit; false means that time ran out, which the
// callers turn into ERROR.
template <typename Done>
bool wait_for(Done done) {
    return chip_wait_until(done, kTimeoutUs);
}

} // namespace

extern "C" void LL_RTC_StructInit(LL_RTC_InitTypeDef* init) {
    init->HourFormat = LL_RTC_HOURFORMAT_24HOUR;
    // The dividers are the values plus one: 128 * 256 = 32768.
    init->AsynchPrescaler = 0x7FU;
    init->SynchPrescaler = 0xFFU;
}

extern "C" ErrorStatus LL_RTC_EnterInitMode(RTC_TypeDef* rtc) {
    // Already in initialisation mode: no new request or wait is needed.
    if (LL_RTC_IsActiveFlag_INIT(rtc) != 0U) {
        return SUCCESS;
    }
    LL_RTC_EnableInitMode(rtc);
    return wait_for([rtc] { return LL_RTC_IsActiveFlag_INIT(rtc) != 0U; }) ? SUCCESS : ERROR;
}

extern "C" ErrorStatus LL_RTC_ExitInitMode(RTC_TypeDef* rtc) {
    LL_RTC_DisableInitMode(rtc);
    // With the shadow registers bypassed, reads go straight to the calendar, so there is nothing
    // to wait for.
    if (LL_RTC_IsShadowRegBypassEnabled(rtc) == 0U) {
        return LL_RTC_WaitForSynchro(rtc);
    }
    return SUCCESS;
}

extern "C" ErrorStatus LL_RTC_WaitForSynchro(RTC_TypeDef* rtc) {
    // Without this clearing, a flag left from an earlier synchronisation would end the wait at
    // once.
    LL_RTC_ClearFlag_RS(rtc);
    return wait_for([rtc] { return LL_RTC_IsActiveFlag_RS(rtc) != 0U; }) ? SUCCESS : ERROR;
}

extern "C" ErrorStatus LL_RTC_Init(RTC_TypeDef* rtc, LL_RTC_InitTypeDef* init) {
    ErrorStatus status = ERROR;
    LL_RTC_DisableWriteProtection(rtc);
    if (LL_RTC_EnterInitMode(rtc) == SUCCESS) {
        LL_RTC_SetHourFormat(rtc, init->HourFormat);
        // The two prescalers take two separate writes, the synchronous one first.
        LL_RTC_SetSynchPrescaler(rtc, init->SynchPrescaler & RTC_PRER_PREDIV_S);
        // Masking truncates: 0x80 would become 0.
        LL_RTC_SetAsynchPrescaler(rtc, init->AsynchPrescaler & 0x7FU);
        // An ERROR from here means that synchronisation timed out, with the new settings already
        // written.
        status = LL_RTC_ExitInitMode(rtc);
    }
    // Reached on both paths, so a failed entry also restores the protection.
    LL_RTC_EnableWriteProtection(rtc);
    return status;
}
