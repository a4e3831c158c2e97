/**
 * @file syscfg.h
 * System configuration controller (SYSCFG): the floating-point interrupt mask, the compensation
 * cells and the high-speed USB PHY control.
 */
#pragma once

#include "chip/memory_map.h"
#include "chip/reg.h"

typedef struct {
    __IO_REG32 SECCFGR;        /* 0x00 */
    __IO_REG32 CFGR1;          /* 0x04 */
    __IO_REG32 FPUIMR;         /* 0x08 FPU interrupt mask */
    __IO_REG32 CNSLCKR;        /* 0x0C */
    __IO_REG32 CSLCKR;         /* 0x10 */
    __IO_REG32 CFGR2;          /* 0x14 */
    __IO_REG32 MESR;           /* 0x18 */
    __IO_REG32 CCCSR;          /* 0x1C compensation cell control and status */
    __IO_REG32 CCVR;           /* 0x20 */
    __IO_REG32 CCCR;           /* 0x24 */
    __IO_REG32 RESERVED1;      /* 0x28 */
    __IO_REG32 RSSCMDR;        /* 0x2C */
    __IO_REG32 RESERVED2[17];  /* 0x30 - 0x70 */
    __IO_REG32 OTGHSPHYCR;     /* 0x74 high-speed USB PHY control */
    __IO_REG32 RESERVED3;      /* 0x78 */
    __IO_REG32 OTGHSPHYTUNER2; /* 0x7C */
} SYSCFG_TypeDef;

#define SYSCFG ((SYSCFG_TypeDef*)SYSCFG_BASE)

#define SYSCFG_FPUIMR_FPU_IE_Pos 0U
#define SYSCFG_FPUIMR_FPU_IE_Msk (0x3FUL << SYSCFG_FPUIMR_FPU_IE_Pos)
#define SYSCFG_FPUIMR_FPU_IE                                                                       \
    SYSCFG_FPUIMR_FPU_IE_Msk /* invalid operation, divide by zero, underflow, overflow, input      \
                                denormal, inexact */
#define SYSCFG_OTGHSPHYCR_EN_Pos 0U
#define SYSCFG_OTGHSPHYCR_EN_Msk (0x1UL << SYSCFG_OTGHSPHYCR_EN_Pos)
#define SYSCFG_OTGHSPHYCR_EN SYSCFG_OTGHSPHYCR_EN_Msk
#define SYSCFG_OTGHSPHYCR_PDCTRL_Pos 1U
#define SYSCFG_OTGHSPHYCR_PDCTRL_Msk (0x1UL << SYSCFG_OTGHSPHYCR_PDCTRL_Pos)
#define SYSCFG_OTGHSPHYCR_PDCTRL SYSCFG_OTGHSPHYCR_PDCTRL_Msk
#define SYSCFG_OTGHSPHYCR_CLKSEL_Pos 2U
#define SYSCFG_OTGHSPHYCR_CLKSEL_Msk (0xFUL << SYSCFG_OTGHSPHYCR_CLKSEL_Pos)
#define SYSCFG_OTGHSPHYCR_CLKSEL SYSCFG_OTGHSPHYCR_CLKSEL_Msk

#if defined(__cplusplus)
#include <stddef.h>
static_assert(offsetof(SYSCFG_TypeDef, FPUIMR) == 0x08 &&
                  offsetof(SYSCFG_TypeDef, OTGHSPHYCR) == 0x74,
              "SYSCFG register layout");
#endif
