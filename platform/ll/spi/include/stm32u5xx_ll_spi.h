/**
 * @file stm32u5xx_ll_spi.h
 * Low-level SPI driver, with the vendor's names: the data-register accessors. With 8-bit frames
 * the transmit register must be written one byte at a time (a word write queues four frames).
 */
#pragma once

#include <stdint.h>

#include "stm32u5xx.h"

#ifdef __cplusplus
extern "C" {
#endif

static inline void LL_SPI_TransmitData8(SPI_TypeDef* SPIx, uint8_t TxData) {
#if defined(DOLV_SIMULATED_CHIP)
    ::dolv::chip::bus_write(&SPIx->TXDR, 1, TxData);
#else
    *((volatile uint8_t*)&SPIx->TXDR) = TxData;
#endif
}

static inline uint8_t LL_SPI_ReceiveData8(SPI_TypeDef* SPIx) {
#if defined(DOLV_SIMULATED_CHIP)
    return (uint8_t)::dolv::chip::bus_read(&SPIx->RXDR, 1);
#else
    return *((volatile uint8_t*)&SPIx->RXDR);
#endif
}

#ifdef __cplusplus
}
#endif
