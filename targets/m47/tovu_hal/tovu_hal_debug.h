/**
 * @file tovu_hal_debug.h
 * The debug interface: kept alive in low-power modes while enabled.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void tovu_hal_debug_enable(void);
void tovu_hal_debug_disable(void);

#ifdef __cplusplus
}
#endif
