/**
 * @file rtc.h
 * Real-time clock: calendar in BCD (time register TR, date register DR), initialisation and
 * status (ICSR), prescalers, control and the write-protection key register. The RTC lives in
 * the backup domain: its registers keep their values across a chip reset, and writing them needs
 * backup-domain write access (PWR DBPR) and, for the protected ones, the unlock keys 0xCA, 0x53.
 */
#pragma once

#include "chip/memory_map.h"
#include "chip/reg.h"

/* Lays the clock's registers over RTC_BASE and gives their field masks. Setting the calendar
   follows a fixed order: open backup-domain access, write both keys to WPR, request INIT in ICSR,
   wait for INITF, write PRER, TR and DR, then clear INIT and lock WPR again. Reading needs no
   unlocking but depends on the shadow registers and RSF. Alarm, wake-up and time-stamp functions
   share CR for their enables and SR and SCR for their flags. */
typedef struct {
    __IO_REG32 TR;           /* 0x00 time */
    /* With shadow registers in use, reading SSR or TR freezes the later ones until DR is read.
       Read DR last and do not skip it, or the next reading returns old values. */
    __IO_REG32 DR;           /* 0x04 date */
    __IO_REG32 SSR;          /* 0x08 sub-second */
    __IO_REG32 ICSR;         /* 0x0C initialisation control and status */
    __IO_REG32 PRER;         /* 0x10 prescaler */
    __IO_REG32 WUTR;         /* 0x14 wake-up timer */
    __IO_REG32 CR;           /* 0x18 control */
    __IO_REG32 PRIVCFGR;     /* 0x1C privilege configuration */
    __IO_REG32 SECCFGR;      /* 0x20 secure configuration */
    __IO_REG32 WPR;          /* 0x24 write protection */
    __IO_REG32 CALR;         /* 0x28 calibration */
    __IO_REG32 SHIFTR;       /* 0x2C shift control */
    __IO_REG32 TSTR;         /* 0x30 time stamp time */
    __IO_REG32 TSDR;         /* 0x34 time stamp date */
    __IO_REG32 TSSSR;        /* 0x38 time stamp sub-second */
    /* Reserved words use the register type here; it is as wide as a plain word, so the offsets
       hold either way. */
    __IO_REG32 RESERVED0;    /* 0x3C */
    __IO_REG32 ALRMAR;       /* 0x40 alarm A */
    __IO_REG32 ALRMASSR;     /* 0x44 */
    __IO_REG32 ALRMBR;       /* 0x48 alarm B */
    __IO_REG32 ALRMBSSR;     /* 0x4C */
    __IO_REG32 SR;           /* 0x50 status */
    __IO_REG32 MISR;         /* 0x54 masked interrupt status */
    __IO_REG32 SMISR;        /* 0x58 secure masked interrupt status */
    /* Clears flags reported in SR by writing ones, so a plain assignment is enough and zeros leave
       other flags alone. */
    __IO_REG32 SCR;          /* 0x5C status clear */
    __IO_REG32 RESERVED1[4]; /* 0x60 - 0x6C */
    __IO_REG32 ALRABINR;     /* 0x70 */
    __IO_REG32 ALRBBINR;     /* 0x74 */
} RTC_TypeDef;

#define RTC ((RTC_TypeDef*)RTC_BASE)

/* Each decimal digit has its own field, aligned to a nibble, so the register reads as the time in
   hexadecimal: 23:59:58 is 0x00235958. Convert with tens * 10 + units, never as one binary number. */
#define RTC_TR_SU_Pos 0U
#define RTC_TR_SU_Msk (0xFUL << RTC_TR_SU_Pos)
#define RTC_TR_SU RTC_TR_SU_Msk /* second units */
/* Three bits are enough because the tens of seconds run from 0 to 5. Mask before converting. */
#define RTC_TR_ST_Pos 4U
#define RTC_TR_ST_Msk (0x7UL << RTC_TR_ST_Pos)
#define RTC_TR_ST RTC_TR_ST_Msk /* second tens */
#define RTC_TR_MNU_Pos 8U
#define RTC_TR_MNU_Msk (0xFUL << RTC_TR_MNU_Pos)
#define RTC_TR_MNU RTC_TR_MNU_Msk
#define RTC_TR_MNT_Pos 12U
#define RTC_TR_MNT_Msk (0x7UL << RTC_TR_MNT_Pos)
#define RTC_TR_MNT RTC_TR_MNT_Msk
#define RTC_TR_HU_Pos 16U
#define RTC_TR_HU_Msk (0xFUL << RTC_TR_HU_Pos)
#define RTC_TR_HU RTC_TR_HU_Msk
/* Two bits, for tens of 0 to 2. PM lies directly above, so a wider mask would mix it into the
   hour. */
