/**
 * @file platform_boot.h
 * The update boot: with the boot mode Update, main brings up just the card (no kernel, no log),
 * follows the pointer file to the update package's manifest, loads the updater stage it names,
 * checks its CRC-32, copies it to the start of RAM and starts it. Every failure returns, and
 * the caller resets the chip into a normal boot.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "update_manifest.h"

#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The pointer file on the main volume, in drive form. */
#define PLATFORM_BOOT_POINTER_FILE "1:/.sys_update.txt"

/** The whole update path; returns only when the stage was not started. */
void platform_boot_to_update(void);

/** MPU, clock at 160 MHz, interrupts, the card interface without an event flag (its transfers
 *  polled), and the two drives ("0:/" backup, "1:/" main volume) linked to the card. */
void platform_boot_update_sys_init(void);
/** Unmounts "1:/" and "0:/" and frees their work areas. */
void platform_boot_update_sys_deinit(void);
/** True when the card comes up, both drives mount and the free-space query succeeds on each. */
bool platform_boot_update_mount_fs(void);

/** The manifest path that the pointer file holds (1 to 255 bytes), "/ext" and "/bkp" turned
 *  into "1:/" and "0:/"; null when the file is missing, empty or longer. */
TovuString* platform_boot_read_manifest_path(const char* pointer_file);
/** The manifest parsed from a file of 1 to 2047 bytes, or null. */
UpdateManifest* platform_boot_load_update_config(const char* path);
/** True with a heap buffer holding the manifest's stage (1 byte to 2 MiB) whose CRC-32 matches
 *  the manifest's and whose vector table can be started; false with both outputs cleared. */
bool platform_boot_load_and_verify_stage(const UpdateManifest* manifest, uint8_t** buffer,
                                         size_t* size);
/** Copies the stage to the start of RAM and starts it there, interrupts disabled. */
__attribute__((noreturn)) void platform_boot_jump_to_stage(uint8_t* buffer, size_t size);
/** One attempt; manifest_path receives the path read (the caller frees it), mounted whether the
 *  drives were mounted. */
void platform_boot_exec_update(TovuString** manifest_path, bool* mounted);

#ifdef __cplusplus
}
#endif
