/*
 * Keeps the debug connection alive in Stop and Standby by setting two DBGMCU bits, or clears both.
 */
#include "tovu_hal_debug.h"

#include <stm32u5xx.h>

void tovu_hal_debug_enable(void) {
    DBGMCU->CR |= DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY;
}

void tovu_hal_debug_disable(void) {
    DBGMCU->CR &= ~(DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY);
}
