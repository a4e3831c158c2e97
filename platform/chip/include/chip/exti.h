/**
 * @file exti.h
 * Extended interrupt and event controller. Lines 0 to 15 take their input from pin n of the
 * port that EXTICR selects (four 8-bit fields per register: line n in EXTICR[n / 4] at bit
 * 8 (n mod 4); 0 port A ... 9 port J). RPR1 and FPR1 hold the rising- and falling-edge pending
 * flags and are cleared by writing ones.
 */
#pragma once

#include "chip/memory_map.h"
#include "chip/reg.h"

typedef struct {
    __IO_REG32 RTSR1;         /* 0x00 rising trigger selection */
    __IO_REG32 FTSR1;         /* 0x04 falling trigger selection */
    __IO_REG32 SWIER1;        /* 0x08 software interrupt event */
    __IO_REG32 RPR1;          /* 0x0C rising edge pending */
    __IO_REG32 FPR1;          /* 0x10 falling edge pending */
    __IO_REG32 SECCFGR1;      /* 0x14 */
    __IO_REG32 PRIVCFGR1;     /* 0x18 */
    __IO_REG32 RESERVED1[17]; /* 0x1C - 0x5C */
    __IO_REG32 EXTICR[4];     /* 0x60 - 0x6C external interrupt selection */
    __IO_REG32 LOCKR;         /* 0x70 */
    __IO_REG32 RESERVED2[3];  /* 0x74 - 0x7C */
    __IO_REG32 IMR1;          /* 0x80 CPU wake-up with interrupt mask */
    __IO_REG32 EMR1;          /* 0x84 CPU wake-up with event mask */
} EXTI_TypeDef;

#define EXTI ((EXTI_TypeDef*)EXTI_BASE)

#define EXTI_EXTICR1_EXTI0_Pos 0U
#define EXTI_EXTICR1_EXTI0_Msk (0xFFUL << EXTI_EXTICR1_EXTI0_Pos)
#define EXTI_EXTICR1_EXTI0 EXTI_EXTICR1_EXTI0_Msk
#define EXTI_IMR1_IM0_Pos 0U
#define EXTI_IMR1_IM0_Msk (0x1UL << EXTI_IMR1_IM0_Pos)
#define EXTI_IMR1_IM0 EXTI_IMR1_IM0_Msk

#if defined(__cplusplus)
#include <stddef.h>
static_assert(offsetof(EXTI_TypeDef, EXTICR) == 0x60 && offsetof(EXTI_TypeDef, IMR1) == 0x80 &&
                  offsetof(EXTI_TypeDef, EMR1) == 0x84,
              "EXTI register layout");
#endif
