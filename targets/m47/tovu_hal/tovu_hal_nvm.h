/**
 * @file tovu_hal_nvm.h
 * The persistent record in backup SRAM: boot mode, persistent flags and the user's locale. It
 * survives a chip reset; an invalid header at start-up rebuilds it.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "stm32u5xx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TOVU_HAL_NVM_MAGIC 0xB00B0005U
#define TOVU_HAL_NVM_VERSION 1U

typedef enum __attribute__((packed)) {
    TovuHalNvmFlagDebug = 0,
    TovuHalNvmFlagDetailedFilename = 1,
    TovuHalNvmFlagStorageFormatInternal = 2,
    TovuHalNvmFlagCount = 3,
} TovuHalNvmFlag;

typedef enum __attribute__((packed)) {
    TovuHalNvmBootModeNormal = 0,
    TovuHalNvmBootModeUpdate = 1,
} TovuHalNvmBootMode;

typedef struct {
    __IO_REG32 magic;
    __IO_REG32 version;
} NvmHeader;

/** The record: 28 bytes at the start of backup SRAM, little-endian. Backup SRAM is accessed as
 *  device memory (volatile, or through the simulated chip's bus), field by field. */
typedef struct {
    NvmHeader header;      /* 0 */
    __IO_REG32 flags;      /* 8: one bit per TovuHalNvmFlag */
    __IO_REG8 boot_mode;   /* 12: TovuHalNvmBootMode */
    __IO_REG8 padding[3];  /* 13: zero after a reset */
    __IO_REG32 fault_data; /* 16: reserved, zero */
    __IO_REG32 switch_pos; /* 20: reserved, zero */
    __IO_REG32 locale;     /* 24: the localisation service's locale */
} NvmData;

/** The record's place: the start of backup SRAM. */
#define TOVU_HAL_NVM_DATA ((NvmData*)BKPSRAM_BASE)

/** Power controller and backup SRAM clocks on, backup-domain write access; rebuilds an invalid
 *  record; debug interface and log level from the Debug flag. */
void tovu_hal_nvm_init_early(void);

/** Logs "Init OK". */
void tovu_hal_nvm_init(void);

/** Rewrites the whole record: every field zero, then magic and version. */
void tovu_hal_nvm_reset(void);

bool tovu_hal_nvm_is_flag_set(TovuHalNvmFlag flag);
void tovu_hal_nvm_set_flag(TovuHalNvmFlag flag);
void tovu_hal_nvm_reset_flag(TovuHalNvmFlag flag);

TovuHalNvmBootMode tovu_hal_nvm_get_boot_mode(void);
void tovu_hal_nvm_set_boot_mode(TovuHalNvmBootMode mode);

/** The localisation service's locale (an L10nLocale value). */
uint32_t tovu_hal_nvm_get_locale(void);
void tovu_hal_nvm_set_locale(uint32_t locale);

#ifdef __cplusplus
}
#endif
