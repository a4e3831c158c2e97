/**
 * @file pwr.h
 * Power controller.
 */
#pragma once

#include "chip/memory_map.h"
#include "chip/reg.h"

/* Lays the power controller's registers over PWR_BASE and gives masks for voltage scaling, supply
   monitoring, backup-domain access and standby pulls. Supply and scaling changes are requested in
   one bit and confirmed in another, so code has to wait for the ready flag before relying on them.
   The backup-domain bit also governs whether writes to the RTC take effect. */
typedef struct {
    __IO_REG32 CR1;      /* 0x00 */
    __IO_REG32 CR2;      /* 0x04 */
    __IO_REG32 CR3;      /* 0x08 */
    __IO_REG32 VOSR;     /* 0x0C */
    __IO_REG32 SVMCR;    /* 0x10 */
    __IO_REG32 WUCR1;    /* 0x14 */
    __IO_REG32 WUCR2;    /* 0x18 */
    __IO_REG32 WUCR3;    /* 0x1C */
    __IO_REG32 BDCR1;    /* 0x20 */
    __IO_REG32 BDCR2;    /* 0x24 */
    __IO_REG32 DBPR;     /* 0x28 */
    __IO_REG32 UCPDR;    /* 0x2C */
    __IO_REG32 SECCFGR;  /* 0x30 */
    __IO_REG32 PRIVCFGR; /* 0x34 */
    __IO_REG32 SR;       /* 0x38 */
    __IO_REG32 SVMSR;    /* 0x3C */
    __IO_REG32 BDSR;     /* 0x40 */
    __IO_REG32 WUSR;     /* 0x44 */
    __IO_REG32 WUSCR;    /* 0x48 */
    __IO_REG32 APCR;     /* 0x4C */
    /* From here each port has a pull-up and pull-down pair, 8 bytes per port: port A at 0x50, port
       B at 0x58, and port J, the tenth, at 0x50 + 9 * 8 = 0x98. They act only once APC is set in
       APCR. */
    __IO_REG32 PUCRA;    /* 0x50 */
    __IO_REG32 PDCRA;    /* 0x54 */
    __IO_REG32 PUCRB;    /* 0x58 */
    __IO_REG32 PDCRB;    /* 0x5C */
    __IO_REG32 PUCRC;    /* 0x60 */
    __IO_REG32 PDCRC;    /* 0x64 */
    __IO_REG32 PUCRD;    /* 0x68 */
    __IO_REG32 PDCRD;    /* 0x6C */
    __IO_REG32 PUCRE;    /* 0x70 */
    __IO_REG32 PDCRE;    /* 0x74 */
    __IO_REG32 PUCRF;    /* 0x78 */
    __IO_REG32 PDCRF;    /* 0x7C */
    __IO_REG32 PUCRG;    /* 0x80 */
    __IO_REG32 PDCRG;    /* 0x84 */
    __IO_REG32 PUCRH;    /* 0x88 */
    __IO_REG32 PDCRH;    /* 0x8C */
    __IO_REG32 PUCRI;    /* 0x90 */
    __IO_REG32 PDCRI;    /* 0x94 */
    __IO_REG32 PUCRJ;    /* 0x98 */
    __IO_REG32 PDCRJ;    /* 0x9C */
} PWR_TypeDef;

#define PWR ((PWR_TypeDef*)PWR_BASE)

/* Must be set before writing backup-domain registers such as the RTC's; otherwise those writes are
   ignored. */
#define PWR_DBPR_DBP_Pos 0U
#define PWR_DBPR_DBP_Msk (0x1UL << PWR_DBPR_DBP_Pos)
#define PWR_DBPR_DBP PWR_DBPR_DBP_Msk
/* Inverted sense: setting the bit disables the USB Type-C dead-battery pull-downs, and zero leaves
   them active. */
#define PWR_UCPDR_UCPD_DBDIS_Pos 0U
#define PWR_UCPDR_UCPD_DBDIS_Msk (0x1UL << PWR_UCPDR_UCPD_DBDIS_Pos)
#define PWR_UCPDR_UCPD_DBDIS PWR_UCPDR_UCPD_DBDIS_Msk
#define PWR_UCPDR_UCPD_STBY_Pos 1U
#define PWR_UCPDR_UCPD_STBY_Msk (0x1UL << PWR_UCPDR_UCPD_STBY_Pos)
#define PWR_UCPDR_UCPD_STBY PWR_UCPDR_UCPD_STBY_Msk

