/**
 * @file fatfs_glue.h
 * The card as the FAT library's disk: the driver `sd_fatfs_driver` serves both logical units
 * (the library's volume 0 is partition 1 of the card, volume 1 partition 2).
 */
#pragma once

#include <stdint.h>

#include "ff_gen_drv.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const Diskio_drvTypeDef sd_fatfs_driver;

/** Links the card's disk driver to the FAT library as the next drive with logical_unit, and
 *  writes that drive's prefix ("0:/", "1:/") into path (4 characters). 0 on success, 1 when
 *  every drive is taken. */
uint8_t fatfs_init(char* path, uint8_t logical_unit);

#ifdef __cplusplus
}
#endif
