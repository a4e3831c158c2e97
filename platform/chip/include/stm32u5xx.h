/**
 * @file stm32u5xx.h
 * The STM32U5 as the firmware sees it: the core, the memory map and the register blocks of the
 * peripherals this firmware drives (names and fields as in the chip's reference manual; only
 * what is used is defined).
 */
#pragma once

#include <stdint.h>

#include "chip/cortex_m33.h"
#include "chip/memory_map.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The core clock in Hz, kept by the clock set-up. */
extern uint32_t SystemCoreClock;

/** The vendor's system initialisation, run by the start-up before main. */
void SystemInit(void);

#ifdef __cplusplus
}
#endif
#include "chip/usart.h"
#include "chip/sdmmc.h"
#include "chip/icache.h"
#include "chip/flash.h"
#include "chip/rng.h"
#include "chip/pwr.h"
#include "chip/types.h"
#include "chip/rcc.h"
#include "chip/gpio.h"
#include "chip/exti.h"
#include "chip/gpdma.h"
#include "chip/rtc.h"
#include "chip/tamp.h"
#include "chip/syscfg.h"
#include "chip/dbgmcu.h"
#include "chip/i2c.h"
#include "chip/spi.h"
#include "chip/tim.h"
#include "chip/octospi.h"
#include "chip/usb_otg.h"
#include "chip/ucpd.h"
#include "chip/sai.h"