#define RTC_TR_HT_Pos 20U
#define RTC_TR_HT_Msk (0x3UL << RTC_TR_HT_Pos)
#define RTC_TR_HT RTC_TR_HT_Msk
/* Meaningful with FMT set to AM/PM; in 24-hour format it stays zero. */
#define RTC_TR_PM_Pos 22U
#define RTC_TR_PM_Msk (0x1UL << RTC_TR_PM_Pos)
#define RTC_TR_PM RTC_TR_PM_Msk
/* Packed like the time, except that the weekday shares a nibble with the month tens. Wednesday 31
   December of year 25 is 0x257231: year 0x25, then 7 for weekday 3 * 2 + month tens 1, month units
   2, day 0x31. */
#define RTC_DR_DU_Pos 0U
#define RTC_DR_DU_Msk (0xFUL << RTC_DR_DU_Pos)
#define RTC_DR_DU RTC_DR_DU_Msk /* day units */
#define RTC_DR_DT_Pos 4U
#define RTC_DR_DT_Msk (0x3UL << RTC_DR_DT_Pos)
#define RTC_DR_DT RTC_DR_DT_Msk
#define RTC_DR_MU_Pos 8U
#define RTC_DR_MU_Msk (0xFUL << RTC_DR_MU_Pos)
#define RTC_DR_MU RTC_DR_MU_Msk /* month units */
/* A single bit, as the month tens are 0 or 1. Reading the whole nibble would bring in the weekday,
   giving 72 instead of 12 in the example above. */
#define RTC_DR_MT_Pos 12U
#define RTC_DR_MT_Msk (0x1UL << RTC_DR_MT_Pos)
#define RTC_DR_MT RTC_DR_MT_Msk
/* Set by software along with the date; zero is not a valid weekday. */
#define RTC_DR_WDU_Pos 13U
#define RTC_DR_WDU_Msk (0x7UL << RTC_DR_WDU_Pos)
#define RTC_DR_WDU RTC_DR_WDU_Msk /* weekday, 1 Monday ... 7 Sunday */
/* Only two year digits are stored, so software has to supply the century. */
#define RTC_DR_YU_Pos 16U
#define RTC_DR_YU_Msk (0xFUL << RTC_DR_YU_Pos)
#define RTC_DR_YU RTC_DR_YU_Msk /* year units */
#define RTC_DR_YT_Pos 20U
#define RTC_DR_YT_Msk (0xFUL << RTC_DR_YT_Pos)
#define RTC_DR_YT RTC_DR_YT_Msk
/* Counts down from PREDIV_S, so the elapsed fraction is (PREDIV_S - SS) / (PREDIV_S + 1). With
   PREDIV_S 255 and SS 63 that is 192 / 256, or 0.75 s. */
#define RTC_SSR_SS_Pos 0U
#define RTC_SSR_SS_Msk (0xFFFFFFFFUL << RTC_SSR_SS_Pos)
#define RTC_SSR_SS RTC_SSR_SS_Msk
/* With the wake-up timer disabled, wait for this flag before writing WUTR or WUCKSEL. */
#define RTC_ICSR_WUTWF_Pos 2U
#define RTC_ICSR_WUTWF_Msk (0x1UL << RTC_ICSR_WUTWF_Pos)
#define RTC_ICSR_WUTWF RTC_ICSR_WUTWF_Msk
#define RTC_ICSR_SHPF_Pos 3U
#define RTC_ICSR_SHPF_Msk (0x1UL << RTC_ICSR_SHPF_Pos)
#define RTC_ICSR_SHPF RTC_ICSR_SHPF_Msk
/* Tells after a reset whether the calendar already holds a date. A year of 00 reads as not
   initialised even if it was set on purpose. */
#define RTC_ICSR_INITS_Pos 4U
#define RTC_ICSR_INITS_Msk (0x1UL << RTC_ICSR_INITS_Pos)
#define RTC_ICSR_INITS RTC_ICSR_INITS_Msk /* calendar initialised (year not 0) */
/* Clear it and wait for it to return before reading the calendar after a wake-up or
   initialisation; until then the shadow registers may hold old values. */
#define RTC_ICSR_RSF_Pos 5U
#define RTC_ICSR_RSF_Msk (0x1UL << RTC_ICSR_RSF_Pos)
#define RTC_ICSR_RSF RTC_ICSR_RSF_Msk /* registers synchronised */
/* Wait for this after setting INIT: calendar and prescaler writes are accepted only once it is
   set. */
