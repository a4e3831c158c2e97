/**
 * @file tovu_hal_info.h
 * Device information: the firmware's version record, the radio address and the chip's unique
 * id as key/value items (the "device_info" command, the Bluetooth device-information service).
 */
#pragma once

#include <stdint.h>

#include "toolbox/property.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The version of this information's layout: 0.0. */
void tovu_hal_info_get_api_version(uint16_t* major, uint16_t* minor);

/**
 * Calls `out` (key, value, last, context) once per item, in a fixed order, with keys joined by
 * `sep` ("u5_firmware_commit"); `last` is false for every item. With the separator '.', the
 * commit hash and the branch name get one more level ("u5.firmware.commit.hash") so that
 * "commit" and "branch" can carry children. Nothing without a version record.
 */
void tovu_hal_info_get(PropertyValueCallback out, char sep, void* context);

#ifdef __cplusplus
}
#endif
