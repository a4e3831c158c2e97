/**
 * @file stm32u5xx_ll_rtc.h
 * Low-level RTC driver, with the vendor's names: calendar initialisation (hour format and
 * prescalers, LL_RTC_Init), initialisation mode, shadow-register synchronisation, the write
 * protection and the tamper unit's backup registers.
 *
 * The waits for the hardware (initialisation mode entered, registers synchronised) are bounded
 * by the system tick: 1000 of its COUNTFLAG periods, so the tick must be counting.
 */
#pragma once

#include <stdint.h>

#include "stm32u5xx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LL_RTC_HOURFORMAT_24HOUR 0x00000000U
#define LL_RTC_HOURFORMAT_AMPM RTC_CR_FMT

#define LL_RTC_WRITE_PROTECTION_DISABLE_KEY1 0xCAU
#define LL_RTC_WRITE_PROTECTION_DISABLE_KEY2 0x53U
#define LL_RTC_WRITE_PROTECTION_ENABLE_KEY 0xFFU

/* Backup registers of the tamper unit */
#define LL_RTC_BKP_DR0 0x00U
#define LL_RTC_BKP_DR1 0x01U
#define LL_RTC_BKP_DR2 0x02U
#define LL_RTC_BKP_DR3 0x03U
#define LL_RTC_BKP_DR4 0x04U
#define LL_RTC_BKP_DR5 0x05U
#define LL_RTC_BKP_DR6 0x06U
#define LL_RTC_BKP_DR7 0x07U
#define LL_RTC_BKP_DR31 0x1FU

typedef struct {
    uint32_t HourFormat;      /* LL_RTC_HOURFORMAT_* */
    uint32_t AsynchPrescaler; /* 0 to 0x7F */
    uint32_t SynchPrescaler;  /* 0 to 0x7FFF */
} LL_RTC_InitTypeDef;

/** Sets the hour format and both prescalers in initialisation mode, with the write protection
 *  lifted for the duration; SUCCESS, or ERROR when initialisation mode was not reached. */
ErrorStatus LL_RTC_Init(RTC_TypeDef* RTCx, LL_RTC_InitTypeDef* RTC_InitStruct);

/** 24-hour format, prescalers 127 and 255 (1 Hz from a 32768 Hz clock). */
void LL_RTC_StructInit(LL_RTC_InitTypeDef* RTC_InitStruct);

/** Requests initialisation mode and waits until the RTC reports it (write protection must be
 *  lifted); ERROR on timeout. */
ErrorStatus LL_RTC_EnterInitMode(RTC_TypeDef* RTCx);

/** Leaves initialisation mode; with shadow registers in use, waits for their synchronisation. */
ErrorStatus LL_RTC_ExitInitMode(RTC_TypeDef* RTCx);

/** Clears the registers-synchronised flag and waits until the hardware sets it again. */
ErrorStatus LL_RTC_WaitForSynchro(RTC_TypeDef* RTCx);

static inline void LL_RTC_DisableWriteProtection(RTC_TypeDef* RTCx) {
    WRITE_REG(RTCx->WPR, LL_RTC_WRITE_PROTECTION_DISABLE_KEY1);
    WRITE_REG(RTCx->WPR, LL_RTC_WRITE_PROTECTION_DISABLE_KEY2);
}
static inline void LL_RTC_EnableWriteProtection(RTC_TypeDef* RTCx) {
    WRITE_REG(RTCx->WPR, LL_RTC_WRITE_PROTECTION_ENABLE_KEY);
}

