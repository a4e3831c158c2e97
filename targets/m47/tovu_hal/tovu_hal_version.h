/**
 * @file tovu_hal_version.h
 * The firmware's version record and the hardware target, as the hardware layer hands them out.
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

#ifdef __cplusplus
}
#endif