#define PWR_VOSR_BOOSTRDY_Pos 14U
#define PWR_VOSR_BOOSTRDY_Msk (0x1UL << PWR_VOSR_BOOSTRDY_Pos)
#define PWR_VOSR_BOOSTRDY PWR_VOSR_BOOSTRDY_Msk
/* Poll this after changing VOS and before raising the clock, since the core supply needs time to
   reach the higher range. */
#define PWR_VOSR_VOSRDY_Pos 15U
#define PWR_VOSR_VOSRDY_Msk (0x1UL << PWR_VOSR_VOSRDY_Pos)
#define PWR_VOSR_VOSRDY PWR_VOSR_VOSRDY_Msk /* voltage scaling ready */
/* A larger value means a higher voltage. Range 1 needs both bits, 0x30000, while range 4 is zero
   and is reached only by clearing the field. */
#define PWR_VOSR_VOS_Pos 16U
#define PWR_VOSR_VOS_Msk (0x3UL << PWR_VOSR_VOS_Pos)
#define PWR_VOSR_VOS PWR_VOSR_VOS_Msk /* 0 range 4, 1 range 3, 2 range 2, 3 range 1 */
#define PWR_VOSR_VOS_0 (0x1UL << PWR_VOSR_VOS_Pos)
#define PWR_VOSR_VOS_1 (0x2UL << PWR_VOSR_VOS_Pos)
/* Request bit for the booster; BOOSTRDY reports when it is ready. */
#define PWR_VOSR_BOOSTEN_Pos 18U
#define PWR_VOSR_BOOSTEN_Msk (0x1UL << PWR_VOSR_BOOSTEN_Pos)
#define PWR_VOSR_BOOSTEN PWR_VOSR_BOOSTEN_Msk
#define PWR_VOSR_USBPWREN_Pos 19U
#define PWR_VOSR_USBPWREN_Msk (0x1UL << PWR_VOSR_USBPWREN_Pos)
#define PWR_VOSR_USBPWREN PWR_VOSR_USBPWREN_Msk
#define PWR_VOSR_USBBOOSTEN_Pos 20U
#define PWR_VOSR_USBBOOSTEN_Msk (0x1UL << PWR_VOSR_USBBOOSTEN_Pos)
#define PWR_VOSR_USBBOOSTEN PWR_VOSR_USBBOOSTEN_Msk
#define PWR_SVMCR_PVDE_Pos 4U
#define PWR_SVMCR_PVDE_Msk (0x1UL << PWR_SVMCR_PVDE_Pos)
#define PWR_SVMCR_PVDE PWR_SVMCR_PVDE_Msk
#define PWR_SVMCR_UVMEN_Pos 24U
#define PWR_SVMCR_UVMEN_Msk (0x1UL << PWR_SVMCR_UVMEN_Pos)
#define PWR_SVMCR_UVMEN PWR_SVMCR_UVMEN_Msk
#define PWR_SVMCR_IO2VMEN_Pos 25U
#define PWR_SVMCR_IO2VMEN_Msk (0x1UL << PWR_SVMCR_IO2VMEN_Pos)
#define PWR_SVMCR_IO2VMEN PWR_SVMCR_IO2VMEN_Msk
/* Removes the isolation of the USB supply, so set it only when that supply is present. */
#define PWR_SVMCR_USV_Pos 28U
#define PWR_SVMCR_USV_Msk (0x1UL << PWR_SVMCR_USV_Pos)
#define PWR_SVMCR_USV PWR_SVMCR_USV_Msk /* VDDUSB valid */
#define PWR_SVMCR_IO2SV_Pos 29U
#define PWR_SVMCR_IO2SV_Msk (0x1UL << PWR_SVMCR_IO2SV_Pos)
#define PWR_SVMCR_IO2SV PWR_SVMCR_IO2SV_Msk /* VDDIO2 independent I/O supply valid */
#define PWR_SVMCR_ASV_Pos 30U
#define PWR_SVMCR_ASV_Msk (0x1UL << PWR_SVMCR_ASV_Pos)
#define PWR_SVMCR_ASV PWR_SVMCR_ASV_Msk
#define PWR_APCR_APC_Pos 0U
#define PWR_APCR_APC_Msk (0x1UL << PWR_APCR_APC_Pos)
#define PWR_APCR_APC PWR_APCR_APC_Msk /* apply the standby pull-up and pull-down registers */

#if defined(__cplusplus)
#include <stddef.h>
/* Checked only in C++ builds. The last register's offset catches a word added or dropped anywhere
   before it. */
static_assert(offsetof(PWR_TypeDef, DBPR) == 0x28 && offsetof(PWR_TypeDef, PUCRA) == 0x50 &&
                  offsetof(PWR_TypeDef, PDCRJ) == 0x9C,
              "PWR register layout");
#endif
