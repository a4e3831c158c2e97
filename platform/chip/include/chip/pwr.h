/**
 * @file pwr.h
 * Power controller.
 */
#pragma once

#include "chip/memory_map.h"
#include "chip/reg.h"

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
} PWR_TypeDef;

#define PWR ((PWR_TypeDef*)PWR_BASE)

#define PWR_DBPR_DBP_Pos 0U
#define PWR_DBPR_DBP_Msk (0x1UL << PWR_DBPR_DBP_Pos)
#define PWR_DBPR_DBP PWR_DBPR_DBP_Msk
#define PWR_UCPDR_UCPD_DBDIS_Pos 0U
#define PWR_UCPDR_UCPD_DBDIS_Msk (0x1UL << PWR_UCPDR_UCPD_DBDIS_Pos)
#define PWR_UCPDR_UCPD_DBDIS PWR_UCPDR_UCPD_DBDIS_Msk
#define PWR_UCPDR_UCPD_STBY_Pos 1U
#define PWR_UCPDR_UCPD_STBY_Msk (0x1UL << PWR_UCPDR_UCPD_STBY_Pos)
#define PWR_UCPDR_UCPD_STBY PWR_UCPDR_UCPD_STBY_Msk
