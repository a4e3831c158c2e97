/**
 * @file flash.h
 * Embedded flash controller (the registers this firmware uses).
 */
#pragma once

#include "chip/memory_map.h"
#include "chip/reg.h"

/* Overlays the flash controller's registers on FLASH_R_BASE; the reserved words hold the gaps, so
   NSSR lands at 0x20 and OPTR at 0x40. */
typedef struct {
    __IO_REG32 ACR;
    __IO_REG32 RESERVED1;
    __IO_REG32 NSKEYR;
    __IO_REG32 SECKEYR;
    __IO_REG32 OPTKEYR;
    __IO_REG32 RESERVED2;
    __IO_REG32 PDKEY1R;
    __IO_REG32 PDKEY2R;
    __IO_REG32 NSSR;
    __IO_REG32 SECSR;
    __IO_REG32 NSCR;
    __IO_REG32 SECCR;
    __IO_REG32 ECCR;
    __IO_REG32 OPSR;
    __IO_REG32 RESERVED3[2];
    __IO_REG32 OPTR;
} FLASH_TypeDef;

#define FLASH ((FLASH_TypeDef*)FLASH_R_BASE)

/* Raise the wait states before a faster clock, and clear the field first: ORing 4 into 1 gives 5. */
#define FLASH_ACR_LATENCY_Pos 0U
#define FLASH_ACR_LATENCY_Msk (0xFUL << FLASH_ACR_LATENCY_Pos)
#define FLASH_ACR_LATENCY FLASH_ACR_LATENCY_Msk
#define FLASH_ACR_LATENCY_4WS (0x4UL << FLASH_ACR_LATENCY_Pos)
#define FLASH_ACR_PRFTEN_Pos 8U
#define FLASH_ACR_PRFTEN_Msk (0x1UL << FLASH_ACR_PRFTEN_Pos)
#define FLASH_ACR_PRFTEN FLASH_ACR_PRFTEN_Msk
