/**
 * @file tovu_hal_mpu.h
 * The MPU's null-pointer guard and the stack guard that follows the running thread.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TovuHalMpuRegionNULL = 0,
    TovuHalMpuRegionStack = 1,
} TovuHalMpuRegion;

void tovu_hal_mpu_init(void);
void tovu_hal_mpu_enable(void);
void tovu_hal_mpu_disable(void);
void tovu_hal_mpu_protect_no_access(TovuHalMpuRegion region, uint32_t address, uint32_t size);
void tovu_hal_mpu_protect_read_only(TovuHalMpuRegion region, uint32_t address, uint32_t size);
/** Called by the kernel at every context switch with the lowest address of the new stack. */
void tovu_hal_mpu_set_stack_protection(uint32_t* stack);

#ifdef __cplusplus
}
#endif