#define RTC_ICSR_INITF_Pos 6U
#define RTC_ICSR_INITF_Msk (0x1UL << RTC_ICSR_INITF_Pos)
#define RTC_ICSR_INITF RTC_ICSR_INITF_Msk /* initialisation mode entered */
/* Stops the calendar while set. Clearing it starts counting from the values just written. */
#define RTC_ICSR_INIT_Pos 7U
#define RTC_ICSR_INIT_Msk (0x1UL << RTC_ICSR_INIT_Pos)
#define RTC_ICSR_INIT RTC_ICSR_INIT_Msk /* initialisation mode request */
#define RTC_ICSR_BIN_Pos 8U
#define RTC_ICSR_BIN_Msk (0x3UL << RTC_ICSR_BIN_Pos)
#define RTC_ICSR_BIN RTC_ICSR_BIN_Msk
#define RTC_ICSR_BCDU_Pos 10U
#define RTC_ICSR_BCDU_Msk (0x7UL << RTC_ICSR_BCDU_Pos)
#define RTC_ICSR_BCDU RTC_ICSR_BCDU_Msk
/* Set while a CALR write is being taken over; wait for it to clear before writing CALR again. */
#define RTC_ICSR_RECALPF_Pos 16U
#define RTC_ICSR_RECALPF_Msk (0x1UL << RTC_ICSR_RECALPF_Pos)
#define RTC_ICSR_RECALPF RTC_ICSR_RECALPF_Msk
/* Synchronous divider minus one. With a 32768 Hz clock, PREDIV_A 127 and PREDIV_S 255 give 32768 /
   (128 * 256) = 1 Hz, written as 0x007F00FF. */
#define RTC_PRER_PREDIV_S_Pos 0U
#define RTC_PRER_PREDIV_S_Msk (0x7FFFUL << RTC_PRER_PREDIV_S_Pos)
#define RTC_PRER_PREDIV_S RTC_PRER_PREDIV_S_Msk
/* Asynchronous divider minus one, ahead of the synchronous one. A larger value saves power but
   leaves fewer sub-second steps. */
#define RTC_PRER_PREDIV_A_Pos 16U
#define RTC_PRER_PREDIV_A_Msk (0x7FUL << RTC_PRER_PREDIV_A_Pos)
#define RTC_PRER_PREDIV_A RTC_PRER_PREDIV_A_Msk
#define RTC_CR_WUCKSEL_Pos 0U
#define RTC_CR_WUCKSEL_Msk (0x7UL << RTC_CR_WUCKSEL_Pos)
#define RTC_CR_WUCKSEL RTC_CR_WUCKSEL_Msk
#define RTC_CR_TSEDGE_Pos 3U
#define RTC_CR_TSEDGE_Msk (0x1UL << RTC_CR_TSEDGE_Pos)
#define RTC_CR_TSEDGE RTC_CR_TSEDGE_Msk
#define RTC_CR_REFCKON_Pos 4U
#define RTC_CR_REFCKON_Msk (0x1UL << RTC_CR_REFCKON_Pos)
#define RTC_CR_REFCKON RTC_CR_REFCKON_Msk
/* With this set, a reading can straddle a tick, so read the registers twice and compare; RSF then
   needs no waiting. */
#define RTC_CR_BYPSHAD_Pos 5U
#define RTC_CR_BYPSHAD_Msk (0x1UL << RTC_CR_BYPSHAD_Pos)
#define RTC_CR_BYPSHAD RTC_CR_BYPSHAD_Msk /* calendar read directly, no shadow registers */
/* Change it only in initialisation mode, and rewrite the hours, whose encoding depends on it. */
#define RTC_CR_FMT_Pos 6U
#define RTC_CR_FMT_Msk (0x1UL << RTC_CR_FMT_Pos)
#define RTC_CR_FMT RTC_CR_FMT_Msk /* 0: 24-hour format, 1: AM/PM */
/* Bits 8 to 11 enable alarm A, alarm B, the wake-up timer and the time stamp; the matching
   interrupt enables are four bits higher, so ALRAE 8 goes with ALRAIE 12. */
