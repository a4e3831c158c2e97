/**
 * @file dbgmcu.h
 * Debug support unit of the microcontroller.
 */
#pragma once

#include "chip/cortex_m33.h"
#include "chip/memory_map.h"
#include "chip/reg.h"

/* Overlays the debug unit's registers on DBGMCU_BASE, so field order fixes each address: six
   consecutive words put CR at 0x04 and APB3FZR at 0x14. */
typedef struct {
    __IO_REG32 IDCODE;
    __IO_REG32 CR;
    __IO_REG32 APB1FZR1;
    __IO_REG32 APB1FZR2;
    __IO_REG32 APB2FZR;
    __IO_REG32 APB3FZR;
} DBGMCU_TypeDef;

#define DBGMCU ((DBGMCU_TypeDef*)DBGMCU_BASE)

/* Set, this bit keeps the debugger connected while the core is in Stop mode. */
#define DBGMCU_CR_DBG_STOP_Pos 1U
#define DBGMCU_CR_DBG_STOP_Msk (0x1UL << DBGMCU_CR_DBG_STOP_Pos)
#define DBGMCU_CR_DBG_STOP DBGMCU_CR_DBG_STOP_Msk
#define DBGMCU_CR_DBG_STANDBY_Pos 2U
#define DBGMCU_CR_DBG_STANDBY_Msk (0x1UL << DBGMCU_CR_DBG_STANDBY_Pos)
#define DBGMCU_CR_DBG_STANDBY DBGMCU_CR_DBG_STANDBY_Msk
