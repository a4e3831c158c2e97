/*
 * Brings an I2C peripheral from a settings structure to an enabled state, and takes it back to
 * cleared registers. Both paths disable the peripheral first and report SUCCESS unconditionally.
 */
#include "stm32u5xx_ll_i2c.h"

ErrorStatus LL_I2C_Init(I2C_TypeDef* I2Cx, const LL_I2C_InitTypeDef* I2C_InitStruct) {
    LL_I2C_Disable(I2Cx);
    MODIFY_REG(I2Cx->CR1, I2C_CR1_ANFOFF | I2C_CR1_DNF,
               I2C_InitStruct->AnalogFilter | (I2C_InitStruct->DigitalFilter << I2C_CR1_DNF_Pos));
    WRITE_REG(I2Cx->TIMINGR, I2C_InitStruct->Timing);
    LL_I2C_Enable(I2Cx);

    // Own address 1 accepts changes only while its enable bit is clear.
    CLEAR_BIT(I2Cx->OAR1, I2C_OAR1_OA1EN);
    MODIFY_REG(I2Cx->OAR1, I2C_OAR1_OA1 | I2C_OAR1_OA1MODE,
               I2C_InitStruct->OwnAddress1 | I2C_InitStruct->OwnAddrSize);
    if (I2C_InitStruct->OwnAddress1 != 0U) {
        SET_BIT(I2Cx->OAR1, I2C_OAR1_OA1EN);
    }

    MODIFY_REG(I2Cx->CR1, I2C_CR1_SMBHEN | I2C_CR1_SMBDEN, I2C_InitStruct->PeripheralMode);
    // Written after enabling, because the hardware clears NACK while the peripheral is disabled.
    MODIFY_REG(I2Cx->CR2, I2C_CR2_NACK, I2C_InitStruct->TypeAcknowledge);
    return SUCCESS;
}

ErrorStatus LL_I2C_DeInit(I2C_TypeDef* I2Cx) {
    LL_I2C_Disable(I2Cx);
    WRITE_REG(I2Cx->CR1, 0U);
    WRITE_REG(I2Cx->CR2, 0U);
    WRITE_REG(I2Cx->OAR1, 0U);
    WRITE_REG(I2Cx->OAR2, 0U);
    WRITE_REG(I2Cx->TIMINGR, 0U);
    WRITE_REG(I2Cx->TIMEOUTR, 0U);
    return SUCCESS;
}