#define RTC_CR_ALRAE_Pos 8U
#define RTC_CR_ALRAE_Msk (0x1UL << RTC_CR_ALRAE_Pos)
#define RTC_CR_ALRAE RTC_CR_ALRAE_Msk
#define RTC_CR_ALRBE_Pos 9U
#define RTC_CR_ALRBE_Msk (0x1UL << RTC_CR_ALRBE_Pos)
#define RTC_CR_ALRBE RTC_CR_ALRBE_Msk
/* Must be clear while the wake-up reload value or clock selection is being changed. */
#define RTC_CR_WUTE_Pos 10U
#define RTC_CR_WUTE_Msk (0x1UL << RTC_CR_WUTE_Pos)
#define RTC_CR_WUTE RTC_CR_WUTE_Msk
#define RTC_CR_TSE_Pos 11U
#define RTC_CR_TSE_Msk (0x1UL << RTC_CR_TSE_Pos)
#define RTC_CR_TSE RTC_CR_TSE_Msk
#define RTC_CR_ALRAIE_Pos 12U
#define RTC_CR_ALRAIE_Msk (0x1UL << RTC_CR_ALRAIE_Pos)
#define RTC_CR_ALRAIE RTC_CR_ALRAIE_Msk
#define RTC_CR_ALRBIE_Pos 13U
#define RTC_CR_ALRBIE_Msk (0x1UL << RTC_CR_ALRBIE_Pos)
#define RTC_CR_ALRBIE RTC_CR_ALRBIE_Msk
#define RTC_CR_WUTIE_Pos 14U
#define RTC_CR_WUTIE_Msk (0x1UL << RTC_CR_WUTIE_Pos)
#define RTC_CR_WUTIE RTC_CR_WUTIE_Msk
#define RTC_CR_TSIE_Pos 15U
#define RTC_CR_TSIE_Msk (0x1UL << RTC_CR_TSIE_Pos)
#define RTC_CR_TSIE RTC_CR_TSIE_Msk
/* Writing one moves the running calendar an hour forward without entering initialisation mode;
   SUB1H moves it back. Both read as zero. */
#define RTC_CR_ADD1H_Pos 16U
#define RTC_CR_ADD1H_Msk (0x1UL << RTC_CR_ADD1H_Pos)
#define RTC_CR_ADD1H RTC_CR_ADD1H_Msk
#define RTC_CR_SUB1H_Pos 17U
#define RTC_CR_SUB1H_Msk (0x1UL << RTC_CR_SUB1H_Pos)
#define RTC_CR_SUB1H RTC_CR_SUB1H_Msk
/* Free for software to note whether the daylight-saving shift has been made, which ADD1H and SUB1H
   do not record. */
#define RTC_CR_BKP_Pos 18U
#define RTC_CR_BKP_Msk (0x1UL << RTC_CR_BKP_Pos)
#define RTC_CR_BKP RTC_CR_BKP_Msk
#define RTC_CR_COSEL_Pos 19U
#define RTC_CR_COSEL_Msk (0x1UL << RTC_CR_COSEL_Pos)
#define RTC_CR_COSEL RTC_CR_COSEL_Msk
#define RTC_CR_POL_Pos 20U
#define RTC_CR_POL_Msk (0x1UL << RTC_CR_POL_Pos)
#define RTC_CR_POL RTC_CR_POL_Msk
/* Selects what drives the alarm output; zero turns that output off. */
#define RTC_CR_OSEL_Pos 21U
#define RTC_CR_OSEL_Msk (0x3UL << RTC_CR_OSEL_Pos)
#define RTC_CR_OSEL RTC_CR_OSEL_Msk
#define RTC_CR_COE_Pos 23U
#define RTC_CR_COE_Msk (0x1UL << RTC_CR_COE_Pos)
#define RTC_CR_COE RTC_CR_COE_Msk
/* Privilege bits, with the same positions as the security bits in SECCFGR: 0 to 3 for alarm A,
   alarm B, wake-up timer and time stamp, 13 for calibration, 14 for initialisation and 15 for the
   whole block. */
