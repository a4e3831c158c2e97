/**
 * @file gpio.h
 * General-purpose I/O ports A to J. Each register holds a field per pin: MODER, OSPEEDR and
 * PUPDR two bits per pin (pin n at bit 2n), OTYPER, IDR and ODR one bit, AFR[0] (pins 0-7) and
 * AFR[1] (pins 8-15) four bits (pin n at bit 4 (n mod 8)); BSRR sets pins with its low half and
 * resets them with its high half, BRR resets them.
 */
#pragma once

#include "chip/memory_map.h"
#include "chip/reg.h"

typedef struct {
    __IO_REG32 MODER;   /* 0x00 mode: 0 input, 1 output, 2 alternate function, 3 analog */
    __IO_REG32 OTYPER;  /* 0x04 output type: 0 push-pull, 1 open drain */
    __IO_REG32 OSPEEDR; /* 0x08 output speed: 0 low ... 3 very high */
    __IO_REG32 PUPDR;   /* 0x0C pull: 0 none, 1 up, 2 down */
    __IO_REG32 IDR;     /* 0x10 input data */
    __IO_REG32 ODR;     /* 0x14 output data */
    __IO_REG32 BSRR;    /* 0x18 bit set/reset */
    __IO_REG32 LCKR;    /* 0x1C configuration lock */
    __IO_REG32 AFR[2];  /* 0x20 alternate function low, 0x24 high */
    __IO_REG32 BRR;     /* 0x28 bit reset */
    __IO_REG32 HSLVR;   /* 0x2C high-speed low-voltage */
    __IO_REG32 SECCFGR; /* 0x30 secure configuration */
} GPIO_TypeDef;

#define GPIOA ((GPIO_TypeDef*)GPIOA_BASE)
#define GPIOB ((GPIO_TypeDef*)GPIOB_BASE)
#define GPIOC ((GPIO_TypeDef*)GPIOC_BASE)
#define GPIOD ((GPIO_TypeDef*)GPIOD_BASE)
#define GPIOE ((GPIO_TypeDef*)GPIOE_BASE)
#define GPIOF ((GPIO_TypeDef*)GPIOF_BASE)
#define GPIOG ((GPIO_TypeDef*)GPIOG_BASE)
#define GPIOH ((GPIO_TypeDef*)GPIOH_BASE)
#define GPIOI ((GPIO_TypeDef*)GPIOI_BASE)
#define GPIOJ ((GPIO_TypeDef*)GPIOJ_BASE)

#define GPIO_MODER_MODE0_Pos 0U
#define GPIO_MODER_MODE0_Msk (0x3UL << GPIO_MODER_MODE0_Pos)
#define GPIO_MODER_MODE0 GPIO_MODER_MODE0_Msk
#define GPIO_MODER_MODE0_0 (0x1UL << GPIO_MODER_MODE0_Pos)
#define GPIO_MODER_MODE0_1 (0x2UL << GPIO_MODER_MODE0_Pos)
#define GPIO_OTYPER_OT0_Pos 0U
#define GPIO_OTYPER_OT0_Msk (0x1UL << GPIO_OTYPER_OT0_Pos)
#define GPIO_OTYPER_OT0 GPIO_OTYPER_OT0_Msk
#define GPIO_OSPEEDR_OSPEED0_Pos 0U
#define GPIO_OSPEEDR_OSPEED0_Msk (0x3UL << GPIO_OSPEEDR_OSPEED0_Pos)
#define GPIO_OSPEEDR_OSPEED0 GPIO_OSPEEDR_OSPEED0_Msk
#define GPIO_PUPDR_PUPD0_Pos 0U
#define GPIO_PUPDR_PUPD0_Msk (0x3UL << GPIO_PUPDR_PUPD0_Pos)
#define GPIO_PUPDR_PUPD0 GPIO_PUPDR_PUPD0_Msk
#define GPIO_PUPDR_PUPD0_0 (0x1UL << GPIO_PUPDR_PUPD0_Pos)
#define GPIO_PUPDR_PUPD0_1 (0x2UL << GPIO_PUPDR_PUPD0_Pos)
#define GPIO_AFRL_AFSEL0_Pos 0U
#define GPIO_AFRL_AFSEL0_Msk (0xFUL << GPIO_AFRL_AFSEL0_Pos)
#define GPIO_AFRL_AFSEL0 GPIO_AFRL_AFSEL0_Msk
#define GPIO_BSRR_BR0_Pos 16U
#define GPIO_BSRR_BR0_Msk (0x1UL << GPIO_BSRR_BR0_Pos)
#define GPIO_BSRR_BR0 GPIO_BSRR_BR0_Msk

#if defined(__cplusplus)
#include <stddef.h>
static_assert(offsetof(GPIO_TypeDef, AFR) == 0x20 && offsetof(GPIO_TypeDef, SECCFGR) == 0x30,
              "GPIO register layout");
#endif
