/**
 * @file stm32u5xx_ll_i2c.h
 * Low-level I2C driver, with the vendor's names: peripheral set-up from an init structure
 * (LL_I2C_Init), de-initialisation, and the inline accessors of the registers that the hardware
 * layer uses.
 */
#pragma once

#include <stdint.h>

#include "stm32u5xx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t PeripheralMode; /**< LL_I2C_MODE_* */
    uint32_t Timing;         /**< the TIMINGR value */
    uint32_t AnalogFilter;   /**< LL_I2C_ANALOGFILTER_* */
    uint32_t DigitalFilter;  /**< 0 (off) to 15 kernel-clock periods */
    uint32_t OwnAddress1;    /**< own address 1 (0: none) */
    uint32_t TypeAcknowledge; /**< LL_I2C_ACK or LL_I2C_NACK */
    uint32_t OwnAddrSize;    /**< LL_I2C_OWNADDRESS1_7BIT or _10BIT */
} LL_I2C_InitTypeDef;

#define LL_I2C_MODE_I2C 0x00000000U
#define LL_I2C_MODE_SMBUS_HOST I2C_CR1_SMBHEN
#define LL_I2C_MODE_SMBUS_DEVICE 0x00000000U
#define LL_I2C_MODE_SMBUS_DEVICE_ARP I2C_CR1_SMBDEN

#define LL_I2C_ANALOGFILTER_ENABLE 0x00000000U
#define LL_I2C_ANALOGFILTER_DISABLE I2C_CR1_ANFOFF

#define LL_I2C_ACK 0x00000000U
#define LL_I2C_NACK I2C_CR2_NACK

#define LL_I2C_OWNADDRESS1_7BIT 0x00000000U
#define LL_I2C_OWNADDRESS1_10BIT I2C_OAR1_OA1MODE

#define LL_I2C_OWNADDRESS2_NOMASK 0x00000000U

/** Disables the peripheral, programs filters, timing, own address 1, mode and acknowledge, and
 * enables it again (the timing and filters take writes only while it is disabled). */
ErrorStatus LL_I2C_Init(I2C_TypeDef* I2Cx, const LL_I2C_InitTypeDef* I2C_InitStruct);
/** Returns the peripheral's registers to their reset values (disabled). */
ErrorStatus LL_I2C_DeInit(I2C_TypeDef* I2Cx);

static inline void LL_I2C_Enable(I2C_TypeDef* I2Cx) {
    SET_BIT(I2Cx->CR1, I2C_CR1_PE);
}
static inline void LL_I2C_Disable(I2C_TypeDef* I2Cx) {
    CLEAR_BIT(I2Cx->CR1, I2C_CR1_PE);
}
static inline uint32_t LL_I2C_IsEnabled(I2C_TypeDef* I2Cx) {
    return (READ_BIT(I2Cx->CR1, I2C_CR1_PE) == I2C_CR1_PE) ? 1UL : 0UL;
}
static inline void LL_I2C_EnableAutoEndMode(I2C_TypeDef* I2Cx) {
    SET_BIT(I2Cx->CR2, I2C_CR2_AUTOEND);
}
static inline void LL_I2C_DisableAutoEndMode(I2C_TypeDef* I2Cx) {
    CLEAR_BIT(I2Cx->CR2, I2C_CR2_AUTOEND);
}
static inline void LL_I2C_SetOwnAddress2(I2C_TypeDef* I2Cx, uint32_t OwnAddress2, uint32_t OwnAddrMask) {
    MODIFY_REG(I2Cx->OAR2, I2C_OAR2_OA2 | I2C_OAR2_OA2MSK, OwnAddress2 | OwnAddrMask);
}
static inline void LL_I2C_DisableOwnAddress2(I2C_TypeDef* I2Cx) {
    CLEAR_BIT(I2Cx->OAR2, I2C_OAR2_OA2EN);
}
static inline void LL_I2C_EnableClockStretching(I2C_TypeDef* I2Cx) {
    CLEAR_BIT(I2Cx->CR1, I2C_CR1_NOSTRETCH);
}
static inline void LL_I2C_DisableGeneralCall(I2C_TypeDef* I2Cx) {
    CLEAR_BIT(I2Cx->CR1, I2C_CR1_GCEN);
}
static inline void LL_I2C_ClearFlag_STOP(I2C_TypeDef* I2Cx) {
    WRITE_REG(I2Cx->ICR, I2C_ICR_STOPCF);
}
static inline void LL_I2C_ClearFlag_NACK(I2C_TypeDef* I2Cx) {
    WRITE_REG(I2Cx->ICR, I2C_ICR_NACKCF);
}
static inline uint8_t LL_I2C_ReceiveData8(I2C_TypeDef* I2Cx) {
    return (uint8_t)(READ_BIT(I2Cx->RXDR, I2C_RXDR_RXDATA));
}
static inline void LL_I2C_TransmitData8(I2C_TypeDef* I2Cx, uint8_t Data) {
    WRITE_REG(I2Cx->TXDR, Data);
}

#ifdef __cplusplus
}
#endif
