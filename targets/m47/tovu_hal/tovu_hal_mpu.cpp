#include "tovu_hal_mpu.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"

#include <stm32u5xx.h>

#define TAG "MPU"

void tovu_hal_mpu_enable(void) {
    __DMB();
    MPU->CTRL = MPU_CTRL_PRIVDEFENA_Msk | MPU_CTRL_ENABLE_Msk;
    __DSB();
    __ISB();
}

void tovu_hal_mpu_disable(void) {
    __DMB();
    MPU->CTRL = 0U;
    __DSB();
    __ISB();
}

// One region over exactly [address, address + size): the limit field holds the last 32-byte
// block inside the range.
static void mpu_program(TovuHalMpuRegion region, uint32_t address, uint32_t size, uint32_t attr,
                        uint32_t access) {
    tovu_check((address % 32U) == 0U && (size % 32U) == 0U && size != 0U);
    tovu_hal_mpu_disable();
    uint32_t slot = (uint32_t)region;
    uint32_t shift = (slot & 3U) * 8U;
    if (slot < 4U) {
        MPU->MAIR0 = (MPU->MAIR0 & ~(0xFFUL << shift)) | (attr << shift);
    } else {
        MPU->MAIR1 = (MPU->MAIR1 & ~(0xFFUL << shift)) | (attr << shift);
    }
    MPU->RNR = slot;
    MPU->RBAR = (address & MPU_RBAR_BASE_Msk) | access;
    MPU->RLAR = ((address + size - 32U) & MPU_RLAR_LIMIT_Msk) | (slot << MPU_RLAR_AttrIndx_Pos) |
                MPU_RLAR_EN_Msk;
    tovu_hal_mpu_enable();
}

void tovu_hal_mpu_protect_no_access(TovuHalMpuRegion region, uint32_t address, uint32_t size) {
    // Device memory, read-only for privileged code and no access for unprivileged code, never
    // executable (the architecture has no setting that denies privileged reads).
    mpu_program(region, address, size, 0x00U,
                (ARM_MPU_AP_RO_PRIV_ONLY << MPU_RBAR_AP_Pos) | MPU_RBAR_XN_Msk);
}

void tovu_hal_mpu_protect_read_only(TovuHalMpuRegion region, uint32_t address, uint32_t size) {
    mpu_program(region, address, size, 0x02U, ARM_MPU_AP_RO_ANY << MPU_RBAR_AP_Pos);
}

void tovu_hal_mpu_set_stack_protection(uint32_t* stack) {
    uint32_t address = ((uint32_t)(uintptr_t)stack + 63U) & ~63U;
    tovu_hal_mpu_protect_read_only(TovuHalMpuRegionStack, address, 32U);
}

void tovu_hal_mpu_init(void) {
    tovu_hal_mpu_enable();
    tovu_hal_mpu_protect_no_access(TovuHalMpuRegionNULL, 0x00000000U, 0x00100000U);
    TOVU_LOG_I(TAG, "Init OK");
}
