/**
 * @file icache.h
 * Instruction cache.
 */
#pragma once

#include "chip/memory_map.h"
#include "chip/reg.h"

/* Lays the instruction cache's registers over consecutive 32-bit words from ICACHE_BASE, so CR is
   at 0x00, SR at 0x04 and MMONR at 0x14. The masks below pick fields out of CR and SR. Member
   order alone sets the addresses, so nothing may be inserted or reordered. */
typedef struct {
    __IO_REG32 CR;
    __IO_REG32 SR;
    __IO_REG32 IER;
    __IO_REG32 FCR;
    __IO_REG32 HMONR;
    __IO_REG32 MMONR;
} ICACHE_TypeDef;

#define ICACHE ((ICACHE_TypeDef*)ICACHE_BASE)

#define ICACHE_CR_EN_Pos 0U
#define ICACHE_CR_EN_Msk (0x1UL << ICACHE_CR_EN_Pos)
#define ICACHE_CR_EN ICACHE_CR_EN_Msk
#define ICACHE_CR_CACHEINV_Pos 1U
#define ICACHE_CR_CACHEINV_Msk (0x1UL << ICACHE_CR_CACHEINV_Pos)
#define ICACHE_CR_CACHEINV ICACHE_CR_CACHEINV_Msk
#define ICACHE_CR_WAYSEL_Pos 2U
#define ICACHE_CR_WAYSEL_Msk (0x1UL << ICACHE_CR_WAYSEL_Pos)
#define ICACHE_CR_WAYSEL ICACHE_CR_WAYSEL_Msk /* 0: direct mapped, 1: two-way */
#define ICACHE_SR_BUSYF_Pos 0U
#define ICACHE_SR_BUSYF_Msk (0x1UL << ICACHE_SR_BUSYF_Pos)
#define ICACHE_SR_BUSYF ICACHE_SR_BUSYF_Msk
#define ICACHE_SR_BSYENDF_Pos 1U
#define ICACHE_SR_BSYENDF_Msk (0x1UL << ICACHE_SR_BSYENDF_Pos)
#define ICACHE_SR_BSYENDF ICACHE_SR_BSYENDF_Msk