/** Requests initialisation mode (INIT); writes ones to the flags cleared by writing zero. */
static inline void LL_RTC_EnableInitMode(RTC_TypeDef* RTCx) {
    WRITE_REG(RTCx->ICSR, RTC_ICSR_INIT | RTC_ICSR_RSF);
}
static inline void LL_RTC_DisableInitMode(RTC_TypeDef* RTCx) {
    WRITE_REG(RTCx->ICSR, RTC_ICSR_RSF);
}
static inline uint32_t LL_RTC_IsActiveFlag_INIT(RTC_TypeDef* RTCx) {
    return (READ_BIT(RTCx->ICSR, RTC_ICSR_INITF) == RTC_ICSR_INITF) ? 1U : 0U;
}
static inline uint32_t LL_RTC_IsActiveFlag_INITS(RTC_TypeDef* RTCx) {
    return (READ_BIT(RTCx->ICSR, RTC_ICSR_INITS) == RTC_ICSR_INITS) ? 1U : 0U;
}
static inline uint32_t LL_RTC_IsActiveFlag_RS(RTC_TypeDef* RTCx) {
    return (READ_BIT(RTCx->ICSR, RTC_ICSR_RSF) == RTC_ICSR_RSF) ? 1U : 0U;
}
/** Clears the registers-synchronised flag, keeping the initialisation request as it is. */
static inline void LL_RTC_ClearFlag_RS(RTC_TypeDef* RTCx) {
    WRITE_REG(RTCx->ICSR, READ_BIT(RTCx->ICSR, RTC_ICSR_INIT));
}
static inline uint32_t LL_RTC_IsShadowRegBypassEnabled(RTC_TypeDef* RTCx) {
    return (READ_BIT(RTCx->CR, RTC_CR_BYPSHAD) == RTC_CR_BYPSHAD) ? 1U : 0U;
}

static inline void LL_RTC_SetHourFormat(RTC_TypeDef* RTCx, uint32_t HourFormat) {
    MODIFY_REG(RTCx->CR, RTC_CR_FMT, HourFormat);
}
static inline uint32_t LL_RTC_GetHourFormat(RTC_TypeDef* RTCx) {
    return READ_BIT(RTCx->CR, RTC_CR_FMT);
}
static inline void LL_RTC_SetAsynchPrescaler(RTC_TypeDef* RTCx, uint32_t AsynchPrescaler) {
    MODIFY_REG(RTCx->PRER, RTC_PRER_PREDIV_A, AsynchPrescaler << RTC_PRER_PREDIV_A_Pos);
}
static inline uint32_t LL_RTC_GetAsynchPrescaler(RTC_TypeDef* RTCx) {
    return READ_BIT(RTCx->PRER, RTC_PRER_PREDIV_A) >> RTC_PRER_PREDIV_A_Pos;
}
static inline void LL_RTC_SetSynchPrescaler(RTC_TypeDef* RTCx, uint32_t SynchPrescaler) {
    MODIFY_REG(RTCx->PRER, RTC_PRER_PREDIV_S, SynchPrescaler);
}
static inline uint32_t LL_RTC_GetSynchPrescaler(RTC_TypeDef* RTCx) {
    return READ_BIT(RTCx->PRER, RTC_PRER_PREDIV_S);
}

/** The time register in BCD as 0x00HHMMSS (and the date register as 0xWWDDMMYY). */
static inline uint32_t LL_RTC_TIME_Get(RTC_TypeDef* RTCx) {
    uint32_t tr = READ_REG(RTCx->TR);
    return ((tr & (RTC_TR_HT | RTC_TR_HU)) >> RTC_TR_HU_Pos << 16) |
           ((tr & (RTC_TR_MNT | RTC_TR_MNU)) >> RTC_TR_MNU_Pos << 8) |
           ((tr & (RTC_TR_ST | RTC_TR_SU)) >> RTC_TR_SU_Pos);
}
static inline uint32_t LL_RTC_DATE_Get(RTC_TypeDef* RTCx) {
    uint32_t dr = READ_REG(RTCx->DR);
    return ((dr & RTC_DR_WDU) >> RTC_DR_WDU_Pos << 24) |
           ((dr & (RTC_DR_DT | RTC_DR_DU)) >> RTC_DR_DU_Pos << 16) |
           ((dr & (RTC_DR_MT | RTC_DR_MU)) >> RTC_DR_MU_Pos << 8) |
           ((dr & (RTC_DR_YT | RTC_DR_YU)) >> RTC_DR_YU_Pos);
}

static inline void LL_RTC_BKP_SetRegister(TAMP_TypeDef* TAMPx, uint32_t BackupRegister,
                                          uint32_t Data) {
    WRITE_REG(TAMPx->BKPR[BackupRegister], Data);
}
static inline uint32_t LL_RTC_BKP_GetRegister(TAMP_TypeDef* TAMPx, uint32_t BackupRegister) {
    return READ_REG(TAMPx->BKPR[BackupRegister]);
}

#ifdef __cplusplus
}
#endif
