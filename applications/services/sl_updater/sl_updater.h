/**
 * @file sl_updater.h
 * The co-processor's firmware updater: resets the co-processor into its boot loader on USART2,
 * walks the boot loader's text menu (raising the line rate, choosing the image type and slot),
 * sends the image by Kermit and waits for the verdict; or, in probe mode, only reads the boot
 * loader's version text.
 *
 * The dialogue runs in the calling thread on the updater's own event loop (so the updater is
 * allocated, run and freed by one thread); only the port's receive interrupt feeds it. While it
 * runs the co-processor link's error handling is off, and the co-processor is always restarted
 * into its application before a run returns.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SL_UPDATER_PROGRESS_PHASE_UPLOADING = 0,
    SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL = 1,
} SlUpdaterProgressPhase;

typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percentage,
                                          void* context);

typedef enum __attribute__((packed)) {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4, /**< not entered */
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

typedef enum __attribute__((packed)) {
    Si917BootloaderModeDefault = 0,
    Si917BootloaderModeProbe = 1,
} Si917BootloaderMode;

/** A row of the boot loader's rate menu. */
typedef struct {
    char menu_character;
    uint32_t baud_rate;
} SlUpdaterBaudrate;

/** The rate menu's rows, fastest first, indexed by the throttle (a throttle above 5 is row 5). */
extern const SlUpdaterBaudrate sl_updater_baudrate[6];

typedef struct SlUpdater SlUpdater;

/** An updater bound to the calling thread (logs "Starting"). */
SlUpdater* sl_updater_alloc(void);
/** Frees an updater that is not running (logs "Stopped"). */
void sl_updater_free(SlUpdater* updater);

void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback,
                                      void* context);

/** Flashes the image at `path` (read-only): the network-processor stack image when `stack_image`,
 * else the application-core image; the verdict may take 3 s plus `install_timeout_seconds`.
 * Throttle 0 to 6 (the rate menu's row). True only when the boot loader reported success. A null
 * path, a throttle above 6 or an updater already running halts. */
bool sl_updater_run(SlUpdater* updater, const char* path, bool stack_image,
                    uint8_t install_timeout_seconds, uint8_t throttle);

/** Reads the boot loader's version text into `version` (its "BootLoader Version" line without
 * the line end). */
bool sl_update_probe(SlUpdater* updater, uint8_t throttle, TovuString* version);

#ifdef __cplusplus
}
#endif
