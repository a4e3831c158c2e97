/**
 * @file rng.h
 * True random-number generator (the registers this firmware uses).
 */
#pragma once

#include "chip/memory_map.h"
#include "chip/reg.h"

/* Lays the generator's registers over RNG_BASE and gives masks for its control and status words.
   The reserved word at 0x0C keeps HTCR at 0x10. Software configures CR, enables the generator,
   then polls SR and reads DR. */
typedef struct {
    __IO_REG32 CR;
    __IO_REG32 SR;
    __IO_REG32 DR;
    __IO_REG32 RESERVED;
    __IO_REG32 HTCR;
} RNG_TypeDef;

#define RNG ((RNG_TypeDef*)RNG_BASE)

#define RNG_CR_RNGEN_Pos 2U
#define RNG_CR_RNGEN_Msk (0x1UL << RNG_CR_RNGEN_Pos)
#define RNG_CR_RNGEN RNG_CR_RNGEN_Msk
#define RNG_CR_IE_Pos 3U
#define RNG_CR_IE_Msk (0x1UL << RNG_CR_IE_Pos)
#define RNG_CR_IE RNG_CR_IE_Msk
/* Inverted sense: setting the bit turns clock error detection off. */
#define RNG_CR_CED_Pos 5U
#define RNG_CR_CED_Msk (0x1UL << RNG_CR_CED_Pos)
#define RNG_CR_CED RNG_CR_CED_Msk
#define RNG_CR_ARDIS_Pos 7U
#define RNG_CR_ARDIS_Msk (0x1UL << RNG_CR_ARDIS_Pos)
#define RNG_CR_ARDIS RNG_CR_ARDIS_Msk
#define RNG_CR_RNG_CONFIG3_Pos 8U
#define RNG_CR_RNG_CONFIG3_Msk (0xFUL << RNG_CR_RNG_CONFIG3_Pos)
#define RNG_CR_RNG_CONFIG3 RNG_CR_RNG_CONFIG3_Msk
#define RNG_CR_NISTC_Pos 12U
#define RNG_CR_NISTC_Msk (0x1UL << RNG_CR_NISTC_Pos)
#define RNG_CR_NISTC RNG_CR_NISTC_Msk
#define RNG_CR_RNG_CONFIG2_Pos 13U
#define RNG_CR_RNG_CONFIG2_Msk (0x7UL << RNG_CR_RNG_CONFIG2_Pos)
#define RNG_CR_RNG_CONFIG2 RNG_CR_RNG_CONFIG2_Msk
#define RNG_CR_CLKDIV_Pos 16U
#define RNG_CR_CLKDIV_Msk (0xFUL << RNG_CR_CLKDIV_Pos)
#define RNG_CR_CLKDIV RNG_CR_CLKDIV_Msk
#define RNG_CR_RNG_CONFIG1_Pos 20U
#define RNG_CR_RNG_CONFIG1_Msk (0x3FUL << RNG_CR_RNG_CONFIG1_Pos)
#define RNG_CR_RNG_CONFIG1 RNG_CR_RNG_CONFIG1_Msk
/* Holds the conditioning logic in reset. Configuration fields are changed with this bit set in the
   same write, and it is cleared afterwards to let them take effect. */
#define RNG_CR_CONDRST_Pos 30U
#define RNG_CR_CONDRST_Msk (0x1UL << RNG_CR_CONDRST_Pos)
#define RNG_CR_CONDRST RNG_CR_CONDRST_Msk
/* Freezes the configuration until the next reset, so set it last. */
#define RNG_CR_CONFIGLOCK_Pos 31U
#define RNG_CR_CONFIGLOCK_Msk (0x1UL << RNG_CR_CONFIGLOCK_Pos)
#define RNG_CR_CONFIGLOCK RNG_CR_CONFIGLOCK_Msk

/* Read DR only while this is set, and check the error flags too. */
#define RNG_SR_DRDY_Pos 0U
#define RNG_SR_DRDY_Msk (0x1UL << RNG_SR_DRDY_Pos)
#define RNG_SR_DRDY RNG_SR_DRDY_Msk
#define RNG_SR_CECS_Pos 1U
#define RNG_SR_CECS_Msk (0x1UL << RNG_SR_CECS_Pos)
#define RNG_SR_CECS RNG_SR_CECS_Msk
#define RNG_SR_SECS_Pos 2U
#define RNG_SR_SECS_Msk (0x1UL << RNG_SR_SECS_Pos)
#define RNG_SR_SECS RNG_SR_SECS_Msk
/* Latched record of a clock error, four bits above the current state CECS; SEIS and SECS pair up
   the same way. */
#define RNG_SR_CEIS_Pos 5U
#define RNG_SR_CEIS_Msk (0x1UL << RNG_SR_CEIS_Pos)
#define RNG_SR_CEIS RNG_SR_CEIS_Msk
#define RNG_SR_SEIS_Pos 6U
#define RNG_SR_SEIS_Msk (0x1UL << RNG_SR_SEIS_Pos)
#define RNG_SR_SEIS RNG_SR_SEIS_Msk