#define RTC_PRIVCFGR_ALRAPRIV_Pos 0U
#define RTC_PRIVCFGR_ALRAPRIV_Msk (0x1UL << RTC_PRIVCFGR_ALRAPRIV_Pos)
#define RTC_PRIVCFGR_ALRAPRIV RTC_PRIVCFGR_ALRAPRIV_Msk
#define RTC_PRIVCFGR_ALRBPRIV_Pos 1U
#define RTC_PRIVCFGR_ALRBPRIV_Msk (0x1UL << RTC_PRIVCFGR_ALRBPRIV_Pos)
#define RTC_PRIVCFGR_ALRBPRIV RTC_PRIVCFGR_ALRBPRIV_Msk
#define RTC_PRIVCFGR_WUTPRIV_Pos 2U
#define RTC_PRIVCFGR_WUTPRIV_Msk (0x1UL << RTC_PRIVCFGR_WUTPRIV_Pos)
#define RTC_PRIVCFGR_WUTPRIV RTC_PRIVCFGR_WUTPRIV_Msk
#define RTC_PRIVCFGR_TSPRIV_Pos 3U
#define RTC_PRIVCFGR_TSPRIV_Msk (0x1UL << RTC_PRIVCFGR_TSPRIV_Pos)
#define RTC_PRIVCFGR_TSPRIV RTC_PRIVCFGR_TSPRIV_Msk
#define RTC_PRIVCFGR_CALPRIV_Pos 13U
#define RTC_PRIVCFGR_CALPRIV_Msk (0x1UL << RTC_PRIVCFGR_CALPRIV_Pos)
#define RTC_PRIVCFGR_CALPRIV RTC_PRIVCFGR_CALPRIV_Msk
#define RTC_PRIVCFGR_INITPRIV_Pos 14U
#define RTC_PRIVCFGR_INITPRIV_Msk (0x1UL << RTC_PRIVCFGR_INITPRIV_Pos)
#define RTC_PRIVCFGR_INITPRIV RTC_PRIVCFGR_INITPRIV_Msk
#define RTC_PRIVCFGR_PRIV_Pos 15U
#define RTC_PRIVCFGR_PRIV_Msk (0x1UL << RTC_PRIVCFGR_PRIV_Pos)
#define RTC_PRIVCFGR_PRIV RTC_PRIVCFGR_PRIV_Msk
/* Security counterpart of PRIVCFGR. The two settings are independent, so a function that needs
   both must have its bit set in each register. */
#define RTC_SECCFGR_ALRASEC_Pos 0U
#define RTC_SECCFGR_ALRASEC_Msk (0x1UL << RTC_SECCFGR_ALRASEC_Pos)
#define RTC_SECCFGR_ALRASEC RTC_SECCFGR_ALRASEC_Msk
#define RTC_SECCFGR_ALRBSEC_Pos 1U
#define RTC_SECCFGR_ALRBSEC_Msk (0x1UL << RTC_SECCFGR_ALRBSEC_Pos)
#define RTC_SECCFGR_ALRBSEC RTC_SECCFGR_ALRBSEC_Msk
#define RTC_SECCFGR_WUTSEC_Pos 2U
#define RTC_SECCFGR_WUTSEC_Msk (0x1UL << RTC_SECCFGR_WUTSEC_Pos)
#define RTC_SECCFGR_WUTSEC RTC_SECCFGR_WUTSEC_Msk
#define RTC_SECCFGR_TSSEC_Pos 3U
#define RTC_SECCFGR_TSSEC_Msk (0x1UL << RTC_SECCFGR_TSSEC_Pos)
#define RTC_SECCFGR_TSSEC RTC_SECCFGR_TSSEC_Msk
#define RTC_SECCFGR_CALSEC_Pos 13U
#define RTC_SECCFGR_CALSEC_Msk (0x1UL << RTC_SECCFGR_CALSEC_Pos)
#define RTC_SECCFGR_CALSEC RTC_SECCFGR_CALSEC_Msk
#define RTC_SECCFGR_INITSEC_Pos 14U
#define RTC_SECCFGR_INITSEC_Msk (0x1UL << RTC_SECCFGR_INITSEC_Pos)
#define RTC_SECCFGR_INITSEC RTC_SECCFGR_INITSEC_Msk
#define RTC_SECCFGR_SEC_Pos 15U
#define RTC_SECCFGR_SEC_Msk (0x1UL << RTC_SECCFGR_SEC_Pos)
#define RTC_SECCFGR_SEC RTC_SECCFGR_SEC_Msk
/* The two keys must be separate writes in order. Write them by plain assignment, and lock again
   afterwards, for example with 0xFF, so that a stray write cannot alter the clock. */
#define RTC_WPR_KEY_Pos 0U
#define RTC_WPR_KEY_Msk (0xFFUL << RTC_WPR_KEY_Pos)
#define RTC_WPR_KEY RTC_WPR_KEY_Msk /* 0xCA then 0x53 unlock, any other value locks */

#if defined(__cplusplus)
#include <stddef.h>
/* Checked only in C++ builds. The four anchors narrow down a slip: if WPR holds but ALRMAR fails,
   the fault lies between 0x28 and 0x3C. */
static_assert(offsetof(RTC_TypeDef, WPR) == 0x24 && offsetof(RTC_TypeDef, ALRMAR) == 0x40 &&
                  offsetof(RTC_TypeDef, SCR) == 0x5C && offsetof(RTC_TypeDef, ALRBBINR) == 0x74,
              "RTC register layout");
#endif
