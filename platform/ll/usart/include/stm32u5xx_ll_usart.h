/**
 * @file stm32u5xx_ll_usart.h
 * Low-level USART helpers with the vendor's names: the data register addresses that a DMA
 * channel is programmed with.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stm32u5xx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LL_USART_DMA_REG_DATA_TRANSMIT 0x00000000U
#define LL_USART_DMA_REG_DATA_RECEIVE 0x00000001U

/** Address of the transmit (TDR) or receive (RDR) data register, for DMA transfers. */
static inline uint32_t LL_USART_DMA_GetRegAddr(const USART_TypeDef* USARTx, uint32_t Direction) {
    uint32_t base = (uint32_t)(uintptr_t)USARTx;
    return base + (Direction == LL_USART_DMA_REG_DATA_TRANSMIT ? offsetof(USART_TypeDef, TDR)
                                                               : offsetof(USART_TypeDef, RDR));
}

#ifdef __cplusplus
}
#endif
