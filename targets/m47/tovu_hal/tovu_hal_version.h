/**
 * @file tovu_hal_version.h
 * The firmware's version record, the hardware target and the radio address, as the hardware
 * layer hands them out.
 */
#pragma once

#include <stdint.h>

#include "version/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The firmware's Version record. */
const Version* tovu_hal_version_get_firmware_version(void);

/** The hardware target number of this build (an update manifest's target must equal it). */
uint8_t tovu_hal_version_get_hw_target(void);

/**
 * The six bytes of the radio's MAC address: a fixed prefix, then bits 23..16 and 7..0 of the
 * unique id's word 0 and bits 23..16 of its word 1.
 */
const uint8_t* tovu_hal_version_get_ble_mac(void);

#ifdef __cplusplus
}
#endif
